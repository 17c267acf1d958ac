// Code lengths, canonical codes and the dynamic block header for
// volpar-pack's deflate compressor; integer arithmetic only.
#include "deflate_codes.h"

#include "common/deflate_tables.h"

#include <algorithm>

// Turns symbol counts into code lengths, lengths into codes, and a block's two sets of lengths
// into a compact header. build_code_lengths tries plain Huffman and calls merge_packages when a
// symbol lands deeper than the limit. plan_header codes both sets as one sequence, first with
// code_greedily and then with code_shortest; complete_header prices each candidate, using
// build_code_lengths again for the code length code. The greedy candidates must come first,
// because code_shortest needs the code lengths of an earlier result as its prices.
const uint8_t* const code_length_send_order = deflate_code_length_order;

namespace {

// Bounds the arrays on the stack in build_code_lengths, so n must not exceed it. Arrays that also
// hold internal nodes are twice as long, as n leaves make a tree of 2n - 1 nodes.
const unsigned max_symbols = 320;

// Package-merge over the leaves' weights (ascending): level 1 is the top,
// level limit the deepest. A symbol's length is the number of levels whose
// selected prefix holds it.
void merge_packages(const uint64_t* weight, unsigned used, unsigned limit, uint8_t* depth) {
  std::vector<std::vector<int16_t>> kinds(limit + 1);  // per level: leaf index, or -1 for a package
  std::vector<uint64_t> previous(weight, weight + used), current;
  kinds[limit].resize(used);
  for (unsigned k = 0; k < used; k++) kinds[limit][k] = int16_t(k);
  for (unsigned level = limit - 1; level >= 1; level--) {
    // Neighbours in the deeper level are joined in pairs; with an odd number of items the heaviest
    // is left out.
    size_t packages = previous.size() / 2;
    current.clear();
    std::vector<int16_t>& kind = kinds[level];
    kind.clear();
    size_t leaf = 0, package = 0;
    while (leaf < used || package < packages) {
      uint64_t pw = package < packages ? previous[2 * package] + previous[2 * package + 1] : 0;
      // On equal weights the leaf goes first, which keeps the result fixed.
      if (leaf < used && (package >= packages || weight[leaf] <= pw)) {
        current.push_back(weight[leaf]);
        kind.push_back(int16_t(leaf++));
      } else {
        current.push_back(pw);
        kind.push_back(-1);
        package++;
      }
    }
    previous.swap(current);
  }
  std::fill(depth, depth + used, 0);
  // Each selected package selects two items one level down. Weights 1, 1, 2, 4 with limit 2 select
  // 6 items at level 1: four leaves and two packages. These select 4 items at level 2, so every
  // symbol gets length 2.
  size_t selected = 2 * size_t(used) - 2;
  for (unsigned level = 1; level <= limit && selected; level++) {
    size_t packages = 0;
    for (size_t j = 0; j < selected; j++) {
      if (kinds[level][j] >= 0) depth[kinds[level][j]]++;
      else packages++;
    }
    selected = 2 * packages;
  }
}

}  // namespace

void build_code_lengths(const uint32_t* counts, unsigned n, unsigned limit, uint8_t* lengths) {
  uint16_t order[max_symbols];
  unsigned used = 0;
  for (unsigned i = 0; i < n; i++) {
    lengths[i] = 0;
    if (counts[i]) order[used++] = uint16_t(i);
  }
  // Make up two symbols with the lowest unused numbers.
  for (unsigned i = 0; used < 2 && i < n; i++)
    if (!counts[i]) order[used++] = uint16_t(i);
  // The symbol number settles equal counts, so the order is total and cannot vary between sort
  // implementations.
  std::sort(order, order + used, [&](uint16_t a, uint16_t b) {
    return counts[a] != counts[b] ? counts[a] < counts[b] : a < b;
  });
  uint64_t weight[2 * max_symbols];
  for (unsigned k = 0; k < used; k++) weight[k] = counts[order[k]];
  // Huffman's construction with two queues: the leaves in order, and the
  // internal nodes, which are made in order of weight.
  int16_t parent[2 * max_symbols];
  uint8_t depth[2 * max_symbols];
  unsigned leaf = 0, inner = used, next = used;
  // Takes the lighter of the two queue heads. inner >= next means no internal node is waiting; a
  // tie goes to the leaf, which keeps the tree shallow.
  auto take = [&]() { return leaf < used && (inner >= next || weight[leaf] <= weight[inner]) ? leaf++ : inner++; };
  while (next < 2 * used - 1) {
    unsigned a = take(), b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = int16_t(next);
    next++;
  }
  depth[2 * used - 2] = 0;
  unsigned deepest = 0;
  // A parent has a higher number than its children, so going down from the root finds the parent's
  // depth already set. Counts 1, 1, 2, 4 give lengths 3, 3, 2, 1.
  for (unsigned k = 2 * used - 2; k-- > 0;) {
    depth[k] = uint8_t(depth[parent[k]] + 1);
    if (k < used) deepest = std::max<unsigned>(deepest, depth[k]);
  }
  if (deepest > limit) merge_packages(weight, used, limit, depth);
  for (unsigned k = 0; k < used; k++) lengths[order[k]] = depth[k];
}

