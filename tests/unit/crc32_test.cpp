// The running CRC-32: the standard check values, resets, and chunking.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "driver/crc32.h"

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
  EXPECT_EQ(crc32_update(0, 12345), 0u);  // a reset returns 0 whatever the count
  EXPECT_EQ(crc32_update(bytes(""), 0), 0u);  // nothing fed yet
  EXPECT_EQ(crc32_update(bytes("abc"), 3), 0x352441C2u);
  EXPECT_EQ(crc32_update(bytes("x"), 0), 0x352441C2u);  // a count of 0 only reads
  crc32_update(0, 0);
  crc32_update(bytes("a"), 1);
  crc32_update(bytes("bc"), 2);
  EXPECT_EQ(crc32_update(bytes(""), 0), 0x352441C2u);
  crc32_update(0, 0);
  EXPECT_EQ(crc32_update(bytes("123456789"), 9), 0xCBF43926u);
}

// Any split of a stream gives the value of the whole, for lengths around
// the 2048-byte pieces as well.
TEST(Crc32, ChunksOfAnySizeGiveTheWhole) {
  std::mt19937 random(7);
  for (size_t length : {0u, 1u, 511u, 2047u, 2048u, 2049u, 4096u, 6143u, 20000u, 70001u}) {
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = (uint8_t)random();
    uint32_t want = reference_crc(data);
    crc32_update(0, 0);
    EXPECT_EQ(crc32_update(data.data(), (uint32_t)length), want) << length;
    crc32_update(0, 0);
    size_t at = 0;
    while (at < length) {
      size_t n = random() % 5000;
      if (n > length - at) n = length - at;
      crc32_update(data.data() + at, (uint32_t)n);
      at += n;
    }
    EXPECT_EQ(crc32_update(data.data(), 0), want) << length;
  }
}

}  // namespace
