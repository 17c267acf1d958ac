// The bound of the distance table: builds the decoding table of every
// complete distance code (up to 30 symbols, codes of at most 15 bits) and of
// the single 1-bit code with the decoder's own table builder, at the
// distance table's first-level width, and measures each table's extent
// through its links. Prints the number of codes and the largest table; exits
// 1 unless the largest is distance_table_most, the size the decoder gives
// its distance tables.
//
// A table's size depends on how many codes each length has, not on which
// symbols take them, so one code is built for each such count.
#include <stdio.h>

#include "inflate/inflate_internal.h"

namespace {

enum { most_symbols = 30, longest_code = 15 };

uint16_t counts[longest_code + 1];
uint64_t codes_built;
uint32_t largest;
uint16_t largest_counts[longest_code + 1];

// Entries from the table's start to the end of its last sub-table, found by
// following every link of the table of width bits at offset start.
uint32_t table_extent(const decode_entry* table, uint32_t start, unsigned width) {
  uint32_t end = start + ((uint32_t)1 << width);
  for (uint32_t i = start; i < start + ((uint32_t)1 << width); i++) {
    decode_entry e = table[i];
    if (e.op > op_link && e.op != op_invalid) {
      uint32_t below = table_extent(table, e.value, e.op - op_link);
      if (below > end) end = below;
    }
  }
  return end;
}

int build_and_measure(void) {
  uint16_t lengths[most_symbols] = {0};
  unsigned s = 0;
  for (unsigned len = 1; len <= longest_code; len++)
    for (unsigned i = 0; i < counts[len]; i++) lengths[s++] = (uint16_t)len;
  uint16_t bases[most_symbols] = {0}, extras[most_symbols] = {0};
  decode_entry* table = 0;
  uint16_t width = distance_lookup_bits;
  int16_t result = build_decode_table(lengths, most_symbols, 0, bases, extras, &table, &width);
  if (table == 0 || result > inflate_bad_data) {
    printf("no table built (result %d)\n", result);
    return 1;
  }
  uint32_t extent = table_extent(table, 0, width);
  free_decode_table(table);
  codes_built++;
  if (extent > largest) {
    largest = extent;
    for (unsigned len = 0; len <= longest_code; len++) largest_counts[len] = counts[len];
  }
  return 0;
}

// Deals out the codes of length len and longer: space is the code space
// left, in units of a 15-bit code, symbols the symbols left.
int enumerate(unsigned len, uint32_t space, unsigned symbols) {
  if (space == 0) return build_and_measure();
  if (len > longest_code) return 0;
  uint32_t unit = (uint32_t)1 << (longest_code - len);
  // The symbols left, all of this length, would be the most they can fill.
  if (space > symbols * unit) return 0;
  for (uint32_t n = 0; n * unit <= space && n <= symbols; n++) {
    counts[len] = (uint16_t)n;
    if (enumerate(len + 1, space - n * unit, symbols - n)) return 1;
  }
  counts[len] = 0;
  return 0;
}

}  // namespace

int main() {
  if (enumerate(1, (uint32_t)1 << longest_code, most_symbols)) return 1;
  // The single 1-bit code (the other one unused), which the decoder takes.
  counts[1] = 1;
  if (build_and_measure()) return 1;
  printf("%llu distance codes, the largest table %u entries (", (unsigned long long)codes_built, largest);
  for (unsigned len = 1; len <= longest_code; len++)
    if (largest_counts[len] != 0) printf(" %u of %u bits", largest_counts[len], len);
  printf(" ); the decoder's distance tables hold %u\n", (unsigned)distance_table_most);
  return largest == distance_table_most ? 0 : 1;
}
