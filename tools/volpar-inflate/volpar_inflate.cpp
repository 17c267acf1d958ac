// volpar-inflate: decompresses a gzip member (its header skipped, its
// trailer checked) or a raw deflate stream (--raw) from a file to standard
// output, through the extractor's own decoder, window and CRC-32.
//
// usage: volpar-inflate [--raw [--result]] FILE
// exit: 0 success, 1 bad data (or a CRC-32 or size mismatch), 2 usage.
// --result: a raw stream's decoder result and the number of bytes after its
// deflate data, on a line on standard error ("2 0"), as the DOS test
// program INFLATE.EXE prints them.
#include <stdio.h>
#include <string.h>

#include "common/crc32.h"
#include "common/stream.h"
#include "driver/window_flush.h"
#include "inflate/inflate.h"
#include "platform/platform.h"

namespace {

uint32_t output_size;
char output_buffer[1 << 16];

void write_chunk(const uint8_t* chunk, uint32_t length) {
  fwrite(chunk, 1, length, stdout);
  output_size += length;
}

int fail(const char* why) {
  fflush(stdout);
  fprintf(stderr, "volpar-inflate: %s\n", why);
  return 1;
}

// Skips a gzip member header; 0 when it is one that uses deflate.
int skip_gzip_header(void) {
  uint8_t header[10];
  if (read_archive(header, 10) != 10 || header[0] != 0x1F || header[1] != 0x8B || header[2] != 8)
    return 1;
  uint8_t flags = header[3];
  if (flags & 4) {
    uint8_t x[2];
    if (read_archive(x, 2) != 2) return 1;
    for (uint32_t n = (uint32_t)x[0] | (uint32_t)x[1] << 8; n != 0; n--)
      if (next_archive_byte() < 0) return 1;
  }
  for (int field = 8; field <= 16; field += 8)  // name, comment
    if (flags & field) {
      int c;
      do c = next_archive_byte();
      while (c > 0);
      if (c < 0) return 1;
    }
  if (flags & 2) {
    uint8_t crc[2];
    if (read_archive(crc, 2) != 2) return 1;
  }
  return 0;
}

uint32_t little_endian(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

int main(int argc, char** argv) {
  int raw = argc >= 3 && strcmp(argv[1], "--raw") == 0;
  int report = raw && argc == 4 && strcmp(argv[2], "--result") == 0;
  if (argc != 2 + raw + report) {
    fprintf(stderr, "usage: volpar-inflate [--raw [--result]] FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  if (open_archive_stream(path) != 0) {
    fprintf(stderr, "volpar-inflate: can't open %s\n", path);
    return 2;
  }
  setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  if (!raw && skip_gzip_header() != 0) return fail("not a gzip member with deflate data");

  crc32_reset();
  chunk_sink = write_chunk;
  inflate_result result = inflate_stream();
  flush_window_rest();
  if (report) {
    uint32_t trailing = 0;
    while (next_archive_byte() >= 0) trailing++;
    fflush(stdout);
    fprintf(stderr, "%d %u\n", (int)result, trailing);
    return result != inflate_ok;
  }
  if (result != inflate_ok) return fail("bad compressed data");

  if (!raw) {
    uint8_t trailer[8];
    if (read_archive(trailer, 8) != 8) return fail("gzip trailer missing");
    if (little_endian(trailer) != crc32_value()) return fail("CRC-32 mismatch");
    if (little_endian(trailer + 4) != output_size) return fail("size mismatch");
  }
  fflush(stdout);
  return 0;
}
