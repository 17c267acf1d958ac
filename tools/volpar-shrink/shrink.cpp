#include "shrink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace shrink {

namespace {

bool walk_calls(Bytes& image, uint16_t base, bool forward) {
  size_t n = image.size();
  if (n > 0 && image[n - 1] == 0x66) return false;  // the unpacker would look past the end
  for (size_t p = 0; p < n;) {
    if (image[p] != 0x66 || p + 1 >= n || image[p + 1] != 0xE8) {
      p++;
      continue;
    }
    if (p + 6 > n) return false;
    uint32_t v;
    memcpy(&v, &image[p + 2], 4);
    uint32_t next = (uint32_t)base + (uint32_t)p + 6;
    v = forward ? v + next : v - next;
    memcpy(&image[p + 2], &v, 4);
    p += 6;
  }
  return true;
}

// Where each adaptive bit's probability sits in the unpacker's table, in
// probabilities (4 bytes each there): the four kinds of number, 32 each
// (a pair a digit: go on, the digit), the two flags, the two byte trees
// (256 each, node 1 the root).
enum Context : uint32_t {
  run_number = 0,
  repeat_length = 32,
  offset_high = 64,
  new_length = 96,
  flag_after_literals = 128,
  flag_after_match = 129,
  literal_tree = 130,
  offset_low_tree = 386,
  context_count = 642
};

static_assert(context_count * 4 == probability_table_bytes, "the unpacker's table");

const uint32_t probability_half = 0x8000;
const int adapt_shift = 5;

// The probability of a 0, 16 bits, moved by 1/32 of the way towards what
// came.
void adapt(uint16_t& p, int bit) {
  if (bit)
    p = (uint16_t)(p - (p >> adapt_shift));
  else
    p = (uint16_t)(p + ((0x10000u - p) >> adapt_shift));
}

class RangeWriter {
 public:
  Bytes out;
  std::vector<uint32_t> counts[2];  // bits coded in each context, by bit
  RangeWriter() : probs_(context_count, probability_half) {
    counts[0].assign(context_count, 0);
    counts[1].assign(context_count, 0);
  }
  void put_bit(uint32_t context, int bit) {
    counts[bit][context]++;
    uint16_t& p = probs_[context];
    uint32_t bound = (range_ >> 16) * p;
    if (bit) {
      low_ += bound;
      range_ -= bound;
    } else {
      range_ = bound;
    }
    adapt(p, bit);
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shift_low();
    }
  }
  void put_number(uint32_t kind, uint32_t n) {
    int top = 31;
    while (!(n >> top)) top--;
    for (int i = top - 1, k = 0; i >= 0; i--, k++) {
      put_bit(kind + 2 * k, 0);
      put_bit(kind + 2 * k + 1, (n >> i) & 1);
    }
    put_bit(kind + 2 * (top), 1);
  }
  void put_byte(uint32_t tree, uint8_t v) {
    uint32_t node = 1;
    for (int i = 7; i >= 0; i--) {
      int bit = (v >> i) & 1;
      put_bit(tree + node, bit);
      node = node * 2 + bit;
    }
  }
  // The stream as the unpacker reads it: the coder's first two bytes are
  // always 0 (its window starts 2^24 wide) and are left out.
  Bytes finish() {
    for (int i = 0; i < 5; i++) shift_low();
    return Bytes(out.begin() + 2, out.end());
  }

 private:
  void shift_low() {
    if ((uint32_t)low_ < 0xFF000000u || (low_ >> 32) != 0) {
      uint8_t carry = (uint8_t)(low_ >> 32);
      uint8_t temp = cache_;
      do {
        out.push_back((uint8_t)(temp + carry));
        temp = 0xFF;
      } while (--pending_ != 0);
      cache_ = (uint8_t)(low_ >> 24);
    }
    pending_++;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }
  std::vector<uint16_t> probs_;
  uint64_t low_ = 0;
  uint32_t range_ = 1u << 24;
  uint8_t cache_ = 0;
  uint64_t pending_ = 1;
};

// What the parse takes each coded item to cost, in sixteenths of a bit:
// first one bit a bit (the plain codes' lengths), then the costs that the
// previous pass's bits measured in each context.
struct Costs {
  std::vector<uint32_t> number[4];  // by kind, for n < 65536
  uint32_t byte[2][256];            // literal, offset low
  uint32_t flag[2][2];              // after literals, after match; by bit

