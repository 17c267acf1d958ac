// volpar-pack's deflate compressor (RFC 1951), written for the tightest
// output at a bounded cost, in integer arithmetic only: the same input gives
// the same bytes on every system and with every compiler.
//
// The input is cut into segments of deflate_segment_size bytes, each
// compressed on its own with the 32 KB before it as history, so memory stays
// bounded and the output follows from the bytes alone. Per segment:
//  1. a binary-tree match finder lists, at every position, the nearest
//     distance for each longer match length (deep inside a match of the
//     longest length, more than that length before its end, a position is
//     only offered the longest length at that match's distance);
//  2. a shortest-path parse of the whole segment, under costs from the
//     statistics of a greedy parse, gives symbols whose statistics choose the
//     block boundaries: a split is kept where the two halves cost less than
//     the whole; each block is parsed once under its own statistics and the
//     boundaries are chosen again from those items;
//  3. each block is parsed again and again under the code of its own last
//     parse, and written as dynamic, fixed or stored, whichever is shortest,
//     with length-limited codes and the shortest header found.
#include "deflate.h"

#include "common/deflate_tables.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && !defined(VOLPAR_DEFLATE_SCALAR)
#include <emmintrin.h>
#define VOLPAR_DEFLATE_SSE2 1
#endif

#include "deflate_codes.h"

namespace {

const size_t window_size = 32768;
const unsigned min_match = 3, max_match = 258;
const unsigned search_depth = 32;         // tree nodes visited per position
const unsigned text_search_depth = 300;   // the same in a segment of text
const unsigned max_matches_kept = 64;      // per position
const unsigned segment_passes = 1;         // parses of the whole segment
const unsigned block_passes = 4;           // parses of each block, at most
const unsigned binary_block_passes = 2;    // the same in a segment that is not mostly text
const unsigned pass_gain_share = 1000;     // a pass that gains less than this share of the block ends them
const size_t fixed_parse_limit = 16384;    // blocks up to this long also get a parse for the fixed code
const size_t open_parse_limit = 65536;     // outside text, the longest block tried in the last segment's code
const unsigned hash4_bits = 17;
const unsigned hash3_bits = 20;
const unsigned cost_unit = 16;             // costs in sixteenths of a bit
const unsigned split_units = 2048;         // block boundaries are chosen among this many places
const unsigned split_step = 8;             // of which every this many are estimated first
const uint32_t impossible_cost = 128 * cost_unit;  // of a symbol without a code, when one is needed

// ---- The symbols of RFC 1951 3.2.5 -------------------------------------------

// The bases and extra bits of the length and distance codes, from the
// format's one table (src/common/deflate_tables.h).
const uint16_t* const length_base = deflate_length_base;
const uint8_t* const length_extra = deflate_length_extra;
const uint16_t* const distance_base = deflate_distance_base;
const uint8_t* const distance_extra = deflate_distance_extra;

uint8_t length_symbol[max_match + 1];  // length -> 0..28
uint8_t distance_symbol_low[512];      // distance - 1 < 256 -> symbol; else (distance - 1) >> 7
uint16_t log2_fraction[1024];          // log2(1 + k / 1024) in 4096ths

void fill_tables() {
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
  // log2 by squaring: each squaring of x in [1, 2) doubles the logarithm,
  // and a result of 2 or more gives the next bit.
  for (unsigned k = 0; k < 1024; k++) {
    uint64_t x = uint64_t(1024 + k) << 20;  // 1.k in 2^-30 units
    unsigned y = 0;
    for (unsigned bit = 12; bit-- > 0;) {
      x = (x * x) >> 30;
      if (x >= uint64_t(2) << 30) x >>= 1, y |= 1u << bit;
    }
    log2_fraction[k] = uint16_t(y);
  }
}

inline unsigned distance_symbol(unsigned d) {
  return d <= 256 ? distance_symbol_low[d - 1] : distance_symbol_low[256 + ((d - 1) >> 7)];
}

// log2(x) in 4096ths of a bit, for x >= 1.
inline uint32_t log2_scaled(uint32_t x) {
  unsigned e = 31 - unsigned(__builtin_clz(x));
  unsigned m = e >= 10 ? (x >> (e - 10)) & 1023 : (x << (10 - e)) & 1023;
  return e * 4096 + log2_fraction[m];
}

// How many bytes, up to limit, a and b have in common: eight at a time while
// they last (the targets are little-endian, so the lowest set bit of the
// difference marks the first byte that differs).
inline unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned limit) {
  unsigned l = 0;
  for (; l + 8 <= limit; l += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + l, 8);
    std::memcpy(&y, b + l, 8);
    if (x != y) return l + unsigned(__builtin_ctzll(x ^ y)) / 8;
  }
  while (l < limit && a[l] == b[l]) l++;
  return l;
}

// The match finder's hashes of the 3 and 4 bytes at s.
inline uint32_t hash3_of(const uint8_t* s) {
  return (uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16) * 0x9E3779B1u >> (32 - hash3_bits);
}
inline uint32_t hash4_of(const uint8_t* s) {
  uint32_t word;
  std::memcpy(&word, s, 4);
  return word * 0x9E3779B1u >> (32 - hash4_bits);
}

// An item of a parse: length | distance << 9; length 1 is a literal (its
// byte is the input's at that place).
inline uint32_t make_item(unsigned length, unsigned distance) { return length | distance << 9; }
inline unsigned item_length(uint32_t item) { return item & 511; }
inline unsigned item_distance(uint32_t item) { return item >> 9; }

struct Counts {
  uint32_t litlen[litlen_symbols];
  uint32_t distance[distance_symbols];
  void clear() {
    std::memset(this, 0, sizeof *this);
    litlen[256] = 1;
  }
};

