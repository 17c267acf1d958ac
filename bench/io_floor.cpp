// The I/O floor of the DOS benchmark: what the extractor's file traffic
// costs without any decoding. Reads DATA.TAR and writes it to COPY.TAR in
// 2048-byte pieces, the size of the extractor's chunks.
#include "common/format.h"
#include "platform/platform.h"

namespace {
uint8_t piece[2048];
}

int run_extraction(int, char**) {
  int in = open_for_reading("DATA.TAR");
  int error_kind;
  int out = create_new_file("COPY.TAR", &error_kind);
  if (in == no_handle || out == no_handle) {
    print_out("io floor: can't open DATA.TAR or create COPY.TAR\n");
    return 1;
  }
  for (;;) {
    int32_t n = read_file(in, piece, sizeof piece);
    if (n <= 0) break;
    if (write_file(out, piece, (uint32_t)n) != n) return 1;
  }
  close_file(out);
  return 0;
}
