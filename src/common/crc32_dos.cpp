// The running CRC-32 of the DOS program: its two lookup tables are built in
// bss when the register is reset (1 KB less image per table than stored;
// every run resets before its first feed), and each step takes two bytes.
#include "crc32.h"

namespace {

// byte_table[n]: n shifted out through the polynomial, 8 bits;
// pair_table[n]: n shifted on through 8 more bits, the byte table's entry
// for n followed by a zero byte (byte_table[n] >> 8 ^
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

// The register, preset to all ones.
struct crc_fields {
  uint32_t crc_register = 0xFFFFFFFFu;
} crc_state;

}  // namespace

void crc32_reset(void) {
  build_crc_tables();
  crc_state = {};
}

uint32_t crc32_value(void) { return crc_state.crc_register ^ 0xFFFFFFFFu; }

void crc32_feed(const uint8_t* buffer, uint32_t count) {
  uint32_t c = crc_state.crc_register;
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
  crc_state.crc_register = c;
}