// Bits of each choice in cost_units.
struct Costs {
  uint32_t literal[256];
  uint32_t length[max_match + 4];  // symbol and extra bits; 3 more for the parse's last group of 4
  uint32_t distance[30];           // symbol and extra bits
};

// Costs from statistics: each symbol -log2 of its share (a symbol not seen
// counts as seen once).
void set_costs_from_counts(const Counts& c, Costs& k) {
  uint64_t total = 0, total_d = 0;
  for (unsigned s = 0; s < litlen_symbols; s++) total += c.litlen[s];
  for (unsigned s = 0; s < distance_symbols; s++) total_d += c.distance[s];
  uint32_t lt = log2_scaled(uint32_t(std::min<uint64_t>(total, UINT32_MAX)));
  uint32_t ld = log2_scaled(uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(total_d, UINT32_MAX))));
  auto bits = [](uint32_t log_total, uint32_t count) {
    uint32_t l = log2_scaled(std::max<uint32_t>(count, 1));
    uint32_t b = log_total > l ? log_total - l : 0;
    return std::max<uint32_t>(b >> 8, cost_unit / 8);
  };
  uint32_t litlen_bits[litlen_symbols], distance_bits[distance_symbols];
  for (unsigned s = 0; s < litlen_symbols; s++) litlen_bits[s] = bits(lt, c.litlen[s]);
  for (unsigned s = 0; s < distance_symbols; s++) distance_bits[s] = bits(ld, c.distance[s]);
  for (unsigned i = 0; i < 256; i++) k.literal[i] = litlen_bits[i];
  for (unsigned l = min_match; l <= max_match; l++)
    k.length[l] = litlen_bits[257 + length_symbol[l]] + length_extra[length_symbol[l]] * cost_unit;
  std::fill(k.length + max_match + 1, k.length + max_match + 4, 0);
  for (unsigned s = 0; s < 30; s++) k.distance[s] = distance_bits[s] + distance_extra[s] * cost_unit;
}

// A symbol without a code costs missing (in cost_units).
void set_costs_from_lengths(const uint8_t* litlen, const uint8_t* distance, Costs& k, uint32_t missing = 16 * cost_unit) {
  auto bits = [&](uint8_t l) { return l ? uint32_t(l) * cost_unit : missing; };
  for (unsigned i = 0; i < 256; i++) k.literal[i] = bits(litlen[i]);
  for (unsigned l = min_match; l <= max_match; l++)
    k.length[l] = bits(litlen[257 + length_symbol[l]]) + length_extra[length_symbol[l]] * cost_unit;
  std::fill(k.length + max_match + 1, k.length + max_match + 4, 0);
  for (unsigned s = 0; s < 30; s++) k.distance[s] = bits(distance[s]) + distance_extra[s] * cost_unit;
}

uint8_t fixed_litlen[288], fixed_distance[30];

void fill_fixed_code() {
  for (unsigned i = 0; i < 288; i++) fixed_litlen[i] = deflate_fixed_literal_length(i);
  for (unsigned i = 0; i < 30; i++) fixed_distance[i] = 5;
}

// A dynamic block's codes for its counts, and its whole size in bits.
struct DynamicCode {
  uint8_t litlen[288];  // 286 and 287 never used
  uint8_t distance[distance_symbols];
  BlockHeader header;
  uint64_t bits;
};

uint64_t extra_bits(const Counts& c) {
  uint64_t bits = 0;
  for (unsigned s = 0; s < 29; s++) bits += uint64_t(c.litlen[257 + s]) * length_extra[s];
  for (unsigned s = 0; s < 30; s++) bits += uint64_t(c.distance[s]) * distance_extra[s];
  return bits;
}

// Counts evened out for a shorter header: stretches of neighbouring symbols
// whose counts are near one another take their mean, so that their codes
// get equal lengths, which the header codes as runs. Runs already long
// enough to code well are left alone; a used symbol keeps a count.
void even_counts(const uint32_t* counts, unsigned n, uint32_t* out) {
  std::copy(counts, counts + n, out);
  while (n > 0 && counts[n - 1] == 0) n--;
  std::vector<bool> kept(n, false);
  for (unsigned i = 0; i < n;) {
    unsigned run = 1;
    while (i + run < n && counts[i + run] == counts[i]) run++;
    if ((counts[i] == 0 && run >= 5) || run >= 7)
      for (unsigned j = i; j < i + run; j++) kept[j] = true;
    i += run;
  }
  unsigned from = 0;
  uint64_t sum = 0;
  uint32_t level = n ? counts[0] : 0;
  auto close_stretch = [&](unsigned to) {
    unsigned len = to - from;
    if (len >= 4 || (len >= 3 && sum == 0)) {
      uint32_t mean = uint32_t((sum + len / 2) / len);
      if (sum && mean == 0) mean = 1;
      for (unsigned j = from; j < to; j++) out[j] = mean;
    }
  };
  for (unsigned i = 0; i <= n; i++) {
    bool breaks = i == n || kept[i] || (counts[i] > level ? counts[i] - level : level - counts[i]) >= 4 * (level / 16 + 1);
    if (breaks) {
      close_stretch(i);
      from = i;
      sum = 0;
      if (i < n) {
        uint64_t look = 0;
        unsigned m = 0;
        for (unsigned j = i; j < n && j < i + 4; j++) look += counts[j], m++;
        level = uint32_t((look + m / 2) / m);
      }
    }
    if (i < n) sum += counts[i];
    if (i < n && kept[i]) from = i + 1, sum = 0;
  }
}

