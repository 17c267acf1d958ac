// The window handed to the tar reader: chunks of a whole window but the
// last, none empty, whatever the blocks, windows and streams; each stream's
// CRC-32 over its own bytes; a stream that follows another in the window
// reaches no byte before its first one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stream.h"
#include "driver/window_flush.h"
#include "inflate_support.h"

namespace {

using inflate_support::decode;
using inflate_support::decoded;
using inflate_support::stored_stream;

std::string pattern(size_t n, unsigned seed = 0) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += (char)(i * 31 + i / 2048 + seed);
  return s;
}

void expect_whole_chunks(const std::vector<uint32_t>& chunks, size_t length, const char* what) {
  size_t whole = length / window_size, rest = length % window_size;
  ASSERT_EQ(chunks.size(), whole + (rest != 0)) << what << " " << length;
  for (size_t i = 0; i < whole; i++) EXPECT_EQ(chunks[i], (uint32_t)window_size) << what << " " << length;
  if (rest != 0) {
    EXPECT_EQ(chunks.back(), rest) << what << " " << length;
  }
}

TEST(WindowFlush, ChunksAreWholeWindowsButTheLast) {
  // Stream lengths around one and two windows, in stored blocks whose
  // edges fall anywhere.
  for (size_t length : {0u, 1u, 32767u, 32768u, 32769u, 65535u, 65536u, 65537u, 100000u}) {
    for (size_t block : {65535u, 1000u}) {
      std::string data = pattern(length);
      decoded d = decode(stored_stream(data, block));
      ASSERT_EQ(d.result, inflate_ok);
      EXPECT_TRUE(d.output == data) << length;
      expect_whole_chunks(d.chunks, length, "one stream");
    }
  }
}

TEST(WindowFlush, FeedsEveryChunkToTheCrc) {
  std::string data = pattern(32769);
  decoded d = decode(stored_stream(data));
  crc32_reset();
  EXPECT_EQ(d.crc, (crc32_feed((const uint8_t*)data.data(), (uint32_t)data.size()), crc32_value()));
  EXPECT_EQ(decode(stored_stream("")).crc, 0u);  // nothing fed since the reset
}

// Deflate bits, first bit lowest; Huffman codes go in from their first bit.
struct bit_writer {
  std::vector<uint8_t> bytes;
  unsigned used = 0;
  void put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; i++, used++) {
      if (used % 8 == 0) bytes.push_back(0);
      bytes.back() |= (uint8_t)((value >> i & 1) << (used % 8));
    }
  }
  void put_code(uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) put(code >> i & 1, 1);
  }
};

// stored_bytes in a stored block, then a final fixed-code block with one
// match of 3 bytes from distance back.
std::vector<uint8_t> stored_then_match(const std::string& stored_bytes, uint32_t distance) {
  std::vector<uint8_t> out = stored_stream(stored_bytes);
  out[0] = 0;  // not final
  bit_writer w;
  w.put(1, 1);
  w.put(1, 2);
  w.put_code(1, 7);  // length code 257: 3 bytes
  unsigned code = 0;
  uint32_t base = 1;
  for (;; code++) {
    unsigned extra = code < 4 ? 0 : (code - 2) / 2;
    if (distance < base + (1u << extra)) {
      w.put_code(code, 5);
      w.put(distance - base, extra);
      break;
    }
    base += 1u << extra;
  }
  w.put_code(0, 7);  // end of block
  out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  return out;
}

// A first stream of first bytes, then one that follows it in the window:
// second bytes stored, then a match of 3 bytes from distance back, which
// reaches the second stream's first byte at most.
TEST(WindowFlush, StreamThatFollowsAnother) {
  struct follow_case {
    const char* name;
    size_t first, second;
    uint32_t distance;
  } cases[] = {
      {"in the window's middle", 1000, 100, 100},
      {"at the window's start", 0, 5, 5},
      {"across the window's end", 32765, 100, 100},
      {"back over the window's end", 20000, 20000, 20000},
      {"after a whole window of its own", 20000, 40000, 32768},
  };
  for (const follow_case& c : cases) {
    for (uint32_t beyond = 0; beyond <= 1; beyond++) {
      std::string a = pattern(c.first), b = pattern(c.second, 7);
      std::vector<uint8_t> bytes = stored_stream(a);
      std::vector<uint8_t> second = stored_then_match(b, c.distance + beyond);
      bytes.insert(bytes.end(), second.begin(), second.end());
      char path[] = "/tmp/volpar-follow-XXXXXX";
      int fd = mkstemp(path);
      ASSERT_TRUE(fd >= 0 && write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size());
      close(fd);
      inflate_support::captured_chunks().clear();
      inflate_support::captured_output().clear();
      void (*previous_sink)(const uint8_t*, uint32_t) = chunk_sink;
      chunk_sink = inflate_support::capture_chunk;
      memset(window, 0, window_size);
      window_pos = crc_position = 0;
      match_floor = wrap_floor = 0;
      open_archive_stream(path);
      crc32_reset();
      EXPECT_EQ(inflate_stream(), inflate_ok) << c.name;
      uint32_t first_crc = crc32_value();
      crc32_reset();
      limit_history();
      inflate_result result = inflate_stream();
      uint32_t second_crc = crc32_value();
      flush_window_rest();
      chunk_sink = previous_sink;
      close_archive_stream();
      unlink(path);

      const std::string& out = inflate_support::captured_output();
      crc32_reset();
      EXPECT_EQ(first_crc, (crc32_feed((const uint8_t*)a.data(), (uint32_t)a.size()), crc32_value())) << c.name;
      if (beyond == 0) {
        EXPECT_EQ(result, inflate_ok) << c.name;
        std::string whole = a + b;
        for (int i = 0; i < 3; i++) whole += whole[whole.size() - c.distance];
        EXPECT_TRUE(out == whole) << c.name;
        crc32_reset();
        EXPECT_EQ(second_crc, (crc32_feed((const uint8_t*)whole.data() + a.size(), (uint32_t)(b.size() + 3)), crc32_value()))
            << c.name;
        expect_whole_chunks(inflate_support::captured_chunks(), whole.size(), c.name);
      } else {
        // Refused; the full windows before it and the first stream's bytes
        // still go on.
        EXPECT_EQ(result, inflate_bad_data) << c.name << " one byte further";
        size_t windows = (c.first + c.second) / window_size * window_size;
        size_t kept = windows > c.first ? windows : c.first;
        EXPECT_TRUE(out == (a + b).substr(0, kept)) << c.name << " one byte further";
        expect_whole_chunks(inflate_support::captured_chunks(), kept, c.name);
      }
    }
  }
}

}  // namespace
