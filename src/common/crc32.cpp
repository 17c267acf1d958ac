// The running CRC-32.
// The host looks bytes up in a 256-entry table computed by the compiler; the
// DOS program builds its tables in bss when the register is reset (1 KB
// less image per table; every run resets before its first update) and takes
// two bytes a lookup pair.
#include "crc32.h"



namespace {

// Entry n of the byte table: n shifted out through the polynomial, 8 bits.
#if defined(VOLPAR_DOS)
// byte_table[n]; pair_table[n]: n shifted on through 8 more bits, the byte
// table's entry for n followed by a zero byte (byte_table[n] >> 8 ^
// byte_table[byte_table[n] & 0xFF]), so that one step covers two bytes:
// c ^= the pair, then
// c = c >> 16 ^ pair_table[c & 0xFF] ^ byte_table[c >> 8 & 0xFF].
uint32_t byte_table[256];
uint32_t pair_table[256];

void build_crc_tables(void) {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 16; k++) {
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      if (k == 7) byte_table[n] = c;
    }
    pair_table[n] = c;
  }
}
#else
struct crc_table_type {
  uint32_t entry[256];
};

constexpr crc_table_type make_crc_table() {
  crc_table_type t{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t.entry[n] = c;
  }
  return t;
}

constexpr crc_table_type crc_table = make_crc_table();
static_assert(crc_table.entry[1] == 0x77073096u, "CRC-32 table");
static_assert(crc_table.entry[255] == 0x2D02EF8Du, "CRC-32 table");
#endif

uint32_t crc_register = 0xFFFFFFFFu;

#if !defined(VOLPAR_DOS)
// The host runs four byte-at-a-time lanes over the four quarters of each
// 2048-byte piece, so that the table lookups of one lane overlap those of
// the others, and joins them: the register of a quarter followed by the next
// quarter is the register times x^(8 * 512) modulo the polynomial, plus the
// next quarter's register started from 0 (the update is linear).

enum { lane_bytes = 512 };

// The product of a and b modulo the polynomial, bit 31 being x^0.
constexpr uint32_t multiply_mod_poly(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

constexpr uint32_t power_of_x(uint32_t n) {
  uint32_t result = 1u << 31, x = 1u << 30;  // x^0, x^1
  for (; n != 0; n >>= 1) {
    if (n & 1) result = multiply_mod_poly(result, x);
    x = multiply_mod_poly(x, x);
  }
  return result;
}

constexpr uint32_t lane_shift = power_of_x(8 * lane_bytes);

VOLPAR_INLINE uint32_t step(uint32_t c, uint8_t byte) { return crc_table.entry[(c ^ byte) & 0xFF] ^ (c >> 8); }

uint32_t update_in_lanes(uint32_t c, const uint8_t* buffer, uint32_t pieces) {
  for (; pieces != 0; pieces--, buffer += 4 * lane_bytes) {
    uint32_t c1 = 0, c2 = 0, c3 = 0;
    for (const uint8_t* p = buffer; p != buffer + lane_bytes; p++) {
      c = step(c, p[0]);
      c1 = step(c1, p[lane_bytes]);
      c2 = step(c2, p[2 * lane_bytes]);
      c3 = step(c3, p[3 * lane_bytes]);
    }
    c = multiply_mod_poly(lane_shift, c) ^ c1;
    c = multiply_mod_poly(lane_shift, c) ^ c2;
    c = multiply_mod_poly(lane_shift, c) ^ c3;
  }
  return c;
}
#endif

}  // namespace

void crc32_reset(void) {
#if defined(VOLPAR_DOS)
  build_crc_tables();
#endif
  crc_register = 0xFFFFFFFFu;
}

uint32_t crc32_value(void) { return crc_register ^ 0xFFFFFFFFu; }

void crc32_feed(const uint8_t* buffer, uint32_t count) {
  uint32_t c = crc_register;
#if defined(VOLPAR_DOS)
  // Two bytes a step, four steps a round (3.4 instructions a byte; the
  // indexes in two registers, zero-extended), then the odd bytes one by one.
  const uint8_t* p = buffer;
  const uint8_t* end = buffer + (count & ~(uint32_t)7);
  uint32_t index, other;
#define VOLPAR_CRC_STEP(at)                  \
  "xorw " at "(%[p]), %w[c]\n\t"            \
  "movzbl %b[c], %[i]\n\t"                  \
  "movzbl %h[c], %[o]\n\t"                  \
  "shrl $16, %[c]\n\t"                      \
  "xorl %c[pt](,%[i],4), %[c]\n\t"          \
  "xorl %c[bt](,%[o],4), %[c]\n\t"
  asm("jmp 2f\n"
      "1:\t" VOLPAR_CRC_STEP("0") VOLPAR_CRC_STEP("2") VOLPAR_CRC_STEP("4") VOLPAR_CRC_STEP("6")
      "add $8, %[p]\n"
      "2:\tcmp %[end], %[p]\n\t"
      "jb 1b"
      : [c] "+Q"(c), [p] "+r"(p), [i] "=&r"(index), [o] "=&r"(other)
      : [end] "r"(end), [pt] "i"(pair_table), [bt] "i"(byte_table)
      : "cc", "memory");
#undef VOLPAR_CRC_STEP
  for (end = buffer + count; p != end; p++) c = byte_table[(c ^ *p) & 0xFF] ^ (c >> 8);
#else
  c = update_in_lanes(c, buffer, count / (4 * lane_bytes));
  for (uint32_t i = count & ~(uint32_t)(4 * lane_bytes - 1); i < count; i++)
    c = crc_table.entry[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
#endif
  crc_register = c;
}