uint64_t dynamic_total(const Counts& c, const uint8_t* litlen, const uint8_t* distance, uint32_t header_bits) {
  uint64_t bits = 3 + header_bits + extra_bits(c);
  for (unsigned s = 0; s < litlen_symbols; s++) bits += uint64_t(c.litlen[s]) * litlen[s];
  for (unsigned s = 0; s < distance_symbols; s++) bits += uint64_t(c.distance[s]) * distance[s];
  return bits;
}

// The optimal codes for the counts, or where evened is set the smaller of
// those and the codes for the evened counts, header included.
void make_dynamic_code(const Counts& c, DynamicCode& d, bool evened = true) {
  build_code_lengths(c.litlen, litlen_symbols, 15, d.litlen);
  d.litlen[286] = d.litlen[287] = 0;
  build_code_lengths(c.distance, distance_symbols, 15, d.distance);
  plan_header(d.litlen, d.distance, d.header);
  d.bits = dynamic_total(c, d.litlen, d.distance, d.header.bits);
  if (!evened) return;
  uint32_t even_litlen[litlen_symbols], even_distance[distance_symbols];
  even_counts(c.litlen, litlen_symbols, even_litlen);
  even_counts(c.distance, distance_symbols, even_distance);
  uint8_t litlen[288] = {}, distance[distance_symbols];
  build_code_lengths(even_litlen, litlen_symbols, 15, litlen);
  build_code_lengths(even_distance, distance_symbols, 15, distance);
  BlockHeader header;
  plan_header(litlen, distance, header);
  uint64_t bits = dynamic_total(c, litlen, distance, header.bits);
  if (bits < d.bits) {
    std::copy(litlen, litlen + 288, d.litlen);
    std::copy(distance, distance + distance_symbols, d.distance);
    d.header = std::move(header);
    d.bits = bits;
  }
}

uint64_t fixed_bits(const Counts& c) {
  uint64_t bits = 3 + extra_bits(c);
  for (unsigned s = 0; s < litlen_symbols; s++) bits += uint64_t(c.litlen[s]) * fixed_litlen[s];
  for (unsigned s = 0; s < distance_symbols; s++) bits += uint64_t(c.distance[s]) * 5;
  return bits;
}

}  // namespace

struct DeflateStream::State {
  DeflateSink sink;
  bool finished = false;

  // The input: history (up to window_size bytes already compressed), then
  // the segment being gathered.
  Bytes buffer;
  size_t history = 0, filled = 0;

  // The output's bits not yet whole bytes, and the bytes not yet sunk.
  uint64_t bit_buffer = 0;
  unsigned bit_count = 0;
  Bytes out;

  // Match finder: the binary trees' children by buffer position, the trees'
  // roots by hash of 4 bytes, the latest position by hash of 3 bytes.
  std::vector<int32_t> left, right, head4, head3;
  // Matches of segment position i: matches[match_begin[i] .. match_begin[i + 1]).
  std::vector<uint32_t> match_begin, matches;

  // Parse: per segment position the cost to the range's end and the choice.
  std::vector<uint32_t> cost, choice;
  std::vector<uint32_t> items, block_items, best_items;

  // The block that ended the last segment, still open: the next segment's
  // first stretch may go on in its code rather than pay for a new header.
  bool block_open = false;
  bool segment_is_text = false;  // mostly text: set by find_matches
  uint8_t open_litlen[288], open_distance[30];

  // Block splitting: cumulative counts at each unit's start.
  std::vector<uint32_t> unit_counts;
  std::vector<size_t> unit_position;

  explicit State(DeflateSink s) : sink(std::move(s)) {}

  void put_bits(uint32_t value, unsigned n) {
    bit_buffer |= uint64_t(value) << bit_count;
    bit_count += n;
    while (bit_count >= 8) {
      out.push_back(uint8_t(bit_buffer));
      bit_buffer >>= 8;
      bit_count -= 8;
    }
  }
  void align_bits() {
    if (bit_count) put_bits(0, 8 - bit_count);
  }
  void flush_out() {
    if (!out.empty()) sink(out.data(), out.size());
    out.clear();
  }

  void find_matches(size_t start, size_t end);
  void parse(size_t start, size_t a, size_t b, const Costs& k);
  void collect(size_t start, size_t a, size_t b, std::vector<uint32_t>& list, Counts& c) const;
  void count(size_t a, const std::vector<uint32_t>& list, Counts& c) const;
  unsigned count_item(size_t i, uint32_t item, Counts& c) const;
  void take_block_items(const std::vector<uint32_t>& from, size_t& next, size_t& at, size_t end);
  void greedy_counts(size_t start, size_t end, Counts& c) const;
  void choose_blocks(size_t start, size_t end, std::vector<size_t>& bounds);
  void compress_block(size_t start, size_t a, size_t b, bool last, bool ends_segment);
  void write_items(size_t a, const std::vector<uint32_t>& list, const uint8_t* litlen, const uint8_t* distance);
  void end_open_block();
  void write_stored(size_t a, size_t b, bool last);
  void compress_segment(bool last);
};

// ---- Matches ---------------------------------------------------------------------