  explicit Costs(const std::vector<uint32_t>* counts) {
    std::vector<uint32_t> bits[2];
    for (int b = 0; b < 2; b++) {
      bits[b].assign(context_count, 16);
      if (!counts) continue;
      for (uint32_t k = 0; k < context_count; k++) {
        double c0 = counts[0][k] + 0.4, c1 = counts[1][k] + 0.4;
        bits[b][k] = (uint32_t)(16 * -std::log2((b ? c1 : c0) / (c0 + c1)) + 0.5);
      }
    }
    auto bit_cost = [&](uint32_t context, int bit) { return bits[bit][context]; };
    const uint32_t kinds[4] = {run_number, repeat_length, offset_high, new_length};
    for (int k = 0; k < 4; k++) {
      number[k].assign(65536, 0);
      for (uint32_t n = 1; n < 65536; n++) {
        int top = 31;
        while (!(n >> top)) top--;
        uint32_t c = bit_cost(kinds[k] + 2 * top, 1);
        for (int i = top - 1, j = 0; i >= 0; i--, j++)
          c += bit_cost(kinds[k] + 2 * j, 0) + bit_cost(kinds[k] + 2 * j + 1, (n >> i) & 1);
        number[k][n] = c;
      }
    }
    const uint32_t trees[2] = {literal_tree, offset_low_tree};
    for (int t = 0; t < 2; t++)
      for (uint32_t v = 0; v < 256; v++) {
        uint32_t c = 0, node = 1;
        for (int i = 7; i >= 0; i--) {
          int bit = (v >> i) & 1;
          c += bit_cost(trees[t] + node, bit);
          node = node * 2 + bit;
        }
        byte[t][v] = c;
      }
    for (int b = 0; b < 2; b++) {
      flag[0][b] = bit_cost(flag_after_literals, b);
      flag[1][b] = bit_cost(flag_after_match, b);
    }
  }
  uint32_t run(uint32_t n) const { return number[0][n]; }
  uint32_t repeat(uint32_t n) const { return number[1][n]; }
};

enum Kind : uint8_t { after_start, after_literal, after_match };

struct State {
  uint32_t cost;
  uint32_t offset;     // last match offset, 0 = none yet
  uint32_t run;        // length of the literal run ending here
  Kind kind;
  int from_pos, from_index;
  uint32_t step;       // 0: one literal, else a match of this length
  bool new_offset;
};

const size_t beam = 128;
const size_t max_farther = 256;
const uint32_t max_chain = 8192;
const uint32_t long_match = 96;     // past this, only the longest length is tried
const uint32_t max_length = 0xFFFF;  // a count in CX

struct Parser {
  const Bytes& d;
  std::vector<std::vector<State>> at;
  Parser(const Bytes& data) : d(data), at(data.size() + 1) {}

  void offer(size_t pos, const State& s) {
    std::vector<State>& v = at[pos];
    for (State& o : v)
      if (o.kind == s.kind && o.offset == s.offset) {
        if (s.cost < o.cost) o = s;
        return;
      }
    if (v.size() < beam) {
      v.push_back(s);
      return;
    }
    auto worst = std::max_element(v.begin(), v.end(),
                                  [](const State& a, const State& b) { return a.cost < b.cost; });
    if (s.cost < worst->cost) *worst = s;
  }

  uint32_t match_length(size_t i, uint32_t offset, uint32_t cap) const {
    size_t n = d.size(), l = 0;
    while (i + l < n && l < cap && d[i + l] == d[i + l - offset]) l++;
    return (uint32_t)l;
  }
};

}  // namespace

static bool decode(const Bytes& packed, Bytes& out, size_t limit, size_t* used);

bool filter_calls(Bytes& image, uint16_t base) { return walk_calls(image, base, true); }
bool unfilter_calls(Bytes& image, uint16_t base) { return walk_calls(image, base, false); }

