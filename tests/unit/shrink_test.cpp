// The packed format of the DOS program: the packing tool's coder and call
// filter, undone by its reference decoder (the unpacker's twin).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "../../tools/volpar-shrink/shrink.h"

using shrink::Bytes;

namespace {

void expect_round_trip(const Bytes& data, const char* what) {
  Bytes packed = shrink::compress(data);
  ASSERT_FALSE(packed.empty()) << what;
  Bytes back;
  ASSERT_TRUE(shrink::decompress(packed, back, data.size())) << what;
  EXPECT_EQ(back, data) << what;
  // One byte less of room is an error, never a short result.
  if (data.size() > 1) {
    EXPECT_FALSE(shrink::decompress(packed, back, data.size() - 1)) << what;
  }
  // A stream cut anywhere is an error, never a wrong result that passes.
  for (size_t cut = 0; cut < packed.size(); cut += 1 + packed.size() / 17) {
    Bytes part(packed.begin(), packed.begin() + cut);
    EXPECT_FALSE(shrink::decompress(part, back, data.size())) << what << " cut at " << cut;
  }
}

Bytes read_linked_image() {
  Bytes out;
  FILE* f = fopen(VOLPAR_BUILD_DIR "/volpar-linked.exe", "rb");
  if (!f) return out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back((uint8_t)c);
  fclose(f);
  size_t header = out.size() >= 10 ? (out[8] | out[9] << 8) * 16u : out.size();
  out.erase(out.begin(), out.begin() + std::min(header, out.size()));
  return out;
}

}  // namespace

TEST(Shrink, RoundTripsManyInputs) {
  std::mt19937 rng(7);
  auto random_bytes = [&](size_t n, int alphabet) {
    Bytes b(n);
    for (auto& x : b) x = (uint8_t)(rng() % alphabet);
    return b;
  };
  struct Case {
    const char* what;
    Bytes data;
  };
  std::vector<Case> cases = {
      {"one byte", Bytes{0x41}},
      {"two bytes", Bytes{0, 0}},
      {"a long run (lengths past 16 bits)", Bytes(70000, 0xAA)},
      {"random", random_bytes(20000, 256)},
      {"two letters", random_bytes(3000, 2)},
      {"short text", {'a', 'b', 'r', 'a', 'c', 'a', 'd', 'a', 'b', 'r', 'a'}},
  };
  // Phrases far apart (offsets of every size, the last offset used again).
  Bytes phrases;
  Bytes words[8];
  for (auto& w : words) w = random_bytes(3 + rng() % 20, 256);
  while (phrases.size() < 30000) {
    const Bytes& w = words[rng() % 8];
    phrases.insert(phrases.end(), w.begin(), w.end());
    if (rng() % 3 == 0) phrases.push_back((uint8_t)rng());
  }
  cases.push_back({"phrases", phrases});
  for (int k = 0; k < 40; k++) {
    Bytes mixed;
    size_t n = 1 + rng() % 3000;
    while (mixed.size() < n) {
      if (!mixed.empty() && rng() % 2) {
        size_t from = rng() % mixed.size(), len = 1 + rng() % 40;
        for (size_t j = 0; j < len; j++) mixed.push_back(mixed[from + j]);
      } else {
        mixed.push_back((uint8_t)rng());
      }
    }
    cases.push_back({"mixed", mixed});
  }
  for (const Case& c : cases) expect_round_trip(c.data, c.what);
}

TEST(Shrink, CallFilterRoundTrips) {
  struct Case {
    const char* what;
    Bytes data;
    bool ok;
  };
  const Case cases[] = {
      {"a call", {0x90, 0x66, 0xE8, 0x10, 0, 0, 0, 0xC3}, true},
      {"a backward call", {0x66, 0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, true},
      // The second pattern lies inside the first one's operand: skipped.
      {"a pattern in an operand", {0x66, 0xE8, 0x66, 0xE8, 1, 2, 0x66, 0xE8, 0, 0, 0, 0}, true},
      {"66 66 E8", {0x66, 0x66, 0xE8, 1, 2, 3, 4, 0}, true},
      // A call right after one whose operand ends in 66: the filter turns
      // that 66 into 67, yet both sides must take the second E8 as a call.
      {"a call after an operand ending in 66", {0x66, 0xE8, 0xFF, 0xFF, 0xFF, 0x66, 0xE8, 1, 2, 3, 4}, true},
      {"a call cut by the end", {0x66, 0xE8, 1, 2, 3}, false},
      {"66 last", {1, 2, 0x66}, true},
  };
  for (const Case& c : cases) {
    Bytes b = c.data;
    ASSERT_EQ(shrink::filter_calls(b, 0x100), c.ok) << c.what;
    if (!c.ok) continue;
    if (c.data.size() >= 6 && c.data[0] == 0x66) {
      EXPECT_NE(b, c.data) << c.what;
    }
    ASSERT_TRUE(shrink::unfilter_calls(b, 0x100)) << c.what;
    EXPECT_EQ(b, c.data) << c.what;
  }
  // The target of a call made absolute: 0x100 + 1 + 6 + 0x10.
  Bytes b = cases[0].data;
  shrink::filter_calls(b, 0x100);
  EXPECT_EQ(b[3] | b[4] << 8 | b[5] << 16 | b[6] << 24, 0x117);
  b = cases[4].data;
  shrink::filter_calls(b, 0x100);
  EXPECT_EQ(b[5], 0x67);
  EXPECT_EQ(b[7] | b[8] << 8 | b[9] << 16 | (uint32_t)b[10] << 24, 0x04030201u + 0x100 + 11);
}

TEST(Shrink, LinkedDosImageRoundTrips) {
  Bytes image = read_linked_image();
  if (image.empty()) GTEST_SKIP() << "no DOS build here";
  Bytes filtered = image;
  ASSERT_TRUE(shrink::filter_calls(filtered, 0x100));
  Bytes packed = shrink::compress(filtered), back;
  ASSERT_TRUE(shrink::decompress(packed, back, image.size()));
  ASSERT_TRUE(shrink::unfilter_calls(back, 0x100));
  EXPECT_EQ(back, image);
  EXPECT_LT(packed.size(), image.size());
}