// Every position of the buffer up to end goes into the trees; those from
// start on get their matches listed. Each tree holds the positions of one
// hash, ordered as the strings that start there, the newest at the root, so
// a search walks down from the newest, narrowing on the lengths matched on
// either side, and leaves the new position at the root.
void DeflateStream::State::find_matches(size_t start, size_t end) {
  const uint8_t* data = buffer.data();
  left.resize(buffer.size());
  right.resize(buffer.size());
  head4.assign(size_t(1) << hash4_bits, -1);
  head3.assign(size_t(1) << hash3_bits, -1);
  match_begin.assign(end - start + 1, 0);
  matches.clear();
  // Text repeats itself in long, near-identical lines, where a deeper
  // search finds longer and nearer matches, and more parses pay; in other
  // data they cost more time than they gain. Bytes outside text are the
  // control codes other than zero and white space, and those above ASCII.
  // The deeper search is for a segment with at most one such byte in 8,
  // the parses for one with at most one in 4: text with compressed files
  // or pictures among it still gains from them.
  size_t binary = 0;
  for (size_t p = start; p < end; p++) {
    uint8_t b = data[p];
    binary += (b >= 1 && b < 9) || (b >= 14 && b < 32) || b >= 127;
  }
  segment_is_text = binary * 4 <= end - start;
  unsigned depth_limit = binary * 8 <= end - start ? text_search_depth : search_depth;
  // Positions before skip_to are inside a longest match at skip_distance,
  // found at skip_from, that goes on for at least the longest length from
  // each of them: they are inserted, and offered only that length (after a
  // marker item of distance 0 giving the shortest length offered), so the
  // parse can step through. In a run of one byte only every longest
  // length from skip_from is: the run is all the same wherever it starts.
  size_t skip_to = 0;
  size_t run_end = 0;  // where the run of bytes equal to the one before p ends
  unsigned skip_distance = 0;
  size_t skip_from = 0;
  bool skip_in_run = false;
  for (size_t p = 0; p < end; p++) {
    bool listing = p >= start && p >= skip_to;
    if (p >= start) match_begin[p - start] = uint32_t(matches.size());
    if (p >= start && p < skip_to && (!skip_in_run || (p - skip_from) % max_match == 0)) {
      matches.push_back(make_item(max_match, 0));
      matches.push_back(make_item(max_match, skip_distance));
    }
    unsigned max_len = unsigned(std::min<size_t>(max_match, end - p));
    if (max_len < min_match) continue;
    const uint8_t* s = data + p;
    // The next position's tree roots are fetched while this one searches.
    if (p + 5 <= end) {
      __builtin_prefetch(&head3[hash3_of(s + 1)], 1);
      __builtin_prefetch(&head4[hash4_of(s + 1)], 1);
    }
    // Inside a long run of one byte the search is known before it starts:
    // the position before matches for the longest length, so the new node
    // takes over its children (as the search below would find).
    if (p > 0 && max_len == max_match && data[p - 1] == s[0]) {
      if (run_end <= p) {
        run_end = p;
        while (run_end < end && data[run_end] == s[0]) run_end++;
      }
      uint32_t h3 = hash3_of(s), h4 = hash4_of(s);
      if (run_end - p >= max_match && head3[h3] == int32_t(p - 1) && head4[h4] == int32_t(p - 1)) {
        head3[h3] = head4[h4] = int32_t(p);
        left[p] = left[p - 1];
        right[p] = right[p - 1];
        if (listing) {
          matches.push_back(make_item(3, 1));
          matches.push_back(make_item(max_match, 1));
          skip_to = run_end - max_match + 1;
          skip_distance = 1;
          skip_from = p;
          skip_in_run = true;
        }
        continue;
      }
    }
    unsigned best = min_match - 1;
    size_t first = matches.size();
    auto keep = [&](unsigned length, size_t from) {
      if (matches.size() - first == max_matches_kept) matches.pop_back();
      matches.push_back(make_item(length, unsigned(p - from)));
    };
    uint32_t h3 = hash3_of(s);
    int32_t c3 = head3[h3];
    head3[h3] = int32_t(p);
    if (listing && c3 >= 0 && p - size_t(c3) <= window_size && std::memcmp(data + c3, s, 3) == 0) {
      best = 3;
      keep(3, size_t(c3));
    }
    if (max_len < 4) continue;
    uint32_t h4 = hash4_of(s);
    int32_t node = head4[h4];
    head4[h4] = int32_t(p);
    int32_t* pending_lt = &left[p];
    int32_t* pending_gt = &right[p];
    unsigned lt_len = 0, gt_len = 0, len = 0;
    for (unsigned depth = depth_limit;; depth--) {
      if (node < 0 || p - size_t(node) > window_size || depth == 0) {
        *pending_lt = *pending_gt = -1;
        break;
      }
      const uint8_t* m = data + node;
      if (m[len] == s[len]) {
        len += 1 + common_length(m + len + 1, s + len + 1, max_len - len - 1);
        if (listing && len > best) {
          best = len;
          keep(len, size_t(node));
        }
        if (len >= max_len) {
          *pending_lt = left[node];
          *pending_gt = right[node];
          break;
        }
      }
      if (m[len] < s[len]) {
        *pending_lt = node;
        pending_lt = &right[node];
        node = *pending_lt;
        lt_len = len;
      } else {
        *pending_gt = node;
        pending_gt = &left[node];
        node = *pending_gt;
        gt_len = len;
      }
      len = std::min(lt_len, gt_len);
    }
    if (listing && best == max_len && max_len == max_match) {
      // Positions from which the match still has the longest length are
      // passed over; the last max_match positions before its end are
      // searched, as a match starting there may reach farther.
      const uint8_t* m = s - item_distance(matches.back());
      skip_to = p + 1 + common_length(m + max_match, s + max_match, unsigned(end - p - max_match));
      skip_distance = item_distance(matches.back());
      skip_from = p;
      skip_in_run = false;
    }
  }
  match_begin[end - start] = uint32_t(matches.size());
}

// ---- Parses ----------------------------------------------------------------------

#ifdef VOLPAR_DEFLATE_SSE2
namespace {
// The lesser of each lane, as signed numbers.
inline __m128i min_epi32(__m128i a, __m128i b) {
  __m128i b_less = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(b_less, b), _mm_andnot_si128(b_less, a));
}
}  // namespace
#endif

