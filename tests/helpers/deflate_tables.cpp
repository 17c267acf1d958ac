// Prints the deflate format's tables from common/deflate_tables.h as one JSON
// object, so that the Python tests' deflate writer and readers use the same
// values as the decoder and the packer.
#include <stdio.h>

#include "common/deflate_tables.h"

namespace {

template <typename T>
void print_list(const char* name, const T* values, unsigned count, const char* after) {
  printf("  \"%s\": [", name);
  for (unsigned i = 0; i < count; i++) printf("%s%u", i ? ", " : "", (unsigned)values[i]);
  printf("]%s\n", after);
}

}  // namespace

int main() {
  uint8_t fixed_literal[deflate_fixed_literal_codes];
  for (unsigned s = 0; s < deflate_fixed_literal_codes; s++) fixed_literal[s] = deflate_fixed_literal_length(s);
  uint8_t fixed_distance[deflate_fixed_distance_codes];
  for (unsigned s = 0; s < deflate_fixed_distance_codes; s++) fixed_distance[s] = deflate_fixed_distance_length;

  printf("{\n");
  print_list("length_base", deflate_length_base, deflate_length_codes, ",");
  print_list("length_extra", deflate_length_extra, deflate_length_codes, ",");
  print_list("distance_base", deflate_distance_base, deflate_distance_codes, ",");
  print_list("distance_extra", deflate_distance_extra, deflate_distance_codes, ",");
  print_list("code_length_order", deflate_code_length_order, deflate_code_length_codes, ",");
  print_list("fixed_literal_lengths", fixed_literal, deflate_fixed_literal_codes, ",");
  print_list("fixed_distance_lengths", fixed_distance, deflate_fixed_distance_codes, "");
  printf("}\n");
  return 0;
}
