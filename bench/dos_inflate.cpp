// INFLATE.EXE: the DOS program's decoder, window and its flush and CRC-32
// without the containers and the tar reader, for the DOS conformance test
// and the stage breakdown of the DOS benchmark.
//
// usage: INFLATE IN OUT [MODE]
//   decodes the raw deflate stream IN into the new file OUT and prints one
//   line: the decoder's result, the CRC-32 of the output in hex, and the
//   number of bytes of IN after the deflate data.
//   MODE n: decode, but drop the output instead of writing it;
//   MODE r: only read IN through the archive stream, 32 KB at a time.
// Benchmark builds of this program leave out a stage at compile time (see
// cmake/dos.cmake): the CRC-32, the window flush, the match copy.
#include "common/crc32.h"
#include "common/format.h"
#include "common/stream.h"
#include "driver/window_flush.h"
#include "inflate/inflate.h"
#include "platform/platform.h"
#include "tar/tar.h"

namespace {
int output_handle = no_handle;
}

// The decoder's chunks end here instead of in the tar reader.
void tar_consume(const uint8_t* chunk, uint32_t length) {
  if (output_handle != no_handle && write_from_window(output_handle, chunk, length) != (int32_t)length) {
    print_out("inflate: write failed\n");
    exit_program(2);
  }
}

// DOS hands the command tail over unsplit (argv[1]): it is split at blanks
// here into the program's own argument list.
int run_extraction(int tail_count, char** tail) {
  char* argv[4] = {tail[0]};
  int argc = 1;
  for (char* p = tail_count > 1 ? tail[1] : (char*)""; *p != 0 && argc < 4;) {
    if (*p == ' ' || *p == '\t' || *p == '\r') {
      *p++ = 0;
      continue;
    }
    argv[argc++] = p;
    while (*p != 0 && *p != ' ' && *p != '\t' && *p != '\r') p++;
  }
  int error_kind;
  char mode = argc > 3 ? argv[3][0] : 0;
  if (argc < 3 || open_archive_stream(argv[1]) != 0) {
    print_out("usage: INFLATE IN OUT [n|r]\n");
    return 2;
  }
  if (mode != 'n' && mode != 'r') {
    output_handle = create_new_file(argv[2], &error_kind);
    if (output_handle == no_handle) {
      print_out("inflate: can't create %s\n", argv[2]);
      return 2;
    }
  }
  int16_t result = 0;
  if (mode == 'r') {
    while (read_archive_to_window(window, window_size) != 0) {
    }
  } else {
    crc32_reset();
    result = inflate_stream();
    flush_window_rest();
  }
  uint32_t trailing = 0;
  while (next_archive_byte() >= 0) trailing++;
  if (output_handle != no_handle) close_file(output_handle);
  print_out("%i %X %u\n", result, crc32_value(), trailing);
  return 0;
}