// The cheapest items for buffer positions a..b under the costs, no match
// reaching past b: cost[i] is the cheapest way from i to b. Of equal costs
// the literal is taken, then the shortest match.
void DeflateStream::State::parse(size_t start, size_t a, size_t b, const Costs& k) {
  const uint8_t* data = buffer.data() + start;  // all indexed from the segment's start
  uint32_t* c = cost.data();
  uint32_t* pick = choice.data();
  const uint32_t* begin = match_begin.data();
  size_t from = a - start, to = b - start;
  c[to] = 0;
#ifdef VOLPAR_DEFLATE_SSE2
  // Four lengths at a time. Costs are compared as signed numbers with the
  // top bit flipped (added into the distance's cost), which orders them as
  // unsigned; each lane keeps its cheapest length, the shortest on a tie.
  // No sum wraps: a segment's cost stays below 2^20 bytes at 2^11 units.
  const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u)), four = _mm_set1_epi32(4);
  const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
#endif
  for (size_t i = to; i-- > from;) {
    uint32_t best = c[i + 1] + k.literal[data[i]];
    uint32_t item = make_item(1, 0);
    uint32_t mb = begin[i], me = begin[i + 1];
    if (mb != me) {
      unsigned limit = unsigned(std::min<size_t>(max_match, to - i));
      unsigned len = min_match;
      if (item_distance(matches[mb]) == 0) len = std::max(min_match, std::min(item_length(matches[mb++]), limit));
      const uint32_t* after = c + i;
#ifdef VOLPAR_DEFLATE_SSE2
      __m128i lane_cost = _mm_set1_epi32(INT32_MAX), lane_length = _mm_setzero_si128();
      __m128i lengths = _mm_add_epi32(_mm_set1_epi32(int32_t(len)), steps);
      for (uint32_t m = mb; m < me && len <= limit; m++) {
        unsigned top = std::min(item_length(matches[m]), limit);
        uint32_t base = k.distance[distance_symbol(item_distance(matches[m]))];
        if (base >= best) {  // no length at this distance can be cheaper than the literal
          lengths = _mm_add_epi32(lengths, _mm_set1_epi32(int32_t(top + 1 - len)));
          len = top + 1;
          continue;
        }
        const __m128i base_flipped = _mm_add_epi32(_mm_set1_epi32(int32_t(base)), flip);
        const __m128i last = _mm_set1_epi32(int32_t(top));
        for (; len <= top; len += 4) {
          __m128i here = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k.length + len)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(after + len)));
          here = _mm_add_epi32(here, base_flipped);
          __m128i cheaper = _mm_andnot_si128(_mm_cmpgt_epi32(lengths, last), _mm_cmpgt_epi32(lane_cost, here));
          lane_cost = _mm_or_si128(_mm_and_si128(cheaper, here), _mm_andnot_si128(cheaper, lane_cost));
          lane_length = _mm_or_si128(_mm_and_si128(cheaper, lengths), _mm_andnot_si128(cheaper, lane_length));
          lengths = _mm_add_epi32(lengths, four);
        }
        // The group may have run past top: the next distance starts there.
        lengths = _mm_sub_epi32(lengths, _mm_set1_epi32(int32_t(len - top - 1)));
        len = top + 1;
      }
      // The cheapest lane, and of those as cheap the shortest length (a
      // lane without a length has the greatest cost, never reached).
      __m128i least = lane_cost;
      least = min_epi32(least, _mm_shuffle_epi32(least, 0x4E));
      least = min_epi32(least, _mm_shuffle_epi32(least, 0xB1));
      __m128i tied = _mm_cmpeq_epi32(lane_cost, least);
      __m128i shortest = _mm_or_si128(_mm_and_si128(tied, lane_length), _mm_andnot_si128(tied, _mm_set1_epi32(INT32_MAX)));
      shortest = min_epi32(shortest, _mm_shuffle_epi32(shortest, 0x4E));
      shortest = min_epi32(shortest, _mm_shuffle_epi32(shortest, 0xB1));
      uint32_t cheapest = uint32_t(_mm_cvtsi128_si32(least)) ^ 0x80000000u;
      unsigned chosen = unsigned(_mm_cvtsi128_si32(shortest));
      if (cheapest < best) {
        uint32_t m = mb;
        while (item_length(matches[m]) < chosen) m++;
        best = cheapest;
        item = make_item(chosen, item_distance(matches[m]));
      }
#else
      for (uint32_t m = mb; m < me && len <= limit; m++) {
        unsigned distance = item_distance(matches[m]);
        unsigned top = std::min(item_length(matches[m]), limit);
        uint32_t base = k.distance[distance_symbol(distance)];
        if (base >= best) {  // no length at this distance can be cheaper
          len = top + 1;
          continue;
        }
        uint32_t bound = best - base;
        for (; len <= top; len++) {
          uint32_t here = k.length[len] + after[len];
          if (here < bound) bound = here, item = make_item(len, distance);
        }
        best = bound + base;
      }
#endif
    }
    c[i] = best;
    pick[i] = item;
  }
}

// The parse's items for a..b and their statistics.
void DeflateStream::State::collect(size_t start, size_t a, size_t b, std::vector<uint32_t>& list, Counts& c) const {
  list.clear();
  c.clear();
  for (size_t i = a; i < b;) {
    uint32_t item = choice[i - start];
    list.push_back(item);
    i += count_item(i, item, c);
  }
}

