// volpar-pack's deflate compressor: streams that the program's own decoder
// turns back into the input, whose every header is well formed (complete
// codes of at most 15 bits, a complete code length code of at most 7), and
// which are the same bytes however the input was cut into pieces.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/deflate_tables.h"
#include "deflate.h"
#include "deflate_codes.h"
#include "inflate_support.h"

namespace {

// ---- A reader of the stream's structure, independent of the compressor -------

struct Bits {
  const Bytes& in;
  size_t bit = 0;
  unsigned take(unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; i++, bit++) {
      if (bit / 8 >= in.size()) throw std::runtime_error("stream ends early");
      v |= unsigned(in[bit / 8] >> (bit % 8) & 1) << i;
    }
    return v;
  }
};

// A canonical code read bit by bit; lengths must form a complete code.
struct Code {
  std::vector<unsigned> count, first_symbol_index;
  std::vector<unsigned> symbols;
  explicit Code(const std::vector<unsigned>& lengths, unsigned limit) : count(16, 0) {
    for (unsigned l : lengths) {
      if (l > limit) throw std::runtime_error("length over the limit");
      count[l]++;
    }
    count[0] = 0;
    long left = 1;
    for (unsigned l = 1; l < 16; l++) left = left * 2 - long(count[l]);
    if (left != 0) throw std::runtime_error("code not complete");
    for (unsigned l = 1; l < 16; l++)
      for (unsigned s = 0; s < lengths.size(); s++)
        if (lengths[s] == l) symbols.push_back(s);
  }
  unsigned decode(Bits& b) const {
    unsigned code = 0, first = 0, index = 0;
    for (unsigned l = 1; l < 16; l++) {
      code |= b.take(1);
      if (code - first < count[l]) return symbols[index + code - first];
      index += count[l];
      first = (first + count[l]) << 1;
      code <<= 1;
    }
    throw std::runtime_error("bad code");
  }
};

struct Walk {
  Bytes output;
  unsigned blocks[3] = {0, 0, 0};  // stored, fixed, dynamic
};

// Decodes the stream, checking each dynamic header on the way.
Walk walk(const Bytes& in) {
  Walk w;
  Bits b{in};
  for (bool last = false; !last;) {
    last = b.take(1);
    unsigned type = b.take(2);
    if (type == 3) throw std::runtime_error("block type 3");
    w.blocks[type]++;
    if (type == 0) {
      b.bit = (b.bit + 7) / 8 * 8;
      unsigned n = b.take(16), check = b.take(16);
      if ((n ^ 0xFFFF) != check) throw std::runtime_error("stored length check");
      for (unsigned i = 0; i < n; i++) w.output.push_back(uint8_t(b.take(8)));
      continue;
    }
    std::vector<unsigned> lit(288, 0), dist(30, 0);
    if (type == 1) {
      for (unsigned i = 0; i < 288; i++) lit[i] = deflate_fixed_literal_length(i);
      dist.assign(32, deflate_fixed_distance_length);  // 30 and 31 complete the code, never used
    } else {
      unsigned hlit = b.take(5) + 257, hdist = b.take(5) + 1, hclen = b.take(4) + 4;
      if (hlit > 286 || hdist > 30) throw std::runtime_error("too many lengths");
      std::vector<unsigned> cl(19, 0);
      for (unsigned i = 0; i < hclen; i++) cl[code_length_send_order[i]] = b.take(3);
      Code cl_code(cl, 7);
      std::vector<unsigned> all;
      while (all.size() < hlit + hdist) {
        unsigned s = cl_code.decode(b);
        if (s < 16) {
          all.push_back(s);
          continue;
        }
        if (s == 16 && all.empty()) throw std::runtime_error("repeat with nothing before");
        unsigned previous = s == 16 ? all.back() : 0;
        unsigned n = s == 16 ? 3 + b.take(2) : s == 17 ? 3 + b.take(3) : 11 + b.take(7);
        if (all.size() + n > hlit + hdist) throw std::runtime_error("repeat past the end");
        all.insert(all.end(), n, previous);
      }
      lit.assign(all.begin(), all.begin() + hlit);
      dist.assign(all.begin() + hlit, all.end());
      if (lit[256] == 0) throw std::runtime_error("no end-of-block code");
    }
    Code lit_code(lit, 15), dist_code(dist, 15);
    for (;;) {
      unsigned s = lit_code.decode(b);
      if (s < 256) {
        w.output.push_back(uint8_t(s));
        continue;
      }
      if (s == 256) break;
      if (s > 285) throw std::runtime_error("length symbol over 285");
      unsigned len = deflate_length_base[s - 257] + b.take(deflate_length_extra[s - 257]);
      unsigned ds = dist_code.decode(b);
      if (ds >= deflate_distance_codes) throw std::runtime_error("distance symbol over 29");
      unsigned d = deflate_distance_base[ds] + b.take(deflate_distance_extra[ds]);
      if (d > w.output.size() || d > 32768) throw std::runtime_error("distance too far");
      for (unsigned i = 0; i < len; i++) w.output.push_back(w.output[w.output.size() - d]);
    }
  }
  if ((b.bit + 7) / 8 != in.size()) throw std::runtime_error("bytes after the final block");
  return w;
}

// ---- Inputs ---------------------------------------------------------------------

Bytes text_of(size_t size, unsigned seed) {
  std::mt19937 r(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 900; i++) {
    std::string w;
    for (unsigned n = 2 + r() % 8; n--;) w += "etaoinshrdlucmfwyp"[r() % 18];
    words.push_back(w);
  }
  Bytes out;
  while (out.size() < size) {
    const std::string& w = words[r() % words.size()];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(r() % 11 ? ' ' : '\n');
  }
  out.resize(size);
  return out;
}

