// The write buffer between the window and the tar reader: chunks of exactly
// 2048 bytes but the last, none empty, whatever the blocks and windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inflate_support.h"

namespace {

using inflate_support::decode;
using inflate_support::decoded;
using inflate_support::stored_stream;

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += (char)(i * 31 + i / 2048);
  return s;
}

TEST(WriteBuffer, ChunksAreWhole2048ButTheLast) {
  // Stream lengths around the buffer and the window, in stored blocks whose
  // edges fall anywhere.
  for (size_t length : {0u, 1u, 2047u, 2048u, 2049u, 32767u, 32768u, 32769u, 65536u + 2048u, 100000u}) {
    for (size_t block : {65535u, 1000u}) {
      std::string data = pattern(length);
      decoded d = decode(stored_stream(data, block));
      ASSERT_EQ(d.result, 0);
      EXPECT_TRUE(d.output == data) << length;
      size_t whole = length / 2048, rest = length % 2048;
      ASSERT_EQ(d.chunks.size(), whole + (rest != 0)) << length;
      for (size_t i = 0; i < whole; i++) EXPECT_EQ(d.chunks[i], 2048u) << length;
      if (rest != 0) {
        EXPECT_EQ(d.chunks.back(), rest) << length;
      }
    }
  }
}

TEST(WriteBuffer, FeedsEveryChunkToTheCrc) {
  std::string data = pattern(32769);
  decoded d = decode(stored_stream(data));
  crc32_update(0, 0);
  EXPECT_EQ(d.crc, crc32_update((const uint8_t*)data.data(), (uint32_t)data.size()));
  EXPECT_EQ(decode(stored_stream("")).crc, 0u);  // nothing fed since the reset
}

}  // namespace