// The items of from, starting at item next (at position at), up to
// position end, into block_items; next and at move on past them.
void DeflateStream::State::take_block_items(const std::vector<uint32_t>& from, size_t& next, size_t& at,
                                            size_t end) {
  block_items.clear();
  while (at < end && next < from.size()) {
    block_items.push_back(from[next]);
    at += item_length(from[next++]);
  }
}

void DeflateStream::State::count(size_t a, const std::vector<uint32_t>& list, Counts& c) const {
  c.clear();
  size_t i = a;
  for (uint32_t item : list) i += count_item(i, item, c);
}

// Counts the symbols of one item at position i; returns its length.
unsigned DeflateStream::State::count_item(size_t i, uint32_t item, Counts& c) const {
  unsigned len = item_length(item);
  if (len == 1) {
    c.litlen[buffer[i]]++;
  } else {
    c.litlen[257 + length_symbol[len]]++;
    c.distance[distance_symbol(item_distance(item))]++;
  }
  return len;
}

// Statistics of taking the longest match wherever there is one, for the
// first parse's costs; a 3-byte match only within 512 bytes, as a farther
// one's distance extra bits make it dearer than its three literals.
void DeflateStream::State::greedy_counts(size_t start, size_t end, Counts& c) const {
  c.clear();
  for (size_t i = start; i < end;) {
    uint32_t mb = match_begin[i - start], me = match_begin[i - start + 1];
    unsigned len = mb != me ? item_length(matches[me - 1]) : 1;
    if (len == min_match && item_distance(matches[me - 1]) > 512) len = 1;
    if (len == 1) {
      c.litlen[buffer[i]]++;
    } else {
      c.litlen[257 + length_symbol[len]]++;
      c.distance[distance_symbol(item_distance(matches[me - 1]))]++;
    }
    i += len;
  }
}

// ---- Block boundaries -------------------------------------------------------------

namespace {

const unsigned count_width = litlen_symbols + distance_symbols;

// The estimated size in 4096ths of a bit of a block with the counts between
// two units: the entropy of each code, the extra bits, and a header of
// about 4 bits a used symbol.
uint64_t estimate_bits(const uint32_t* from, const uint32_t* to) {
  uint32_t c[count_width];
  uint64_t total = 1, total_d = 0, used = 0, extra = 0;
  for (unsigned s = 0; s < count_width; s++) c[s] = to[s] - from[s];
  for (unsigned s = 0; s < litlen_symbols; s++) total += c[s];
  for (unsigned s = 0; s < distance_symbols; s++) total_d += c[litlen_symbols + s];
  for (unsigned s = 0; s < 29; s++) extra += uint64_t(c[257 + s]) * length_extra[s];
  for (unsigned s = 0; s < 30; s++) extra += uint64_t(c[litlen_symbols + s]) * distance_extra[s];
  uint64_t bits = 0;
  uint32_t lt = log2_scaled(uint32_t(total)), ld = total_d ? log2_scaled(uint32_t(total_d)) : 0;
  bits += lt;  // the end-of-block symbol
  for (unsigned s = 0; s < litlen_symbols; s++)
    if (c[s]) bits += uint64_t(c[s]) * (lt - log2_scaled(c[s])), used++;
  for (unsigned s = 0; s < distance_symbols; s++) {
    uint32_t n = c[litlen_symbols + s];
    if (n) bits += uint64_t(n) * (ld - log2_scaled(n)), used++;
  }
  return bits + (extra + 60 + 4 * used) * 4096;
}

void counts_between(const uint32_t* from, const uint32_t* to, Counts& c) {
  for (unsigned s = 0; s < litlen_symbols; s++) c.litlen[s] = to[s] - from[s];
  for (unsigned s = 0; s < distance_symbols; s++) c.distance[s] = to[litlen_symbols + s] - from[litlen_symbols + s];
  c.litlen[256] = 1;
}

uint64_t dynamic_bits(const uint32_t* from, const uint32_t* to) {
  Counts c;
  counts_between(from, to, c);
  DynamicCode d;
  make_dynamic_code(c, d, false);
  return d.bits;
}

}  // namespace

// Block boundaries for the segment from the items of its parse: the items
// are grouped in units, and a range of units is split in two at the unit
// border with the smallest estimate, as long as the two halves' real codes
// are smaller than the whole's.
void DeflateStream::State::choose_blocks(size_t start, size_t end, std::vector<size_t>& bounds) {
  size_t unit = std::max<size_t>(64, (items.size() + split_units - 1) / split_units);
  size_t units = (items.size() + unit - 1) / unit;
  unit_counts.assign((units + 1) * count_width, 0);
  unit_position.assign(units + 1, end);
  uint32_t running[count_width] = {0};
  size_t i = start;
  for (size_t k = 0; k < items.size(); k++) {
    if (k % unit == 0) {
      std::memcpy(&unit_counts[k / unit * count_width], running, sizeof running);
      unit_position[k / unit] = i;
    }
    unsigned len = item_length(items[k]);
    if (len == 1) {
      running[buffer[i]]++;
    } else {
      running[257 + length_symbol[len]]++;
      running[litlen_symbols + distance_symbol(item_distance(items[k]))]++;
    }
    i += len;
  }
  std::memcpy(&unit_counts[units * count_width], running, sizeof running);
  auto at = [&](size_t u) { return &unit_counts[u * count_width]; };
  std::vector<size_t> cuts = {0, units};
  struct Range {
    size_t a, b;
    uint64_t bits;  // of its dynamic block
  };
  std::vector<Range> todo = {{0, units, dynamic_bits(at(0), at(units))}};
  while (!todo.empty()) {
    size_t a = todo.back().a, b = todo.back().b;
    uint64_t whole = todo.back().bits;
    todo.pop_back();
    if (b - a < 2) continue;
    size_t best_m = 0;
    uint64_t best = UINT64_MAX;
    // Every split_step-th border first, then those around the best one.
    auto consider = [&](size_t m) {
      uint64_t e = estimate_bits(at(a), at(m)) + estimate_bits(at(m), at(b));
      if (e < best) best = e, best_m = m;
    };
    for (size_t m = a + 1; m < b; m += split_step) consider(m);
    size_t centre = best_m;
    for (size_t m = std::max(a + 1, centre + 1 - std::min<size_t>(centre, split_step - 1)); m < std::min(b, centre + split_step); m++)
      if (m != centre) consider(m);
    uint64_t left = dynamic_bits(at(a), at(best_m)), right = dynamic_bits(at(best_m), at(b));
    if (left + right >= whole) continue;
    cuts.push_back(best_m);
    todo.push_back({a, best_m, left});
    todo.push_back({best_m, b, right});
  }
  std::sort(cuts.begin(), cuts.end());
  bounds.clear();
  for (size_t u : cuts) bounds.push_back(unit_position[u]);
}

