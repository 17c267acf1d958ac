// The fixed tables of the deflate format (RFC 1951): the base and extra bits
// of each length code (literal/length symbols 257..285) and distance code,
// the order in which a dynamic block sends the code lengths of its
// code-length code, and the fixed code's lengths. The decoder, the packer,
// the fuzz targets' reference decoder and the tests take them from here; the
// Python tests take them from build/volpar-deflate-tables, which prints them.
//
// The tables are written out as the RFC gives them. The rule that makes the
// bases and extra bits is here too, checked against them at compile time,
// for code that fills its tables at run time rather than storing them.
#ifndef VOLPAR_DEFLATE_TABLES_H
#define VOLPAR_DEFLATE_TABLES_H

#include "../platform/portab.h"

enum {
  deflate_length_codes = 29,          // literal/length symbols 257..285
  deflate_distance_codes = 30,
  deflate_code_length_codes = 19,
  deflate_fixed_literal_codes = 288,  // lengths for 286 and 287 too, which no stream may use
  deflate_fixed_distance_codes = 30,
  deflate_longest_match = 258
};

inline constexpr uint16_t deflate_length_base[deflate_length_codes] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t deflate_length_extra[deflate_length_codes] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t deflate_distance_base[deflate_distance_codes] = {
    1,   2,   3,   4,   5,   7,   9,   13,  17,  25,   33,   49,   65,   97,   129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t deflate_distance_extra[deflate_distance_codes] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr uint8_t deflate_code_length_order[deflate_code_length_codes] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The fixed code: literal/length symbols 0..143 have 8 bits, 144..255 9,
// 256..279 7 and 280..287 8; every distance code has 5.
constexpr uint8_t deflate_fixed_literal_length(unsigned symbol) {
  return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
enum { deflate_fixed_distance_length = 5 };

// The rule of the bases and extra bits: the first 2 * step codes have no
// extra bits, after them the extra bits grow by one every step codes (4 for
// lengths, 2 for distances), and each base is the one before it plus the
// count of values the one before it covers. It makes every distance code
// (count 30, first base 1, step 2) and the length codes but the last (count
// 28, first base 3, step 4); the last length code is 258 without extra bits,
// where the rule would go on to 259 with 6.
template <unsigned step>
constexpr void fill_deflate_bases(uint16_t* base, uint16_t* extra, unsigned count, uint16_t first_base) {
  for (unsigned i = 0; i < count; i++) {
    extra[i] = (uint16_t)(i < 2 * step ? 0 : (i - step) / step);
    base[i] = first_base;
    first_base = (uint16_t)(first_base + (1u << extra[i]));
  }
}

namespace deflate_tables_check {
constexpr bool rule_gives_tables() {
  uint16_t base[deflate_distance_codes] = {}, extra[deflate_distance_codes] = {};
  fill_deflate_bases<4>(base, extra, deflate_length_codes - 1, 3);
  for (unsigned i = 0; i + 1 < deflate_length_codes; i++)
    if (base[i] != deflate_length_base[i] || extra[i] != deflate_length_extra[i]) return false;
  if (deflate_length_base[deflate_length_codes - 1] != deflate_longest_match ||
      deflate_length_extra[deflate_length_codes - 1] != 0)
    return false;
  fill_deflate_bases<2>(base, extra, deflate_distance_codes, 1);
  for (unsigned i = 0; i < deflate_distance_codes; i++)
    if (base[i] != deflate_distance_base[i] || extra[i] != deflate_distance_extra[i]) return false;
  return true;
}
static_assert(rule_gives_tables(), "the rule makes the length and distance tables");
}  // namespace deflate_tables_check

#endif
