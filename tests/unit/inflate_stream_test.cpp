// The decoder on tiny streams: block framing, the faults of each kind of
// block, the end of input and the look-ahead given back. The dynamic-block
// vectors were written with tests/e2e/deflate_writer.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inflate_support.h"
#include "platform/posix/posix_hooks.h"

namespace {

using inflate_support::decode;
using inflate_support::decoded;
using inflate_support::from_hex;

// A literal 'A' in a dynamic block whose code lengths come from the
// code-length sequence 18x65 zeros, 1, 18x138, 18x52, 1 (end of block), 1
// (the one distance code).
const char* const dynamic_a = "05 C0 81 00 00 00 00 00 90 36 FF 53 08";
// Literals A B I, then the end of block, whose code is 1 bit long while the
// literal/length table is 9 bits wide: the last lookup reads one byte ahead.
const char* const short_end_code =
    "05 C0 01 84 24 41 10 45 41 00 00 00 00 00 00 00 00 EF 67 F5 EC 1D 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00 10 D1 FE 03";
// A stored block "ab", a fixed block "c" + (3, 1), a dynamic block
// "d" + (5, 2) + "e"; each block after the first starts inside a byte.
const char* const three_kinds =
    "00 02 00 FD FF 61 62 4A 06 02 40 7B 77 00 01 00 00 00 20 08 00 00 00 00 00 00 00 00 00 00 00 00 1E"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 19 00 00 80 02 00 00 00 6E";

struct vector_case {
  const char* name;
  const char* hex;
  inflate_result result;
  std::string output;  // checked when the result is inflate_ok
  int trailer;         // bytes appended after the stream, which must stay unread
};

TEST(InflateStream, TinyVectors) {
  const std::string a259(259, 'A');
  const vector_case cases[] = {
      {"final empty stored block", "01 00 00 FF FF", inflate_ok, "", 3},
      {"final empty fixed block", "03 00", inflate_ok, "", 3},
      {"stored hello", "01 05 00 FA FF 68 65 6C 6C 6F", inflate_ok, "hello", 8},
      {"stored LEN 0 then fixed", "00 00 00 FF FF 03 00", inflate_ok, "", 1},
      {"NLEN not the complement", "01 05 00 FB FF 68 65 6C 6C 6F", inflate_bad_data, "", 0},
      {"block type 3", "07 00", inflate_bad_block_type, "", 0},
      {"block type 3 after a block", "02 1C", inflate_bad_block_type, "", 0},
      {"fixed, fixed, stored, fixed", "4A 04 28 09 00 01 00 FE FF 63 4B 01 00", inflate_ok, "abcd", 2},
      {"stored, fixed, dynamic", three_kinds, inflate_ok, "abccccdcdcdce", 8},
      {"fixed 258 at distance 1", "73 1C 05 00", inflate_ok, a259, 1},
      {"distance before the first output byte", "03 12 4E 00", inflate_ok, std::string(3, '\0') + "B", 0},
      {"fixed code 286", "73 1C 03 00", inflate_bad_data, "", 0},
      {"fixed code 287", "73 1C 07 00", inflate_bad_data, "", 0},
      {"fixed distance 30", "73 04 3E 00", inflate_bad_data, "", 0},
      {"fixed distance 31", "73 04 7E 00", inflate_bad_data, "", 0},
      {"dynamic", dynamic_a, inflate_ok, "A", 8},
      {"HLIT 287 codes", "F5 DD 01 04 00 00 00 00 10 00 00 00", inflate_bad_data, "", 0},
      {"HLIT 288 codes", "FD DD 01 04 00 00 00 00 10 00 00 00", inflate_bad_data, "", 0},
      {"HDIST 31 codes", "ED DE 01 04 00 00 00 00 10 00 00 00", inflate_bad_data, "", 0},
      {"HDIST 32 codes", "ED DF 01 04 00 00 00 00 10 00 00 00", inflate_bad_data, "", 0},
      {"repeat 18 past the end", "05 C0 81 00 00 00 00 00 90 36 FF FF 08", inflate_bad_data, "", 0},
      {"repeat 16 past the end", "05 C0 85 00 00 00 00 00 20 B6 FC A1 1A 01", inflate_bad_data, "", 0},
      {"repeat 16 first repeats 0", "05 C0 85 00 00 00 00 00 A0 07 CB 5F AA 04", inflate_ok, "A", 0},
      {"code-length code incomplete", "05 C0 01 09 00 00 00 00 A0 6C F6 2F A5 02", inflate_bad_data, "", 0},
      {"code-length code over-subscribed", "05 C0 81 04 00 00 00 00 10 B6 FE 52 0B", inflate_bad_lengths, "", 0},
      {"code-length code all zero", "05 00 00 C0 F6", inflate_bad_lengths, "", 0},
      {"literal/length code incomplete",
       "05 C0 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 27",
       inflate_bad_data, "", 0},
      {"literal/length code over-subscribed",
       "05 C0 01 04 00 00 00 00 10 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 80 01",
       inflate_bad_lengths, "", 0},
      {"one distance code of length 1",
       "0D C0 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 9F 05",
       inflate_ok, "AAAA", 2},
      {"one distance code, its spare code met",
       "0D C0 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 9F 07",
       inflate_bad_data, "", 0},
      // One used distance symbol of length 1 whatever HDIST; the unused
      // 1-bit code is invalid when met. Other incomplete distance codes and
      // over-subscribed ones stay refused.
      {"two distance symbols, lengths 1 and 0",
       "0D C1 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 1F 0B",
       inflate_ok, "AAAA", 2},
      {"two distance symbols, lengths 0 and 1",
       "ED C1 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 1E 00 00 00 84 0B",
       inflate_ok, "ABABA", 2},
      {"30 distance symbols, symbol 4 of length 1",
       "ED DD 01 04 00 00 00 C2 30 00 00 00 00 00 00 00 00 55 01 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 90 03 00 00 00 06 00 00 40 4E 07 07",
       inflate_ok, "ABCDEABCD", 2},
      {"lengths 1 and 0, the unused code met",
       "ED C1 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 07 00 00 00 C9 01",
       inflate_bad_data, "", 0},
      // Any other incomplete distance code has bad lengths.
      {"lengths 2 and 0",
       "ED C1 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 07 00 00 00 0B 03",
       inflate_bad_lengths, "", 0},
      {"lengths 1 and 2",
       "ED C1 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 07 00 00 00 1D 03",
       inflate_bad_lengths, "", 0},
      {"lengths 1, 1, 1",
       "ED C2 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 07 00 00 00 55 0C",
       inflate_bad_lengths, "", 0},
      // No distance code at all: a block of literals; a length code in it
      // is bad data, whichever bit follows.
      {"distance lengths all zero",
       "05 C0 01 04 00 00 00 00 10 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 80 04",
       inflate_ok, "A", 2},
      {"30 distance lengths all zero",
       "ED DD 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 40 03",
       inflate_ok, "AB", 2},
      {"no distance code, a length code, then 0",
       "ED DD 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 07 00 00 00 00 00 00 40 0C",
       inflate_bad_data, "", 0},
      {"no distance code, a length code, then 1",
       "ED C0 01 04 00 00 00 80 20 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 07 00 00 00 72",
       inflate_bad_data, "", 0},
      {"end code in the last byte, lookup past the end", short_end_code, inflate_ok, "ABI", 0},
      {"one byte given back after a dynamic block", short_end_code, inflate_ok, "ABI", 8},
  };
  for (const vector_case& c : cases) {
    std::vector<uint8_t> bytes = from_hex(c.hex);
    size_t length = bytes.size();
    for (int i = 0; i < c.trailer; i++) bytes.push_back((uint8_t)(0xA0 + i));
    decoded d = decode(bytes);
    EXPECT_EQ(d.result, c.result) << c.name;
    if (c.result == inflate_ok) {
      EXPECT_EQ(d.output, c.output) << c.name;
      EXPECT_EQ(d.position, length) << c.name;
    }
  }
}

// Every proper prefix of a stream lacks bits that the stream needs: each
// one ends with bad data, wherever it is cut (inside a header, a stored
// block's length or data, a code length, a code or its extra bits).
TEST(InflateStream, CutAnywhereIsBadData) {
  const char* const streams[] = {three_kinds, short_end_code, "73 1C 05 00", "01 05 00 FA FF 68 65 6C 6C 6F"};
  for (const char* hex : streams) {
    std::vector<uint8_t> bytes = from_hex(hex);
    ASSERT_EQ(decode(bytes).result, inflate_ok);
    for (size_t cut = 0; cut < bytes.size(); cut++) {
      std::vector<uint8_t> head(bytes.begin(), bytes.begin() + cut);
      EXPECT_EQ(decode(head).result, inflate_bad_data) << hex << " cut at " << cut;
    }
  }
}

// A stored block that reaches past the window's end is passed on when the
// window fills and goes on at position 0; output leaves in whole windows.
TEST(InflateStream, StoredBlocksAcrossTheWindow) {
  std::string data;
  for (int i = 0; i < 100000; i++) data += (char)(i * 7 + i / 300);
  decoded d = decode(inflate_support::stored_stream(data, 40000));
  EXPECT_EQ(d.result, inflate_ok);
  EXPECT_TRUE(d.output == data);
}

// A stream that follows another (a further gzip member) starts afresh: a
// distance that reaches before its first byte is bad data until its own
// output has filled the window once; the run's first stream reads zeros.
TEST(InflateStream, LimitedHistoryEndsAtTheStreamsFirstByte) {
  std::string block;
  for (int i = 0; i < 32768; i++) block += (char)(i * 13 + i / 251);
  std::vector<uint8_t> whole_window = inflate_support::stored_stream(block);
  whole_window[0] = 0;  // not final: a fixed block with (258, 32768), (3, 1) follows
  for (uint8_t b : from_hex("1B BD FF 1F 08 00")) whole_window.push_back(b);
  std::string after = block + block.substr(0, 258) + std::string(3, block[257]);
  struct limited_case {
    const char* name;
    std::vector<uint8_t> bytes;
    inflate_result result;
    std::string output;
  } cases[] = {
      {"distance to the first byte", from_hex("73 74 02 42 10 01 00"), inflate_ok, "ABABAABAB"},
      {"one byte before it", from_hex("73 74 02 42 10 09 00"), inflate_bad_data, ""},
      {"before the first byte at once", from_hex("03 12 4E 00"), inflate_bad_data, ""},
      {"32768 back once the window has filled", whole_window, inflate_ok, after},
  };
  for (const limited_case& c : cases) {
    decoded d = decode(c.bytes, true);
    EXPECT_EQ(d.result, c.result) << c.name;
    if (c.result == inflate_ok) {
      EXPECT_TRUE(d.output == c.output) << c.name;
    }
  }
  EXPECT_EQ(decode(from_hex("73 74 02 42 10 09 00")).output, std::string("ABABA") + '\0' + "ABA");
}

TEST(InflateStream, OutOfMemoryIsNoMemoryWithItsMessage) {
  // Tables the blocks build: fixed 2 (literal/length, distance), dynamic 3
  // (code-length, literal/length, distance). Each failure releases what the
  // block had built (the leak checker of the sanitizer build sees the rest).
  struct memory_case {
    const char* hex;
    int32_t budget;
  } cases[] = {{"73 1C 05 00", 0}, {"73 1C 05 00", 1}, {dynamic_a, 0}, {dynamic_a, 1}, {dynamic_a, 2}};
  for (const memory_case& c : cases) {
    testing::internal::CaptureStderr();
    allocation_budget = c.budget;
    decoded d = decode(from_hex(c.hex));
    allocation_budget = -1;
    EXPECT_EQ(d.result, inflate_no_memory) << c.hex << " budget " << c.budget;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n*** inflate out of memory *** ");
  }
  EXPECT_EQ(decode(from_hex(dynamic_a)).result, inflate_ok);
}

}  // namespace