// ---- Output ----------------------------------------------------------------------

void DeflateStream::State::write_items(size_t a, const std::vector<uint32_t>& list, const uint8_t* litlen,
                                        const uint8_t* distance) {
  uint16_t lc[288], dc[30];
  // All 288 lengths: the fixed code's for 286 and 287 shift its 9-bit codes.
  build_codes(litlen, 288, lc);
  build_codes(distance, distance_symbols, dc);
  size_t i = a;
  for (uint32_t item : list) {
    unsigned len = item_length(item);
    if (len == 1) {
      put_bits(lc[buffer[i]], litlen[buffer[i]]);
    } else {
      unsigned ls = length_symbol[len], d = item_distance(item), ds = distance_symbol(d);
      put_bits(lc[257 + ls], litlen[257 + ls]);
      put_bits(len - length_base[ls], length_extra[ls]);
      put_bits(dc[ds], distance[ds]);
      put_bits(d - distance_base[ds], distance_extra[ds]);
    }
    i += len;
  }
}

void DeflateStream::State::end_open_block() {
  uint16_t lc[288];
  build_codes(open_litlen, 288, lc);
  put_bits(lc[256], open_litlen[256]);
  block_open = false;
}

// Stored blocks of at most 65535 bytes for a..b, at least one.
void DeflateStream::State::write_stored(size_t a, size_t b, bool last) {
  do {
    size_t n = std::min<size_t>(b - a, 65535);
    put_bits(last && a + n == b, 1);
    put_bits(0, 2);
    align_bits();
    put_bits(uint32_t(n), 16);
    put_bits(uint32_t(n) ^ 0xFFFF, 16);
    out.insert(out.end(), buffer.begin() + long(a), buffer.begin() + long(a + n));
    a += n;
  } while (a < b);
}

// The block for buffer positions a..b; the last one of a segment that is
// not the input's last stays open.
void DeflateStream::State::compress_block(size_t start, size_t a, size_t b, bool last, bool ends_segment) {
  // Passes of the parse: the first under the statistics of the segment
  // parse's items here, each later one under the code lengths of the one
  // before; the best one is kept.
  Counts c;
  count(a, block_items, c);
  Costs k;
  set_costs_from_counts(c, k);
  DynamicCode best, trial;
  best.bits = UINT64_MAX;
  unsigned passes = segment_is_text ? block_passes : binary_block_passes;
  for (unsigned pass = 0; pass < passes; pass++) {
    parse(start, a, b, k);
    collect(start, a, b, items, c);
    make_dynamic_code(c, trial);
    if (trial.bits >= best.bits) break;
    bool small_gain = best.bits != UINT64_MAX && (best.bits - trial.bits) * pass_gain_share < trial.bits;
    best = trial;
    best_items.swap(items);
    if (small_gain) break;
    // The next pass under this pass's own code, the lengths it would be
    // written with (a symbol it left out costs the longest length).
    set_costs_from_lengths(trial.litlen, trial.distance, k, 15 * cost_unit);
  }
  // The fixed code: for the best items, and for short blocks where it
  // comes near the dynamic code a parse of its own.
  count(a, best_items, c);
  uint64_t fixed = fixed_bits(c);
  bool fixed_parse = false;
  if (b - a <= fixed_parse_limit && fixed - fixed / 8 < best.bits) {
    set_costs_from_lengths(fixed_litlen, fixed_distance, k);
    parse(start, a, b, k);
    collect(start, a, b, items, c);
    uint64_t f = fixed_bits(c);
    if (f < fixed) fixed = f, fixed_parse = true;
  }
  uint64_t stored = 0;
  unsigned phase = bit_count;
  size_t at = a;
  do {
    size_t n = std::min<size_t>(b - at, 65535);
    stored += 3 + (8 - (phase + 3) % 8) % 8 + 32 + 8 * n;
    phase = 0;
    at += n;
  } while (at < b);
  uint64_t smallest = std::min(stored, std::min(fixed, best.bits));
  bool keep_open = ends_segment && !last;
  if (block_open) {
    // Going on in the open block's code: every symbol used needs a code
    // there; on the input's last block an empty final block follows.
    // Outside text a long block is not tried: it hardly ever wins there.
    if (segment_is_text || b - a <= open_parse_limit) {
      set_costs_from_lengths(open_litlen, open_distance, k, impossible_cost);
      parse(start, a, b, k);
      collect(start, a, b, block_items, c);
      uint64_t bits = extra_bits(c) + (last ? 10 : 0);
      bool usable = true;
      for (unsigned s = 0; s < litlen_symbols; s++) {
        if (c.litlen[s] && !open_litlen[s]) usable = false;
        bits += uint64_t(c.litlen[s]) * open_litlen[s];
      }
      for (unsigned s = 0; s < distance_symbols; s++) {
        if (c.distance[s] && !open_distance[s]) usable = false;
        bits += uint64_t(c.distance[s]) * open_distance[s];
      }
      bits -= open_litlen[256];  // counted among the symbols, paid either way
      if (usable && bits < smallest) {
        write_items(a, block_items, open_litlen, open_distance);
        if (!keep_open) {
          end_open_block();
          if (last) put_bits(1, 1), put_bits(1, 2), put_bits(0, 7);
        }
        return;
      }
    }
    end_open_block();
  }
  if (stored < best.bits && stored < fixed) {
    write_stored(a, b, last);
    return;
  } else if (fixed <= best.bits) {
    put_bits(last, 1);
    put_bits(1, 2);
    write_items(a, fixed_parse ? items : best_items, fixed_litlen, fixed_distance);
    std::copy(fixed_litlen, fixed_litlen + 288, open_litlen);
    std::copy(fixed_distance, fixed_distance + 30, open_distance);
  } else {
    const BlockHeader& h = best.header;
    put_bits(last, 1);
    put_bits(2, 2);
    put_bits(h.hlit - 257, 5);
    put_bits(h.hdist - 1, 5);
    put_bits(h.hclen - 4, 4);
    for (unsigned s = 0; s < h.hclen; s++) put_bits(h.code_length_lengths[code_length_send_order[s]], 3);
    uint16_t cl_codes[code_length_symbols];
    build_codes(h.code_length_lengths, code_length_symbols, cl_codes);
    static const uint8_t extra_of[3] = {2, 3, 7};
    for (size_t s = 0; s < h.symbols.size(); s++) {
      unsigned sym = h.symbols[s];
      put_bits(cl_codes[sym], h.code_length_lengths[sym]);
      if (sym >= 16) put_bits(h.extras[s], extra_of[sym - 16]);
    }
    write_items(a, best_items, best.litlen, best.distance);
    std::copy(best.litlen, best.litlen + 288, open_litlen);
    std::copy(best.distance, best.distance + distance_symbols, open_distance);
  }
  block_open = true;
  if (!keep_open) end_open_block();
}

