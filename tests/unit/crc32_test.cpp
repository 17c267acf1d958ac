// The running CRC-32: the standard check values, resets, and chunking.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/crc32.h"

namespace {

// Bit at a time, straight from the polynomial.
uint32_t reference_crc(const std::vector<uint8_t>& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

const uint8_t* bytes(const char* s) { return (const uint8_t*)s; }

TEST(Crc32, CheckValues) {
  crc32_feed(bytes("abc"), 3);
  crc32_reset();
  EXPECT_EQ(crc32_value(), 0u);  // nothing fed since the reset
  crc32_feed(bytes("abc"), 3);
  EXPECT_EQ(crc32_value(), 0x352441C2u);
  crc32_feed(bytes("x"), 0);  // a count of 0 takes in nothing
  EXPECT_EQ(crc32_value(), 0x352441C2u);
  crc32_reset();
  crc32_feed(bytes("a"), 1);
  crc32_feed(bytes("bc"), 2);
  EXPECT_EQ(crc32_value(), 0x352441C2u);
  crc32_reset();
  crc32_feed(bytes("123456789"), 9);
  EXPECT_EQ(crc32_value(), 0xCBF43926u);
}

// Any split of a stream gives the value of the whole, for lengths around
// the 2048-byte pieces as well.
TEST(Crc32, ChunksOfAnySizeGiveTheWhole) {
  std::mt19937 random(7);
  for (size_t length : {0u, 1u, 511u, 2047u, 2048u, 2049u, 4096u, 6143u, 20000u, 70001u}) {
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = (uint8_t)random();
    uint32_t want = reference_crc(data);
    crc32_reset();
    crc32_feed(data.data(), (uint32_t)length);
    EXPECT_EQ(crc32_value(), want) << length;
    crc32_reset();
    size_t at = 0;
    while (at < length) {
      size_t n = random() % 5000;
      if (n > length - at) n = length - at;
      crc32_feed(data.data() + at, (uint32_t)n);
      at += n;
    }
    EXPECT_EQ(crc32_value(), want) << length;
  }
}

}  // namespace
