// The container readers on any payload, as the driver calls them: the gzip
// reader (also as for a further member), the zip reader from the same start
// when gzip does not accept, then the integrity check after the whole input
// has gone through the CRC-32.
// Each verdict and the stream position it leaves are checked against a
// plain reading of the header fields.
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "common/stream.h"
#include "container/container.h"
#include "common/crc32.h"
#include "reset.h"
#include "platform/platform.h"
#include "support.h"

namespace {

const uint8_t* input;
size_t input_size;

uint32_t byte_at(size_t i) { return i < input_size ? input[i] : 0; }
uint32_t le16_at(size_t i) { return byte_at(i) | byte_at(i + 1) << 8; }
uint32_t le32_at(size_t i) { return le16_at(i) | le16_at(i + 2) << 16; }

// The position after a field ended by a zero byte, or 0 when none ends it.
size_t after_zero_byte(size_t pos) {
  const void* zero = pos < input_size ? memchr(input + pos, 0, input_size - pos) : nullptr;
  return zero ? (size_t)((const uint8_t*)zero - input) + 1 : 0;
}

// The gzip reader's verdict; *pos: where the deflate data starts. A further
// member (one after another's trailer) is only one with method 8; what is
// none is told apart: no byte, no gzip magic, another method.
container_answer expect_gzip(size_t* pos, bool further) {
  if (further && input_size == 0) return further_none;
  if (byte_at(0) != 0x1F || byte_at(1) != 0x8B) return further ? further_not_gzip : container_absent;
  uint32_t flags = byte_at(3);
  if (byte_at(2) != 8) return further ? further_other_method : container_refused;
  if ((flags & 0xC0) != 0) return container_refused;
  *pos = 10;
  if (flags & 0x04) {
    *pos = input_size >= 12 ? 12 + le16_at(10) : 0;
    if (*pos > input_size) *pos = 0;
  }
  if (*pos != 0 && (flags & 0x08)) *pos = after_zero_byte(*pos);
  if (*pos != 0 && (flags & 0x10)) *pos = after_zero_byte(*pos);
  bool crc_wrong = false;
  if (*pos != 0 && (flags & 0x02)) {
    if (*pos + 2 > input_size) {
      *pos = 0;
    } else {
      crc_wrong = le16_at(*pos) != (crc32(0, input, (uInt)*pos) & 0xFFFF);
      *pos += 2;
    }
  }
  if (*pos == 0 || (flags & 0x20) || crc_wrong) return container_refused;
  return container_accepted;
}

container_answer expect_zip(size_t* pos) {
  if (le32_at(0) != 0x04034B50) return container_absent;
  if ((byte_at(6) & 1) != 0 || le16_at(8) != 8) return container_refused;
  *pos = 30 + le16_at(26) + le16_at(28);
  return container_accepted;
}

[[noreturn]] void fail(const char* what) {
  report("fuzz_container: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input = data;
  input_size = size;
  enter_scratch_folder();
  reset_extraction_state();
  if (open_archive_stream(hold_as_file(data, size)) != 0) fail("cannot open the stream");

  size_t pos = 0;
  if (read_gzip_header(1) != expect_gzip(&pos, true)) fail("further gzip member verdict");
  seek_archive(0);
  container_answer gzip = read_gzip_header();
  if (gzip != expect_gzip(&pos, false)) fail("gzip verdict");
  container_answer zip = container_absent;
  if (gzip != container_accepted) {
    seek_archive(0);
    zip = read_zip_header();
    if (zip != expect_zip(&pos)) fail("zip verdict");
  }
  if (gzip == container_accepted || zip == container_accepted) {
    uint8_t expected_location = gzip == container_accepted ? crc_in_gzip_trailer
                                : (byte_at(6) & 8) != 0    ? crc_in_zip_descriptor
                                                           : crc_in_zip_header;
    if (container_state.crc_location != expected_location) fail("container_state.crc_location");
    if (zip == container_accepted && memcmp(container_state.zip_header, data, size < 30 ? size : 30) != 0) fail("container_state.zip_header");
    // The stream stands where the deflate data starts.
    uint8_t next[4];
    if (pos > size) pos = size;
    size_t expected = size - pos < 4 ? size - pos : 4;
    if (read_archive(next, 4) != expected || (expected && memcmp(next, data + pos, expected) != 0))
      fail("the stream is not left at the deflate data");
    seek_archive((uint32_t)pos);

    uint32_t crc = crc32(0, data, (uInt)size);
    if (size != 0) crc32_feed(data, (uint32_t)size);
    int stored_matches;
    if (container_state.crc_location == crc_in_zip_header) {
      stored_matches = le32_at(14) == crc;
    } else {
      size_t tail = gzip == container_accepted ? 8 : 12;
      size_t at = pos;
      if (gzip != container_accepted && le32_at(pos) == 0x08074B50 && size - pos >= 4) {
        tail = 16;
        at = pos + 4;
      }
      stored_matches = size - pos >= tail && le32_at(at) == crc;
    }
    // The bytes fed count as the member's length; a gzip trailer read whole
    // has ISIZE checked against it.
    int length_wrong = gzip == container_accepted && size - pos >= 8 && le32_at(pos + 4) != (uint32_t)size;
    int integrity = check_integrity((uint32_t)size);
    if (integrity != ((stored_matches ? integrity_intact : integrity_crc_broken) |
                      (length_wrong ? integrity_length_broken : integrity_intact)))
      fail("integrity verdict");
  }
  if (live_blocks() != 0) fail("a heap block is left");
  reset_extraction_state();
  clean_scratch_folder();
  return 0;
}
