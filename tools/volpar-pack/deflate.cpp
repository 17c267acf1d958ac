// volpar-pack's deflate compressor (RFC 1951), written for the tightest
// output rather than for speed, in integer arithmetic only: the same input
// gives the same bytes on every system and with every compiler.
//
// The input is cut into blocks of block_size bytes. For each block a hash-
// chain match finder lists, at every position, the nearest distance for
// each match length; then a shortest-path parse picks literals and matches
// by their cost in bits under the block's own Huffman codes, found by
// iterating: parse, count the symbols, build the codes, parse again. Each
// block is written as dynamic, fixed or stored, whichever is shortest.
#include "deflate.h"

#include <algorithm>
#include <cstring>

namespace {

const size_t window_size = 32768;
const size_t min_match = 3, max_match = 258;
const size_t block_size = 65535;   // input bytes per block
const unsigned max_chain = 1024;   // chain steps per position
const unsigned parse_passes = 4;   // parses per block: the first with estimated costs
const unsigned hash_bits = 16;

// ---- The symbols of RFC 1951 3.2.5 -------------------------------------------

const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code length code's lengths are sent.
const uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint8_t length_symbol[max_match + 1];  // length -> 0..28
uint8_t distance_symbol_low[512];      // distance - 1 < 256 -> symbol; else (distance - 1) >> 7

void fill_symbol_tables() {
  if (length_symbol[max_match] != 0) return;
  for (unsigned s = 0; s < 29; s++)
    for (unsigned l = length_base[s]; l < length_base[s] + (1u << length_extra[s]) && l <= max_match; l++)
      length_symbol[l] = uint8_t(s);
  length_symbol[max_match] = 28;
  for (unsigned s = 0; s < 30; s++)
    for (unsigned d = distance_base[s]; d < distance_base[s] + (1u << distance_extra[s]); d++) {
      if (d <= 256) distance_symbol_low[d - 1] = uint8_t(s);
      else distance_symbol_low[256 + ((d - 1) >> 7)] = uint8_t(s);
    }
}

unsigned distance_symbol(unsigned d) {
  return d <= 256 ? distance_symbol_low[d - 1] : distance_symbol_low[256 + ((d - 1) >> 7)];
}

// ---- Huffman codes -------------------------------------------------------------

// Code lengths for the counts, none longer than limit; a symbol of count 0
// gets no code. At least two symbols get codes, as decoders expect of a
// complete code (zlib does the same).
void build_lengths(std::vector<uint32_t> counts, unsigned limit, std::vector<uint8_t>& lengths) {
  size_t n = counts.size();
  lengths.assign(n, 0);
  unsigned used = 0;
  for (size_t i = 0; i < n; i++) used += counts[i] != 0;
  for (size_t i = 0; used < 2 && i < n; i++)
    if (counts[i] == 0) counts[i] = 1, used++;
  for (;;) {
    // Nodes: leaves 0..n-1, internal nodes after them; ties broken by
    // index so the result is the same everywhere.
    std::vector<uint64_t> weight;
    std::vector<int32_t> parent;
    std::vector<std::pair<uint64_t, uint32_t>> queue;  // (weight, node), a min-heap
    for (size_t i = 0; i < n; i++)
      if (counts[i]) {
        queue.push_back({counts[i], uint32_t(weight.size())});
        weight.push_back(counts[i]);
        parent.push_back(-1);
      }
    std::vector<size_t> leaf_symbol;
    for (size_t i = 0; i < n; i++)
      if (counts[i]) leaf_symbol.push_back(i);
    auto greater = [](const std::pair<uint64_t, uint32_t>& a, const std::pair<uint64_t, uint32_t>& b) {
      return a > b;
    };
    std::make_heap(queue.begin(), queue.end(), greater);
    while (queue.size() > 1) {
      std::pop_heap(queue.begin(), queue.end(), greater);
      auto a = queue.back();
      queue.pop_back();
      std::pop_heap(queue.begin(), queue.end(), greater);
      auto b = queue.back();
      queue.pop_back();
      uint32_t node = uint32_t(weight.size());
      weight.push_back(a.first + b.first);
      parent.push_back(-1);
      parent[a.second] = int32_t(node);
      parent[b.second] = int32_t(node);
      queue.push_back({a.first + b.first, node});
      std::push_heap(queue.begin(), queue.end(), greater);
    }
    unsigned deepest = 0;
    std::vector<uint8_t> depth(weight.size(), 0);
    for (size_t node = weight.size() - 1; node-- > 0;) {  // parents come after children
      depth[node] = uint8_t(depth[size_t(parent[node])] + 1);
    }
    for (size_t leaf = 0; leaf < leaf_symbol.size(); leaf++) {
      lengths[leaf_symbol[leaf]] = depth[leaf];
      deepest = std::max<unsigned>(deepest, depth[leaf]);
    }
    if (deepest <= limit) return;
    // Too deep: flatten the counts and build again.
    for (uint32_t& c : counts)
      if (c) c = (c >> 1) | 1;
  }
}

// Canonical codes of the lengths, bit-reversed for LSB-first output.
void build_codes(const std::vector<uint8_t>& lengths, std::vector<uint16_t>& codes) {
  unsigned count[16] = {0}, next[16] = {0};
  for (uint8_t l : lengths) count[l]++;
  count[0] = 0;
  for (unsigned bits = 1, code = 0; bits < 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  codes.assign(lengths.size(), 0);
  for (size_t i = 0; i < lengths.size(); i++) {
    unsigned l = lengths[i];
    if (!l) continue;
    unsigned c = next[l]++, r = 0;
    for (unsigned b = 0; b < l; b++) r |= ((c >> b) & 1) << (l - 1 - b);
    codes[i] = uint16_t(r);
  }
}

// ---- Output bits ---------------------------------------------------------------

struct BitWriter {
  Bytes& out;
  uint64_t bits = 0;
  unsigned count = 0;
  explicit BitWriter(Bytes& o) : out(o) {}
  void put(uint32_t value, unsigned n) {
    bits |= uint64_t(value) << count;
    count += n;
    while (count >= 8) {
      out.push_back(uint8_t(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  void align() {
    if (count) put(0, 8 - count);
  }
};

// ---- One block -----------------------------------------------------------------

struct Symbol {
  uint16_t length;    // 0: a literal
  uint16_t distance;  // or the literal's byte
};

struct Codes {
  std::vector<uint8_t> litlen, dist;  // lengths
};

void fixed_codes(Codes& c) {
  c.litlen.assign(288, 8);
  for (unsigned i = 144; i < 256; i++) c.litlen[i] = 9;
  for (unsigned i = 256; i < 280; i++) c.litlen[i] = 7;
  c.dist.assign(30, 5);
}

struct Header {
  unsigned hlit, hdist, hclen;
  std::vector<uint8_t> runs;    // code length symbols 0..18
  std::vector<uint8_t> extras;  // the repeat count's extra value for 16, 17, 18
  std::vector<uint8_t> cl_lengths;
};

// The run-length coding of the two codes' lengths, and its own code.
Header make_header(const Codes& c) {
  Header h;
  h.hlit = 286;
  while (h.hlit > 257 && c.litlen[h.hlit - 1] == 0) h.hlit--;
  h.hdist = 30;
  while (h.hdist > 1 && c.dist[h.hdist - 1] == 0) h.hdist--;
  std::vector<uint8_t> all(c.litlen.begin(), c.litlen.begin() + h.hlit);
  all.insert(all.end(), c.dist.begin(), c.dist.begin() + h.hdist);
  for (size_t i = 0; i < all.size();) {
    uint8_t l = all[i];
    size_t run = 1;
    while (i + run < all.size() && all[i + run] == l) run++;
    size_t left = run;
    if (l == 0) {
      while (left >= 11) {
        size_t k = std::min<size_t>(left, 138);
        h.runs.push_back(18), h.extras.push_back(uint8_t(k - 11)), left -= k;
      }
      if (left >= 3) h.runs.push_back(17), h.extras.push_back(uint8_t(left - 3)), left = 0;
    } else {
      h.runs.push_back(l), h.extras.push_back(0), left--;
      while (left >= 3) {
        size_t k = std::min<size_t>(left, 6);
        h.runs.push_back(16), h.extras.push_back(uint8_t(k - 3)), left -= k;
      }
    }
    while (left--) h.runs.push_back(l), h.extras.push_back(0);
    i += run;
  }
  std::vector<uint32_t> counts(19, 0);
  for (uint8_t r : h.runs) counts[r]++;
  build_lengths(counts, 7, h.cl_lengths);
  h.hclen = 19;
  while (h.hclen > 4 && h.cl_lengths[code_length_order[h.hclen - 1]] == 0) h.hclen--;
  return h;
}

uint64_t header_bits(const Header& h) {
  uint64_t bits = 5 + 5 + 4 + 3 * h.hclen;
  for (uint8_t r : h.runs) bits += h.cl_lengths[r] + (r == 16 ? 2 : r == 17 ? 3 : r == 18 ? 7 : 0);
  return bits;
}

uint64_t data_bits(const std::vector<Symbol>& symbols, const Codes& c) {
  uint64_t bits = c.litlen[256];
  for (const Symbol& s : symbols) {
    if (!s.length) {
      bits += c.litlen[s.distance];
    } else {
      unsigned ls = length_symbol[s.length], ds = distance_symbol(s.distance);
      bits += c.litlen[257 + ls] + length_extra[ls] + c.dist[ds] + distance_extra[ds];
    }
  }
  return bits;
}

void write_symbols(BitWriter& w, const std::vector<Symbol>& symbols, const Codes& c) {
  std::vector<uint16_t> lc, dc;
  build_codes(c.litlen, lc);
  build_codes(c.dist, dc);
  for (const Symbol& s : symbols) {
    if (!s.length) {
      w.put(lc[s.distance], c.litlen[s.distance]);
      continue;
    }
    unsigned ls = length_symbol[s.length], ds = distance_symbol(s.distance);
    w.put(lc[257 + ls], c.litlen[257 + ls]);
    w.put(s.length - length_base[ls], length_extra[ls]);
    w.put(dc[ds], c.dist[ds]);
    w.put(s.distance - distance_base[ds], distance_extra[ds]);
  }
  w.put(lc[256], c.litlen[256]);
}

void count_symbols(const std::vector<Symbol>& symbols, std::vector<uint32_t>& lit, std::vector<uint32_t>& dist) {
  lit.assign(286, 0);
  dist.assign(30, 0);
  lit[256] = 1;
  for (const Symbol& s : symbols) {
    if (!s.length) {
      lit[s.distance]++;
    } else {
      lit[257 + length_symbol[s.length]]++;
      dist[distance_symbol(s.distance)]++;
    }
  }
}

// ---- Matches and the parse -------------------------------------------------------

// How many bytes, up to limit, a and b have in common: eight at a time while
// they last (x86-64 and the other targets are little-endian, so the lowest
// set bit of the difference marks the first byte that differs).
size_t common_length(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t l = 0;
  for (; l + 8 <= limit; l += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + l, 8);
    std::memcpy(&y, b + l, 8);
    if (x != y) return l + size_t(__builtin_ctzll(x ^ y)) / 8;
  }
  while (l < limit && a[l] == b[l]) l++;
  return l;
}

struct Matcher {
  const uint8_t* data;
  size_t size;
  std::vector<int32_t> head, prev;  // positions; prev indexed modulo the window
  size_t inserted = 0;              // positions below this are in the chains

  Matcher(const uint8_t* d, size_t n) : data(d), size(n), head(size_t(1) << hash_bits, -1), prev(window_size, -1) {}

  uint32_t hash(size_t p) const {
    uint32_t v = uint32_t(data[p]) << 16 | uint32_t(data[p + 1]) << 8 | data[p + 2];
    return (v * 2654435761u) >> (32 - hash_bits);
  }
  void insert_up_to(size_t end) {
    for (; inserted < end; inserted++) {
      if (inserted + min_match > size) continue;
      uint32_t h = hash(inserted);
      prev[inserted % window_size] = head[h];
      head[h] = int32_t(inserted);
    }
  }
  // For position p (limit: the longest match allowed), the pairs (longest
  // length, nearest distance giving it) for increasing lengths.
  void find(size_t p, size_t limit, std::vector<std::pair<uint16_t, uint16_t>>& found) {
    found.clear();
    insert_up_to(p);
    if (limit < min_match || p + min_match > size) return;
    size_t best = min_match - 1;
    int32_t candidate = head[hash(p)];
    for (unsigned steps = 0; candidate >= 0 && steps < max_chain; steps++) {
      size_t c = size_t(candidate);
      if (p - c > window_size) break;
      if (data[c + best] == data[p + best] && data[c] == data[p]) {
        size_t l = common_length(data + c, data + p, limit);
        if (l > best) {
          best = l;
          found.push_back({uint16_t(l), uint16_t(p - c)});
          if (l >= limit) break;
        }
      }
      int32_t next = prev[c % window_size];
      if (next >= candidate) break;  // the slot was reused: the chain ends
      candidate = next;
    }
  }
};

struct Costs {
  uint32_t literal[256];
  uint32_t length[max_match + 1];  // symbol and extra bits of each length
  uint32_t distance[30];           // symbol and extra bits of each distance symbol
};

// Bits of each symbol under the codes; a symbol without a code costs as much
// as a long code would.
void make_costs(const Codes& c, Costs& k) {
  auto bits = [](uint8_t l) { return l ? uint32_t(l) : 15u; };
  for (unsigned i = 0; i < 256; i++) k.literal[i] = bits(c.litlen[i]);
  for (unsigned l = min_match; l <= max_match; l++)
    k.length[l] = bits(c.litlen[257 + length_symbol[l]]) + length_extra[length_symbol[l]];
  for (unsigned s = 0; s < 30; s++) k.distance[s] = bits(c.dist[s]) + distance_extra[s];
}

}  // namespace

Bytes deflate_compress(const Bytes& input) {
  fill_symbol_tables();
  Bytes out;
  BitWriter w(out);
  Matcher matcher(input.data(), input.size());
  std::vector<std::pair<uint16_t, uint16_t>> found;
  std::vector<uint32_t> match_start;                  // per position: first pair in matches
  std::vector<std::pair<uint16_t, uint16_t>> matches;
  Codes fixed;
  fixed_codes(fixed);
  size_t start = 0;
  do {
    size_t end = std::min(input.size(), start + block_size);
    size_t n = end - start;
    // Matches at every position, found once. Within a match of the longest
    // length the positions are passed over, as no parse gains from them.
    match_start.assign(n + 1, 0);
    matches.clear();
    for (size_t i = 0; i < n; i++) {
      match_start[i] = uint32_t(matches.size());
      matcher.find(start + i, std::min(max_match, n - i), found);
      matches.insert(matches.end(), found.begin(), found.end());
      if (!found.empty() && found.back().first == max_match) {
        for (size_t j = i + 1; j < i + max_match && j < n; j++) match_start[j] = uint32_t(matches.size());
        i += max_match - 1;
      }
    }
    match_start[n] = uint32_t(matches.size());
    // Passes of the shortest-path parse, each under the codes of the last.
    Codes codes = fixed;
    std::vector<Symbol> symbols, best_symbols;
    Codes best_codes;
    uint64_t best_bits = UINT64_MAX;
    std::vector<uint64_t> cost(n + 1);
    std::vector<Symbol> step(n + 1);
    for (unsigned pass = 0; pass < parse_passes; pass++) {
      Costs k;
      make_costs(codes, k);
      std::fill(cost.begin(), cost.end(), UINT64_MAX);
      cost[0] = 0;
      for (size_t i = 0; i < n; i++) {
        uint64_t here = cost[i];
        uint64_t lit = here + k.literal[input[start + i]];
        if (lit < cost[i + 1]) cost[i + 1] = lit, step[i + 1] = Symbol{0, input[start + i]};
        size_t length = min_match;
        for (uint32_t m = match_start[i]; m < match_start[i + 1]; m++) {
          unsigned distance = matches[m].second;
          uint64_t base = here + k.distance[distance_symbol(distance)];
          for (; length <= matches[m].first; length++) {
            uint64_t c = base + k.length[length];
            if (c < cost[i + length]) cost[i + length] = c, step[i + length] = Symbol{uint16_t(length), uint16_t(distance)};
          }
        }
      }
      symbols.clear();
      for (size_t i = n; i > 0;) {
        const Symbol& s = step[i];
        symbols.push_back(s);
        i -= s.length ? s.length : 1;
      }
      std::reverse(symbols.begin(), symbols.end());
      std::vector<uint32_t> lit, dist;
      count_symbols(symbols, lit, dist);
      build_lengths(lit, 15, codes.litlen);
      build_lengths(dist, 15, codes.dist);
      uint64_t bits = header_bits(make_header(codes)) + data_bits(symbols, codes);
      if (bits < best_bits) best_bits = bits, best_symbols = symbols, best_codes = codes;
    }
    // The shortest of the three block types.
    bool last = end == input.size();
    uint64_t fixed_bits = data_bits(best_symbols, fixed);
    uint64_t stored_bits = ((w.count + 3 + 7) / 8 * 8 - w.count - 3) + 32 + 8 * uint64_t(n);
    if (stored_bits < best_bits && stored_bits < fixed_bits) {
      w.put(last, 1);
      w.put(0, 2);
      w.align();
      w.put(uint32_t(n), 16);
      w.put(uint32_t(n) ^ 0xFFFF, 16);
      out.insert(out.end(), input.begin() + long(start), input.begin() + long(end));
    } else if (fixed_bits <= best_bits) {
      w.put(last, 1);
      w.put(1, 2);
      write_symbols(w, best_symbols, fixed);
    } else {
      Header h = make_header(best_codes);
      w.put(last, 1);
      w.put(2, 2);
      w.put(h.hlit - 257, 5);
      w.put(h.hdist - 1, 5);
      w.put(h.hclen - 4, 4);
      for (unsigned i = 0; i < h.hclen; i++) w.put(h.cl_lengths[code_length_order[i]], 3);
      std::vector<uint16_t> cl_codes;
      build_codes(h.cl_lengths, cl_codes);
      for (size_t i = 0; i < h.runs.size(); i++) {
        uint8_t r = h.runs[i];
        w.put(cl_codes[r], h.cl_lengths[r]);
        if (r == 16) w.put(h.extras[i], 2);
        else if (r == 17) w.put(h.extras[i], 3);
        else if (r == 18) w.put(h.extras[i], 7);
      }
      write_symbols(w, best_symbols, best_codes);
    }
    start = end;
  } while (start < input.size());
  w.align();
  return out;
}

// For now the stream collects its input and compresses it whole at the end.
struct DeflateStream::State {
  DeflateSink sink;
  Bytes input;
};

DeflateStream::DeflateStream(DeflateSink sink) : state_(new State{std::move(sink), {}}) {}
DeflateStream::~DeflateStream() = default;

void DeflateStream::write(const uint8_t* data, size_t size) {
  state_->input.insert(state_->input.end(), data, data + size);
}

void DeflateStream::finish() {
  Bytes out = deflate_compress(state_->input);
  state_->input.clear();
  state_->sink(out.data(), out.size());
}