namespace {

// The cheapest steps through data at costs c; empty when there is no way.
std::vector<State> parse(const Bytes& data, const Costs& c) {
  size_t n = data.size();
  Parser p(data);
  // Earlier positions with the same two bytes, nearest first.
  std::vector<int> head(65536, -1), chain(n, -1);
  p.at[0].push_back(State{0, 0, 0, after_start, -1, -1, 0, false});
  std::vector<std::pair<uint32_t, uint32_t>> frontier;  // (length, smallest offset)
  // Other offsets with a match: dearer now, but a later match at the last
  // offset may pay for it.
  std::vector<std::pair<uint32_t, uint32_t>> farther;
  for (size_t i = 0; i < n; i++) {
    farther.clear();
    // Inside a long match, the matches are the previous position's, one
    // byte shorter: no search (it would cost the match's length for each
    // candidate).
    if (!frontier.empty() && frontier.back().first > long_match) {
      size_t k = 0;
      for (auto& f : frontier)
        if (f.first > 2) frontier[k++] = {f.first - 1, f.second};
      frontier.resize(k);
    } else {
      frontier.clear();
    }
    if (i + 1 < n) {
      uint32_t h = data[i] | data[i + 1] << 8;
      if (frontier.empty()) {
        uint32_t best = 1, steps = 0;
        for (int j = head[h]; j >= 0 && steps < max_chain && i - j < 65536; j = chain[j], steps++) {
          uint32_t l = p.match_length(i, (uint32_t)(i - j), max_length);
          if (l > best) {
            frontier.push_back({l, (uint32_t)(i - j)});
            best = l;
          } else if (l >= 2 && farther.size() < max_farther) {
            farther.push_back({l, (uint32_t)(i - j)});
          }
        }
      }
      chain[i] = head[h];
      head[h] = (int)i;
    }
    // No match at any offset is longer than the longest one found.
    uint32_t longest_any = frontier.empty() ? 1 : frontier.back().first;
    std::vector<State>& here = p.at[i];
    // A match at a new offset forgets the state it comes from: only the
    // cheapest one counts.
    int cheapest = -1;
    uint32_t base = 0;
    for (int si = 0; si < (int)here.size(); si++) {
      if (here[si].kind == after_start) continue;
      uint32_t cost = here[si].cost + c.flag[here[si].kind == after_match][1];
      if (cheapest < 0 || cost < base) cheapest = si, base = cost;
    }
    if (cheapest >= 0) {
      auto offer_new = [&](uint32_t l, uint32_t off) {
        uint32_t cost = base + c.number[2][(off >> 8) + 1] + c.byte[1][off & 0xFF] + c.number[3][l - 1];
        p.offer(i + l, State{cost, off, 0, after_match, (int)i, cheapest, l, true});
      };
      // For each length, the nearest offset that has it.
      size_t f = 0;
      for (uint32_t l = 2; f < frontier.size(); l++) {
        while (f < frontier.size() && frontier[f].first < l) f++;
        if (f == frontier.size()) break;
        if (l > long_match && l != frontier[f].first) l = frontier[f].first;
        offer_new(l, frontier[f].second);
      }
      for (auto& o : farther)
        for (uint32_t l = 2; l <= o.first; l++) {
          if (l > long_match && l != o.first) l = o.first;
          offer_new(l, o.second);
        }
    }
    for (int si = 0; si < (int)here.size(); si++) {
      State s = here[si];
      State lit{0, s.offset, 1, after_literal, (int)i, si, 0, false};
      if (s.kind == after_literal) {
        lit.run = s.run + 1;
        lit.cost = s.cost + c.byte[0][data[i]] + c.run(lit.run) - c.run(s.run);
      } else {
        lit.cost = s.cost + (s.kind == after_match ? c.flag[1][0] : 0) + c.run(1) + c.byte[0][data[i]];
      }
      if (lit.run <= max_length) p.offer(i + 1, lit);
      if (s.kind == after_start) continue;
      if (s.kind == after_literal && s.offset != 0 && s.offset <= i) {
        uint32_t longest = p.match_length(i, s.offset, longest_any);
        for (uint32_t l = 1; l <= longest; l++) {
          if (l > long_match && l != longest) l = longest;
          p.offer(i + l, State{s.cost + c.flag[0][0] + c.repeat(l), s.offset, 0, after_match, (int)i, si, l,
                               false});
        }
      }
    }
  }
  // The cheapest way to the end, then the steps back to the start.
  std::vector<State>& end = p.at[n];
  if (end.empty()) return {};  // no way to the end (more than 64 KB with no match)
  int best = 0;
  for (int k = 1; k < (int)end.size(); k++)
    if (end[k].cost < end[best].cost) best = k;
  std::vector<State> steps;
  for (int pos = (int)n, k = best; pos > 0;) {
    const State& s = p.at[pos][k];
    steps.push_back(s);
    pos = s.from_pos;
    k = s.from_index;
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

// The stream of steps; w's counts tell what each context's bits were.
Bytes encode(const Bytes& data, const std::vector<State>& steps, RangeWriter& w) {
  size_t n = data.size();
  size_t pos = 0;
  Kind last = after_start;
  for (size_t k = 0; k < steps.size();) {
    const State& s = steps[k];
    if (s.step == 0) {
      size_t run = 0;
      while (k + run < steps.size() && steps[k + run].step == 0) run++;
      if (last == after_match) w.put_bit(flag_after_match, 0);
      w.put_number(run_number, (uint32_t)run);
      for (size_t r = 0; r < run; r++) w.put_byte(literal_tree, data[pos + r]);
      pos += run;
      k += run;
      last = after_literal;
      continue;
    }
    w.put_bit(last == after_match ? flag_after_match : flag_after_literals, s.new_offset ? 1 : 0);
    if (s.new_offset) {
      w.put_number(offset_high, (s.offset >> 8) + 1);
      w.put_byte(offset_low_tree, (uint8_t)s.offset);
      w.put_number(new_length, s.step - 1);
    } else {
      w.put_number(repeat_length, s.step);
    }
    pos += s.step;
    k++;
    last = after_match;
  }
  w.put_bit(last == after_match ? flag_after_match : flag_after_literals, 1);
  w.put_number(offset_high, 1);
  w.put_byte(offset_low_tree, 0);
  Bytes packed = w.finish();
  // The coder's last bytes that the decoder never reads go.
  Bytes back;
  size_t used = 0;
  while (packed.size() > 1 && decode(packed, back, n, &used) && used < packed.size()) packed.resize(used);
  return packed;
}

}  // namespace

// A parse at one bit a bit, then again at the costs its bits measured, for
// as long as the stream gets shorter (three passes at most: a fourth wins
// a byte).
Bytes compress(const Bytes& data) {
  Bytes best;
  std::vector<uint32_t> counts[2];
  for (int pass = 0; pass < 3; pass++) {
    std::vector<State> steps = parse(data, Costs(pass ? counts : nullptr));
    if (steps.empty()) return Bytes();
    RangeWriter w;
    Bytes packed = encode(data, steps, w);
    if (!best.empty() && packed.size() >= best.size()) break;
    best = packed;
    counts[0] = w.counts[0];
    counts[1] = w.counts[1];
  }
  return best;
}

// The reference decoder; *used is how far into packed it read.
static bool decode(const Bytes& packed, Bytes& out, size_t limit, size_t* used) {
  size_t in = 0;
  bool bad = false;
  std::vector<uint16_t> probs(context_count, probability_half);
  uint32_t range = 1, code = 0;
  // cmp/shl/lodsb: the window widened a byte at a time before each bit.
  auto get_bit = [&](uint32_t context) -> int {
    while (range < (1u << 24)) {
      if (in >= packed.size()) {
        bad = true;
        return 0;
      }
      range <<= 8;
      code = code << 8 | packed[in++];
    }
    uint16_t& p = probs[context];
    uint32_t bound = (range >> 16) * p;
    int bit = code >= bound;
    if (bit) {
      code -= bound;
      range -= bound;
    } else {
      range = bound;
    }
    adapt(p, bit);
    return bit;
  };
  auto get_number = [&](uint32_t kind) -> uint32_t {
    uint32_t v = 1;
    for (uint32_t k = 0; !bad && !get_bit(kind + 2 * k); k++) {
      v = v << 1 | (uint32_t)get_bit(kind + 2 * k + 1);
      if (v > 0xFFFF) bad = true;
    }
    return v;
  };
  auto get_byte = [&](uint32_t tree) -> uint8_t {
    uint32_t node = 1;
    while (node < 256) node = node * 2 + (uint32_t)get_bit(tree + node);
    return (uint8_t)node;
  };
  uint32_t offset = 0;
  out.clear();
  auto copy_match = [&](uint32_t length) {
    if (offset == 0 || offset > out.size() || out.size() + length > limit) {
      bad = true;
      return;
    }
    for (uint32_t k = 0; k < length; k++) out.push_back(out[out.size() - offset]);
  };
  for (;;) {
    uint32_t run = get_number(run_number);
    if (bad || out.size() + run > limit) return false;
    for (uint32_t k = 0; k < run && !bad; k++) out.push_back(get_byte(literal_tree));
    if (bad) return false;
    bool new_offset = get_bit(flag_after_literals);
    for (;;) {
      if (!new_offset) {
        copy_match(get_number(repeat_length));
      } else {
        uint32_t high = get_number(offset_high) - 1;
        if (bad || high > 0xFF) return false;
        uint32_t o = high << 8 | get_byte(offset_low_tree);
        if (bad) return false;
        if (o == 0) {
          *used = in;
          return true;
        }
        offset = o;
        copy_match(get_number(new_length) + 1);
      }
      if (bad) return false;
      if (!get_bit(flag_after_match)) break;
      new_offset = true;
    }
    if (bad) return false;
  }
}

bool decompress(const Bytes& packed, Bytes& out, size_t limit) {
  size_t used = 0;
  return decode(packed, out, limit, &used) && used == packed.size();
}

}  // namespace shrink