// Lengths must be at most 15. Codes of one length are consecutive in symbol order: lengths 3, 3,
// 2, 1 give 110, 111, 10 and 0, stored reversed as 3, 7, 1 and 0.
void build_codes(const uint8_t* lengths, unsigned n, uint16_t* codes) {
  unsigned count[16] = {0}, next[16] = {0};
  for (unsigned i = 0; i < n; i++) count[lengths[i]]++;
  // Symbols without a code must not shift the first code of length 1.
  count[0] = 0;
  for (unsigned bits = 1, code = 0; bits < 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (unsigned i = 0; i < n; i++) {
    unsigned l = lengths[i], c = l ? next[l]++ : 0, r = 0;
    for (unsigned b = 0; b < l; b++) r |= ((c >> b) & 1) << (l - 1 - b);
    codes[i] = uint16_t(r);
  }
}

namespace {

const uint8_t repeat_extra_bits[3] = {2, 3, 7};  // symbols 16, 17, 18

// Parallel lists: extras[i] belongs to symbols[i] and is 0 where the symbol carries no extra
// value.
struct Runs {
  std::vector<uint8_t> symbols, extras;
  void add(unsigned symbol, unsigned extra = 0) {
    symbols.push_back(uint8_t(symbol));
    extras.push_back(uint8_t(extra));
  }
};

// The lengths coded greedily: 16 on runs of a repeated length, 17 and 18 on
// runs of zeros, each only where its flag allows.
void code_greedily(const uint8_t* all, unsigned n, bool use16, bool use17, bool use18, Runs& runs) {
  for (unsigned i = 0; i < n;) {
    unsigned l = all[i], run = 1;
    while (i + run < n && all[i + run] == l) run++;
    unsigned left = run;
    if (l == 0 && (use17 || use18)) {
      // With all flags set, 140 zeros become one 18 for 138 of them (extra 127) and two plain
      // zeros, since 17 needs at least three.
      while (use18 && left >= 11) {
        unsigned k = std::min(left, 138u);
        runs.add(18, k - 11), left -= k;
      }
      while (use17 && left >= 3) {
        unsigned k = std::min(left, 10u);
        runs.add(17, k - 3), left -= k;
      }
    } else {
      // Symbol 16 repeats the length before it, so the value itself is sent once first.
      runs.add(l), left--;
      while (use16 && left >= 3) {
        unsigned k = std::min(left, 6u);
        runs.add(16, k - 3), left -= k;
      }
    }
    while (left--) runs.add(l);
    i += run;
  }
}

// The lengths coded by a shortest path under the code length code's
// lengths (a symbol without a code counts 8 bits).
void code_shortest(const uint8_t* all, unsigned n, const uint8_t* cl, Runs& runs) {
  uint32_t bits[19];
  // Real code lengths here stop at 7, so 8 makes a missing symbol dearer than a present one but
  // still open to choice.
  for (unsigned s = 0; s < 19; s++) bits[s] = (cl[s] ? cl[s] : 8) + (s >= 16 ? repeat_extra_bits[s - 16] : 0);
  std::vector<uint32_t> cost(n + 1), run(n + 1);
  std::vector<uint16_t> step(n + 1);  // symbol << 8 | count
  cost[n] = 0;
  run[n] = 0;
  // Going backwards, the cost of everything after a step is already known when the step is
  // weighed.
  for (unsigned i = n; i-- > 0;) {
    run[i] = i + 1 < n && all[i + 1] == all[i] ? run[i + 1] + 1 : 1;
    uint32_t best = bits[all[i]] + cost[i + 1];
    uint16_t choice = uint16_t(all[i] << 8 | 1);
    if (all[i] == 0) {
      for (unsigned k = 3; k <= std::min(10u, run[i]); k++)
        if (bits[17] + cost[i + k] < best) best = bits[17] + cost[i + k], choice = uint16_t(17 << 8 | k);
      for (unsigned k = 11; k <= std::min(138u, run[i]); k++)
        if (bits[18] + cost[i + k] < best) best = bits[18] + cost[i + k], choice = uint16_t(18 << 8 | k);
    }
    // 16 is open only where the preceding length is equal, however that one was coded.
    if (i > 0 && all[i - 1] == all[i])
      for (unsigned k = 3; k <= std::min(6u, run[i]); k++)
        if (bits[16] + cost[i + k] < best) best = bits[16] + cost[i + k], choice = uint16_t(16 << 8 | k);
    cost[i] = best;
    step[i] = choice;
  }
  for (unsigned i = 0; i < n;) {
    unsigned symbol = step[i] >> 8, k = step[i] & 0xFF;
    if (symbol < 16) runs.add(symbol);
    else runs.add(symbol, k - (symbol == 18 ? 11 : 3));
    i += k;
  }
}

// The code length code for the runs and the header's whole size.
void complete_header(Runs& runs, BlockHeader& h) {
  uint32_t counts[19] = {0};
  for (uint8_t s : runs.symbols) counts[s]++;
  // The header sends each of these lengths in 3 bits, hence the limit of 7.
  build_code_lengths(counts, 19, 7, h.code_length_lengths);
  h.hclen = 19;
  while (h.hclen > 4 && h.code_length_lengths[code_length_send_order[h.hclen - 1]] == 0) h.hclen--;
  h.bits = 5 + 5 + 4 + 3 * h.hclen;
  for (unsigned s = 0; s < 19; s++) h.bits += counts[s] * (h.code_length_lengths[s] + (s >= 16 ? repeat_extra_bits[s - 16] : 0));
  h.symbols.swap(runs.symbols);
  h.extras.swap(runs.extras);
}

}  // namespace

void plan_header(const uint8_t* litlen_lengths, const uint8_t* distance_lengths, BlockHeader& header) {
  unsigned hlit = litlen_symbols, hdist = distance_symbols;
  while (hlit > 257 && litlen_lengths[hlit - 1] == 0) hlit--;
  while (hdist > 1 && distance_lengths[hdist - 1] == 0) hdist--;
  // One sequence for both codes, so a run may cross from the literal lengths into the distance
  // lengths.
  uint8_t all[litlen_symbols + distance_symbols];
  std::copy(litlen_lengths, litlen_lengths + hlit, all);
  std::copy(distance_lengths, distance_lengths + hdist, all + hlit);
  unsigned n = hlit + hdist;
  BlockHeader best, trial;
  best.bits = UINT32_MAX;
  for (unsigned flags = 0; flags < 8; flags++) {
    Runs runs;
    code_greedily(all, n, flags & 1, flags & 2, flags & 4, runs);
    complete_header(runs, trial);
    if (trial.bits < best.bits) std::swap(best, trial);
  }
  // Each round prices symbols by the best header so far and stops at the first one that saves
  // nothing.
  for (unsigned round = 0; round < 4; round++) {
    Runs runs;
    code_shortest(all, n, best.code_length_lengths, runs);
    complete_header(runs, trial);
    if (trial.bits >= best.bits) break;
    std::swap(best, trial);
  }
  // Set only now, because the swaps above exchange whole headers and complete_header leaves these
  // two fields alone.
  best.hlit = hlit;
  best.hdist = hdist;
  header = std::move(best);
}
