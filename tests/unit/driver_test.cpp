// The driver's arithmetic: where the payload starts after the stub.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/mz.h"
#include "common/stream.h"
#include "driver/driver.h"
#include "platform/posix/posix_hooks.h"

namespace {

TEST(PayloadOffset, FromTheMzHeader) {
  struct Case {
    uint16_t last_page, pages;
    uint32_t want;
  } cases[] = {
      {62, 56, 28222}, {0, 56, 28672}, {0, 2, 1024}, {1, 1, 1}, {511, 200, 199 * 512 + 511},
      {0, 65535, 65535u * 512},
  };
  for (const Case& c : cases) {
    uint8_t header[6] = {'M', 'Z', (uint8_t)c.last_page, (uint8_t)(c.last_page >> 8),
                         (uint8_t)c.pages, (uint8_t)(c.pages >> 8)};
    EXPECT_EQ(compute_payload_offset(header), c.want) << c.last_page << " " << c.pages;
  }
}

// The fields written for a size give that size back, across page edges.
TEST(PayloadOffset, MzFieldsForASizeRoundTrip) {
  for (uint32_t size : {1u, 511u, 512u, 513u, 1024u, 28222u, 65535u * 512 - 1, 65535u * 512}) {
    uint16_t last = mz_last_page(size), pages = mz_pages(size);
    EXPECT_LT(last, 512u) << size;
    EXPECT_EQ(mz_file_size(last, pages), size) << size;
  }
}

}  // namespace

namespace {

// No memory for the decoding tables: the block under way is bad data, with
// the decoder's message, and the run ends as damaged (exit code 1).
TEST(Run, NoMemoryForTheDecodingTables) {
  // A 32-byte MZ header whose image ends where it does, then a gzip member
  // holding an empty deflate stream.
  std::string sfx = std::string("MZ\x20\x00\x01\x00", 6) + std::string(26, '\0');
  sfx += std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string("\x03\x00", 2) +
         std::string(8, '\0');
  char path[] = "/tmp/volpar-run-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, sfx.data(), sfx.size()), (ssize_t)sfx.size());
  close(fd);
  char* argv[] = {path, nullptr};
  reset_extraction();
  allocation_budget = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = run_extraction(1, argv);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  allocation_budget = -1;
  reset_extraction();
  unlink(path);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("*** inflate out of memory ***"), std::string::npos) << err;
  const std::string tail = "\nvolpar: decompression engine error - bad compressed data.\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

}  // namespace