Bytes random_of(size_t size, unsigned seed) {
  std::mt19937 r(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(r());
  return out;
}

// Runs of one byte of every length around the longest match, and between
// them a little text.
Bytes runs_of(unsigned seed) {
  std::mt19937 r(seed);
  Bytes out, words = text_of(40000, seed);
  for (unsigned n : {1u, 2u, 3u, 4u, 257u, 258u, 259u, 516u, 517u, 1000u, 40000u, 70000u}) {
    out.insert(out.end(), n, uint8_t(r()));
    out.insert(out.end(), words.begin() + r() % 30000, words.begin() + 30000 + r() % 10000);
  }
  return out;
}

// Byte k appears fib(k) times, shuffled: Huffman's code would be 24 bits deep.
Bytes skewed() {
  Bytes out;
  unsigned a = 1, b = 1;
  for (unsigned k = 0; k < 25; k++) {
    out.insert(out.end(), a, uint8_t('A' + k));
    unsigned c = a + b;
    a = b, b = c;
  }
  std::shuffle(out.begin(), out.end(), std::mt19937(3));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  const char* name;
  Bytes input;
};

const std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    const size_t segment = deflate_segment_size;
    return std::vector<Case>{
        {"empty", {}},
        {"one byte", {'a'}},
        {"zeros", Bytes(300000, 0)},
        {"random", random_of(200000, 1)},
        {"text", text_of(150000, 2)},
        {"runs", runs_of(3)},
        {"skewed", skewed()},
        // The farthest distance, and one byte past it.
        {"farthest", [] {
           Bytes n = random_of(32769, 4);
           return concat({n, Bytes(n.begin(), n.begin() + 300), Bytes(n.begin() + 1, n.end())});
         }()},
        // Around segment borders; repeats and runs across them.
        {"segment less one", text_of(segment - 1, 5)},
        {"one segment", text_of(segment, 6)},
        {"segment and one", text_of(segment + 1, 7)},
        {"zeros over segments", Bytes(2 * segment + 258, 0)},
        {"mixed over segments", concat({text_of(segment - 5000, 8), random_of(20000, 9), text_of(40000, 8),
                                         Bytes(segment, 'x'), random_of(3000, 10)})},
    };
  }();
  return all;
}

Bytes compress_in_pieces(const Bytes& input, const std::vector<size_t>& sizes) {
  Bytes out;
  DeflateStream stream([&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
  size_t at = 0;
  for (size_t k = 0; at < input.size(); k++) {
    size_t n = std::min(sizes[k % sizes.size()], input.size() - at);
    stream.write(input.data() + at, n);
    at += n;
  }
  stream.finish();
  return out;
}

TEST(PackDeflate, StreamsDecodeToTheInputWithWellFormedHeaders) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Bytes out = deflate_compress(c.input);
    Walk w;
    try {
      w = walk(out);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    EXPECT_TRUE(w.output == c.input);
    inflate_support::decoded d = inflate_support::decode(out);
    EXPECT_EQ(d.result, inflate_ok);
    EXPECT_TRUE(d.output == std::string(c.input.begin(), c.input.end()));
  }
}

TEST(PackDeflate, BlockTypesFollowTheData) {
  auto kinds = [](const Bytes& input) { return walk(deflate_compress(input)); };
  Walk random = kinds(random_of(200000, 1)), text = kinds(text_of(150000, 2)), tiny = kinds({'a'});
  EXPECT_GT(random.blocks[0], 0u);
  EXPECT_EQ(random.blocks[2], 0u);
  EXPECT_GT(text.blocks[2], 0u);
  EXPECT_EQ(tiny.blocks[1], 1u);
  // 300,000 zeros: about two bits for every 258 bytes.
  EXPECT_LT(deflate_compress(Bytes(300000, 0)).size(), 320u);
}

TEST(PackDeflate, OutputDoesNotDependOnThePieces) {
  std::mt19937 r(11);
  std::vector<size_t> uneven;
  for (int i = 0; i < 50; i++) uneven.push_back(1 + r() % 100000);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Bytes whole = deflate_compress(c.input);
    std::vector<std::vector<size_t>> splits = {{7}, {65539}, {deflate_segment_size}, uneven};
    if (c.input.size() <= 40000) splits.push_back({1});
    for (const auto& sizes : splits) EXPECT_TRUE(compress_in_pieces(c.input, sizes) == whole) << sizes[0];
  }
}

TEST(PackDeflate, CodeLengthsStayWithinTheirLimits) {
  // Fibonacci counts: an unlimited code would go as deep as the symbols.
  std::vector<uint32_t> counts;
  for (uint32_t a = 1, b = 1; counts.size() < 30; std::swap(a, b), b += a) counts.push_back(a);
  struct Limit {
    unsigned symbols, limit;
  };
  for (Limit l : {Limit{30, 15}, Limit{19, 7}, Limit{2, 1}}) {
    uint8_t lengths[30];
    build_code_lengths(counts.data(), l.symbols, l.limit, lengths);
    uint64_t kraft = 0;
    for (unsigned s = 0; s < l.symbols; s++) {
      EXPECT_GE(lengths[s], 1);
      EXPECT_LE(lengths[s], l.limit);
      kraft += uint64_t(1) << (15 - lengths[s]);
    }
    EXPECT_EQ(kraft, uint64_t(1) << 15) << l.symbols;
  }
  // One symbol or none still gives a complete code of two.
  uint32_t one[5] = {0, 0, 9, 0, 0};
  uint8_t lengths[5];
  build_code_lengths(one, 5, 15, lengths);
  EXPECT_EQ(lengths[0] + lengths[1] + lengths[2] + lengths[3] + lengths[4], 2);
  EXPECT_EQ(lengths[2], 1);
}

}  // namespace