void DeflateStream::State::compress_segment(bool last) {
  size_t start = history, end = filled;
  if (start == end) {  // an empty input: one empty fixed block
    put_bits(last, 1);
    put_bits(1, 2);
    put_bits(0, 7);
    return;
  }
  cost.resize(end - start + 4);  // 3 more read (and ignored) by the parse's last group of 4
  choice.resize(end - start + 1);
  find_matches(start, end);
  Counts c;
  greedy_counts(start, end, c);
  Costs k;
  for (unsigned pass = 0; pass < segment_passes; pass++) {
    set_costs_from_counts(c, k);
    parse(start, start, end, k);
    collect(start, start, end, items, c);
  }
  std::vector<size_t> bounds;
  choose_blocks(start, end, bounds);
  // In text, each block parsed once under its own statistics, and the
  // boundaries chosen again from those items, which tell the blocks apart
  // better than the segment's parse under one set of costs (elsewhere the
  // gain is too small for the time).
  std::vector<uint32_t> segment_items, block_parse_items;
  size_t k_item = 0, at = start;
  if (segment_is_text) {
    segment_items.swap(items);
    for (size_t j = 0; j + 1 < bounds.size(); j++) {
      size_t a = bounds[j], b = bounds[j + 1];
      take_block_items(segment_items, k_item, at, b);
      count(a, block_items, c);
      set_costs_from_counts(c, k);
      parse(start, a, b, k);
      collect(start, a, b, block_items, c);
      block_parse_items.insert(block_parse_items.end(), block_items.begin(), block_items.end());
    }
    items.swap(block_parse_items);
    choose_blocks(start, end, bounds);
  }
  // Those items for each block, as its first costs.
  segment_items.swap(items);
  k_item = 0, at = start;
  for (size_t j = 0; j + 1 < bounds.size(); j++) {
    size_t a = bounds[j], b = bounds[j + 1];
    take_block_items(segment_items, k_item, at, b);
    compress_block(start, a, b, last && j + 2 == bounds.size(), j + 2 == bounds.size());
  }
}

// ---- The stream ------------------------------------------------------------------

DeflateStream::DeflateStream(DeflateSink sink) : state_(new State(std::move(sink))) {
  fill_tables();
  fill_fixed_code();
}
DeflateStream::~DeflateStream() = default;

void DeflateStream::write(const uint8_t* data, size_t size) {
  State& s = *state_;
  while (size) {
    if (s.buffer.empty()) s.buffer.resize(window_size + deflate_segment_size);
    if (s.filled == s.history + deflate_segment_size) {
      // A full segment with more input after it: not the last.
      s.compress_segment(false);
      s.flush_out();
      size_t keep = std::min(window_size, s.filled);
      std::memmove(s.buffer.data(), s.buffer.data() + s.filled - keep, keep);
      s.history = s.filled = keep;
    }
    size_t n = std::min(size, s.history + deflate_segment_size - s.filled);
    std::memcpy(s.buffer.data() + s.filled, data, n);
    s.filled += n;
    data += n;
    size -= n;
  }
}

void DeflateStream::finish() {
  State& s = *state_;
  if (s.finished) return;
  s.finished = true;
  s.compress_segment(true);
  s.align_bits();
  s.flush_out();
}

Bytes deflate_compress(const Bytes& input) {
  Bytes out;
  DeflateStream stream([&](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
  stream.write(input.data(), input.size());
  stream.finish();
  return out;
}
