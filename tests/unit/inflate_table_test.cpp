// Decoding tables: the shapes of the fixed codes, the results for odd code
// lengths, and every code of random codes found again through the table.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/deflate_tables.h"
#include "inflate/inflate_internal.h"
#include "platform/posix/posix_hooks.h"

namespace {

struct built {
  table_result result;
  decode_entry* table;
  uint16_t width;
};

built build(const std::vector<uint16_t>& lengths, uint16_t width, uint16_t simple_count,
            const uint16_t* bases = 0, const uint16_t* extras = 0) {
  built b = {table_complete, 0, width};
  b.result = build_decode_table(lengths.data(), (uint16_t)lengths.size(), simple_count, bases, extras,
                                &b.table, &b.width);
  return b;
}

// The canonical codes of RFC 1951, most significant bit first.
std::vector<uint32_t> canonical_codes(const std::vector<uint16_t>& lengths) {
  uint32_t count[17] = {0}, next[17] = {0};
  for (uint16_t n : lengths) count[n]++;
  count[0] = 0;
  for (int n = 1, code = 0; n <= 16; n++) next[n] = code = (code + count[n - 1]) << 1;
  std::vector<uint32_t> codes;
  for (uint16_t n : lengths) codes.push_back(n ? next[n]++ : 0);
  return codes;
}

uint32_t reversed(uint32_t code, unsigned length) {
  uint32_t r = 0;
  for (unsigned i = 0; i < length; i++) r |= (code >> i & 1) << (length - 1 - i);
  return r;
}

// Follows input bits (first bit lowest) through the table as the decoder
// does; *taken receives the bits the code took.
decode_entry follow(const decode_entry* table, unsigned width, uint32_t bits, unsigned* taken) {
  decode_entry e = table[bits & ((1u << width) - 1)];
  *taken = 0;
  while (e.op > op_link && e.op != op_invalid) {
    *taken += e.bits;
    bits >>= e.bits;
    e = table[e.value + (bits & ((1u << (e.op - op_link)) - 1))];
  }
  *taken += e.bits;
  return e;
}

// Each used symbol's code leads to its entry and takes exactly its length,
// whatever bits follow it.
void expect_every_code_found(const built& b, const std::vector<uint16_t>& lengths, uint16_t simple_count,
                             const uint16_t* bases, const uint16_t* extras) {
  std::vector<uint32_t> codes = canonical_codes(lengths);
  for (size_t s = 0; s < lengths.size(); s++) {
    if (lengths[s] == 0) continue;
    for (uint32_t after : {0u, 0xFFFFu, 0x5A5Au}) {
      unsigned taken;
      decode_entry e = follow(b.table, b.width, reversed(codes[s], lengths[s]) | after << lengths[s], &taken);
      ASSERT_EQ(taken, lengths[s]) << "symbol " << s;
      if (s < simple_count) {
        ASSERT_EQ(e.op, s < 256 ? op_literal : op_end_of_block) << "symbol " << s;
        ASSERT_EQ(e.value, s) << "symbol " << s;
      } else {
        ASSERT_EQ(e.op, extras[s - simple_count]) << "symbol " << s;
        ASSERT_EQ(e.value, bases[s - simple_count]) << "symbol " << s;
      }
    }
  }
}

std::vector<uint16_t> fixed_literal_lengths() {
  std::vector<uint16_t> l(deflate_fixed_literal_codes);
  for (unsigned s = 0; s < l.size(); s++) l[s] = deflate_fixed_literal_length(s);
  return l;
}

// The decoder fills its tables at run time: the format's values, and codes
// 286 and 287 made invalid.
TEST(DecodeTable, BaseTablesAreTheFormats) {
  build_base_tables();
  for (unsigned i = 0; i < deflate_length_codes; i++) {
    EXPECT_EQ(length_base[i], deflate_length_base[i]) << i;
    EXPECT_EQ(length_extra[i], deflate_length_extra[i]) << i;
  }
  EXPECT_EQ(length_extra[29], 99);
  EXPECT_EQ(length_extra[30], 99);
  for (unsigned i = 0; i < deflate_distance_codes; i++) {
    EXPECT_EQ(distance_base[i], deflate_distance_base[i]) << i;
    EXPECT_EQ(distance_extra[i], deflate_distance_extra[i]) << i;
  }
}

TEST(DecodeTable, FixedLiteralLengthCode) {
  build_base_tables();
  std::vector<uint16_t> lengths = fixed_literal_lengths();
  built b = build(lengths, 7, 257, length_base, length_extra);
  ASSERT_EQ(b.result, table_complete);
  EXPECT_EQ(b.width, 7);
  std::map<int, std::set<uint16_t>> sub_tables;  // index bits -> distinct sub-tables
  for (int i = 0; i < 128; i++)
    if (b.table[i].op > op_link) {
      EXPECT_EQ(b.table[i].bits, 7);
      sub_tables[b.table[i].op - op_link].insert(b.table[i].value);
    }
  EXPECT_EQ(sub_tables.size(), 2u);
  EXPECT_EQ(sub_tables[1].size(), 76u);  // two entries each: 8-bit codes
  EXPECT_EQ(sub_tables[2].size(), 28u);  // four entries each: 9-bit codes
  expect_every_code_found(b, lengths, 257, length_base, length_extra);
  // Codes 286 and 287 (11000110, 11000111) stand for nothing.
  std::vector<uint32_t> codes = canonical_codes(lengths);
  unsigned taken;
  EXPECT_EQ(follow(b.table, 7, reversed(codes[286], 8), &taken).op, op_invalid);
  EXPECT_EQ(follow(b.table, 7, reversed(codes[287], 8), &taken).op, op_invalid);
  free_decode_table(b.table);
}

TEST(DecodeTable, FixedDistanceCodeHasTwoSpareCodes) {
  build_base_tables();
  std::vector<uint16_t> lengths(30, 5);
  built b = build(lengths, 5, 0, distance_base, distance_extra);
  ASSERT_EQ(b.result, table_incomplete);
  EXPECT_EQ(b.width, 5);
  int invalid = 0;
  for (int i = 0; i < 32; i++) {
    EXPECT_TRUE(b.table[i].op <= 13 || b.table[i].op == op_invalid);  // no links
    if (b.table[i].op == op_invalid) invalid++;
  }
  EXPECT_EQ(b.table[reversed(30, 5)].op, op_invalid);
  EXPECT_EQ(b.table[reversed(31, 5)].op, op_invalid);
  EXPECT_EQ(invalid, 2);
  expect_every_code_found(b, lengths, 0, distance_base, distance_extra);
  free_decode_table(b.table);
}

TEST(DecodeTable, ResultsAndWidths) {
  struct width_case {
    std::vector<uint16_t> lengths;
    uint16_t requested;
    table_result result;
    uint16_t width;
  } cases[] = {
      {{1}, 7, table_complete, 1},              // one symbol in the alphabet: incomplete is fine
      {{1, 0}, 7, table_incomplete, 1},           // incomplete over two symbols
      {{0, 3, 0}, 9, table_incomplete, 3},        // incomplete, width lowered
      {{2, 2, 2, 2}, 1, table_complete, 2},     // width raised to the shortest code
      {{2, 2, 2, 2}, 9, table_complete, 2},     // and lowered to the longest
      {{1, 2, 3, 3}, 2, table_complete, 2},     // sub-tables below a 2-bit first level
      {{1, 1, 1}, 7, table_unusable, 1},        // over-subscribed
      {{0, 0, 0}, 7, table_unusable, 0},        // nothing used: width 0 tells it apart
      {{16, 16}, 16, table_incomplete, 16},       // widest: one 65536-entry table
      {{1, 16, 16}, 4, table_incomplete, 4},      // deep sub-tables
  };
  for (const width_case& c : cases) {
    built b = build(c.lengths, c.requested, 300);
    EXPECT_EQ(b.result, c.result) << testing::PrintToString(c.lengths);
    EXPECT_EQ(b.width, c.width) << testing::PrintToString(c.lengths);
    if (b.result != table_complete && b.result != table_incomplete) continue;
    expect_every_code_found(b, c.lengths, 300, 0, 0);
    free_decode_table(b.table);
  }
  // A single symbol of length 1: its entry and one invalid entry.
  built one = build({1}, 7, 19);
  EXPECT_EQ(one.table[0].op, op_literal);
  EXPECT_EQ(one.table[0].value, 0);
  EXPECT_EQ(one.table[1].op, op_invalid);
  free_decode_table(one.table);
}

// Random complete and incomplete codes up to 15 bits over up to 288
// symbols, at every first-level width the decoder might ask for.
TEST(DecodeTable, RandomCodesDecode) {
  std::mt19937 random(12345);
  std::vector<uint16_t> bases(288), extras(288);
  for (int i = 0; i < 288; i++) {
    bases[i] = (uint16_t)(1000 + i);
    extras[i] = (uint16_t)(i % 14);
  }
  for (int round = 0; round < 400; round++) {
    unsigned count = 2 + random() % 287;
    // Split the code space at random to get a complete code, then drop a
    // few symbols now and then for an incomplete one.
    std::vector<uint16_t> lengths(count, 0);
    std::vector<unsigned> leaves = {0};  // depths of open leaves
    while (leaves.size() < count) {
      size_t pick = random() % leaves.size();
      if (leaves[pick] >= 15) continue;
      unsigned depth = ++leaves[pick];
      leaves.push_back(depth);
    }
    for (unsigned s = 0; s < count; s++) lengths[s] = (uint16_t)leaves[s];
    std::shuffle(lengths.begin(), lengths.end(), random);
    bool incomplete = round % 4 == 3;
    if (incomplete) lengths[random() % count] = 0;
    uint16_t width = (uint16_t)(1 + random() % 10);
    unsigned simple = random() % (count + 1);
    built b = build(lengths, width, (uint16_t)simple, bases.data(), extras.data());
    ASSERT_EQ(b.result, incomplete ? table_incomplete : table_complete) << "round " << round;
    expect_every_code_found(b, lengths, (uint16_t)simple, bases.data(), extras.data());
    free_decode_table(b.table);
  }
}

// Built in one pass into a block of its kind's largest size, as the decoder
// builds them: random complete literal/length codes (first levels of 9 and
// of 10 bits, as the DOS program builds them in its heap and outside its
// segment) and distance codes decode, and a code that outgrows the block
// gives 1 and no table.
TEST(DecodeTable, IntoTheLargestBlockOfItsKind) {
  std::mt19937 random(54321);
  for (int round = 0; round < 300; round++) {
    bool literal = round % 3 != 2;
    bool wide = round % 3 == 1;
    unsigned count = literal ? 257 + random() % 30 : 2 + random() % 29;
    std::vector<uint16_t> lengths(count, 0);
    std::vector<unsigned> leaves = {0};
    while (leaves.size() < count) {
      size_t pick = random() % leaves.size();
      if (leaves[pick] < 15) leaves.push_back(++leaves[pick]);
    }
    for (unsigned s = 0; s < count; s++) lengths[s] = (uint16_t)leaves[s];
    std::shuffle(lengths.begin(), lengths.end(), random);
    int width = wide ? (int)wide_literal_lookup_bits : literal ? (int)literal_lookup_bits : (int)distance_lookup_bits;
    int most = wide ? (int)wide_literal_table_entries : literal ? (int)literal_table_most : (int)distance_table_most;
    built b = {table_complete, 0, (uint16_t)width};
    b.result = build_decode_table(lengths.data(), (uint16_t)count, (uint16_t)count, 0, 0, &b.table, &b.width,
                                  (uint16_t)most);
    ASSERT_EQ(b.result, table_complete) << "round " << round;
    expect_every_code_found(b, lengths, (uint16_t)count, 0, 0);
    free_decode_table(b.table);
  }
  std::vector<uint16_t> two_long = {15, 15};  // the first level raised to 15 bits
  decode_entry* table = 0;
  uint16_t width = literal_lookup_bits;
  EXPECT_EQ(build_decode_table(two_long.data(), 2, 2, 0, 0, &table, &width, literal_table_most),
            table_incomplete);
  EXPECT_EQ(table, nullptr);
  // A one-symbol alphabet (a block's lone distance code) is taken as one
  // code of one bit; a longer one leaves its code space incomplete: bad
  // lengths, whatever the capacity, and nothing is allocated.
  std::vector<uint16_t> lone = {1};
  built b = {table_complete, 0, (uint16_t)distance_lookup_bits};
  b.result = build_decode_table(lone.data(), 1, 1, 0, 0, &b.table, &b.width, distance_table_most);
  ASSERT_EQ(b.result, table_complete);
  EXPECT_EQ(b.width, 1);
  expect_every_code_found(b, lone, 1, 0, 0);
  free_decode_table(b.table);
  for (uint16_t length : {2, 8, 10, 15}) {
    std::vector<uint16_t> long_lone = {length};
    decode_entry* none = 0;
    uint16_t bits = distance_lookup_bits;
    EXPECT_EQ(build_decode_table(long_lone.data(), 1, 1, 0, 0, &none, &bits, distance_table_most),
              table_unusable) << length;
    EXPECT_EQ(none, nullptr) << length;
  }
}

TEST(DecodeTable, OutOfMemory) {
  build_base_tables();
  testing::internal::CaptureStderr();
  allocation_budget = 0;
  built b = build(fixed_literal_lengths(), 7, 257, length_base, length_extra);
  built over = build({1, 1, 1}, 7, 3);  // found before anything is allocated
  allocation_budget = -1;
  EXPECT_EQ(b.result, table_no_memory);
  EXPECT_EQ(over.result, table_unusable);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n*** inflate out of memory *** ");
}

}  // namespace
