#include "shrink.h"

#include <algorithm>
#include <cstring>

namespace shrink {

namespace {

// The E8 scan of shrink.h. The calls are told by the unfiltered bytes: the
// filter looks at a copy of them, the unfilter at the bytes it has already
// restored.
bool walk_calls(Bytes& image, uint16_t base, bool forward) {
  const Bytes original = forward ? image : Bytes();
  const Bytes& plain = forward ? original : image;
  size_t n = image.size();
  for (size_t q = 1; q < n; q++) {
    if (image[q] != 0xE8 || plain[q - 1] != 0x66) continue;
    if (q + 5 > n) return false;
    uint32_t v;
    memcpy(&v, &image[q + 1], 4);
    uint32_t next = (uint32_t)base + (uint32_t)q + 5;  // the address after the call
    v = forward ? v + next : v - next;
    memcpy(&image[q + 1], &v, 4);
    q += 4;
  }
  return true;
}

// Bits of the number code of n >= 1.
uint32_t number_bits(uint32_t n) {
  uint32_t bits = 1;
  while (n > 1) {
    bits += 2;
    n >>= 1;
  }
  return bits;
}

// Bits go into 16-bit words, from the top; a word is put where the first
// of its bits goes, as the unpacker reads it. The stream starts with a
// number: its first bit opens the first word, whose lowest bit is a marker.
class BitWriter {
 public:
  Bytes out;
  void put_bit(int b) {
    if (left_ == last_) {
      at_ = out.size();
      last_ = at_ == 0 ? 1 : 0;  // the first word's lowest bit: its marker
      out.push_back((uint8_t)last_);
      out.push_back(0);
      left_ = 16;
    }
    left_--;
    if (b) out[at_ + left_ / 8] |= (uint8_t)(1 << left_ % 8);
  }
  void put_byte(uint8_t v) { out.push_back(v); }
  void put_number(uint32_t n) {
    int top = 31;
    while (!(n >> top)) top--;
    for (int i = top - 1; i >= 0; i--) {
      put_bit(0);
      put_bit((n >> i) & 1);
    }
    put_bit(1);
  }

 private:
  size_t at_ = 0;
  int left_ = 0, last_ = 0;  // the word's bits from the top down to last_ are free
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

const size_t beam = 256;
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

namespace {

// The cheapest steps through data at costs c; empty when there is no way.
std::vector<State> parse(const Bytes& data) {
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
    for (int si = 0; si < (int)here.size(); si++)
      if (here[si].kind != after_start && (cheapest < 0 || here[si].cost < here[cheapest].cost)) cheapest = si;
    if (cheapest >= 0) {
      uint32_t base = here[cheapest].cost + 1;
      auto offer_new = [&](uint32_t l, uint32_t off) {
        uint32_t cost = base + number_bits((off >> 8) + 1) + 8 + number_bits(l - 1);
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
        lit.cost = s.cost + 8 + number_bits(lit.run) - number_bits(s.run);
      } else {
        lit.cost = s.cost + (s.kind == after_match ? 1 : 0) + number_bits(1) + 8;
      }
      if (lit.run <= max_length) p.offer(i + 1, lit);
      if (s.kind == after_start) continue;
      if (s.kind == after_literal && s.offset != 0 && s.offset <= i) {
        uint32_t longest = p.match_length(i, s.offset, longest_any);
        for (uint32_t l = 1; l <= longest; l++) {
          if (l > long_match && l != longest) l = longest;
          p.offer(i + l, State{s.cost + 1 + number_bits(l), s.offset, 0, after_match, (int)i, si, l,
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

// The stream of steps.
Bytes encode(const Bytes& data, const std::vector<State>& steps) {
  BitWriter w;
  size_t pos = 0;
  Kind last = after_start;
  for (size_t k = 0; k < steps.size();) {
    const State& s = steps[k];
    if (s.step == 0) {
      size_t run = 0;
      while (k + run < steps.size() && steps[k + run].step == 0) run++;
      if (last == after_match) w.put_bit(0);
      w.put_number((uint32_t)run);
      for (size_t r = 0; r < run; r++) w.put_byte(data[pos + r]);
      pos += run;
      k += run;
      last = after_literal;
      continue;
    }
    w.put_bit(s.new_offset ? 1 : 0);
    if (s.new_offset) {
      w.put_number((s.offset >> 8) + 1);
      w.put_byte((uint8_t)s.offset);
      w.put_number(s.step - 1);
    } else {
      w.put_number(s.step);
    }
    pos += s.step;
    k++;
    last = after_match;
  }
  w.put_bit(1);
  w.put_number(1);
  w.put_byte(0);
  return w.out;
}

}  // namespace

bool filter_calls(Bytes& image, uint16_t base) { return walk_calls(image, base, true); }
bool unfilter_calls(Bytes& image, uint16_t base) { return walk_calls(image, base, false); }

Bytes compress(const Bytes& data) {
  std::vector<State> steps = parse(data);
  if (steps.empty()) return Bytes();
  return encode(data, steps);
}

bool decompress(const Bytes& packed, Bytes& out, size_t limit) {
  size_t in = 0;
  uint32_t word = 0;
  int left = 0;  // bits of word not taken yet
  bool bad = false;
  auto next_byte = [&]() -> uint8_t {
    if (in >= packed.size()) {
      bad = true;
      return 0;
    }
    return packed[in++];
  };
  auto get_bit = [&]() -> int {
    if (left == 0) {
      bool first = in == 0;
      word = next_byte();
      word |= (uint32_t)next_byte() << 8;
      left = 16;
      if (first) {
        if (!(word & 1)) bad = true;
        word >>= 1;  // 15 bits, then the marker
        left = 15;
      }
    }
    left--;
    return (word >> left) & 1;
  };
  auto get_number = [&]() -> uint32_t {
    uint32_t v = 1;
    while (!bad && !get_bit()) {
      v = v << 1 | (uint32_t)get_bit();
      if (v > 0xFFFF) bad = true;
    }
    return v;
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
    uint32_t run = get_number();
    if (bad || out.size() + run > limit) return false;
    for (uint32_t k = 0; k < run && !bad; k++) out.push_back(next_byte());
    if (bad) return false;
    bool new_offset = get_bit();
    for (;;) {
      if (!new_offset) {
        copy_match(get_number());
      } else {
        uint32_t high = get_number() - 1;
        if (bad || high > 0xFF) return false;
        uint32_t o = high << 8 | next_byte();
        if (bad) return false;
        if (o == 0) return in == packed.size();
        offset = o;
        uint32_t length = get_number() + 1;
        if (length > 0xFFFF) bad = true;  // a count in CX
        copy_match(length);
      }
      if (bad) return false;
      if (!get_bit()) break;
      new_offset = true;
    }
  }
}

}  // namespace shrink
