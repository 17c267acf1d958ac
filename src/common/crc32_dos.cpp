// The running CRC-32 of the DOS program: its lookup tables are built when
// the register is reset (1 KB less image per table than stored; every run
// resets before its first feed). Where DOS gave the block outside the
// segment, four tables there take four bytes a step; else one in bss takes
// a byte at a time.
#include "crc32.h"

#include "../platform/platform.h"

namespace {

// byte_table[n]: n shifted out through the polynomial, 8 bits.
uint32_t byte_table[256];

void build_crc_tables(void) {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    byte_table[n] = c;
  }
  // Far table k, entry n: n shifted on through 8 (k + 1) bits, the entry of
  // table k - 1 shifted on through 8 more (table 0 is the byte table), so
  // that one step covers four bytes: c ^= the four, then
  // c = table 3[c & 0xFF] ^ table 2[c >> 8 & 0xFF] ^ table 1[c >> 16 & 0xFF]
  // ^ table 0[c >> 24].
  if (far_segment == 0) return;
  for (uint32_t n = 0; n < 256; n++)
    for (uint32_t k = 0, c = byte_table[n]; k < 4; k++, c = c >> 8 ^ byte_table[c & 0xFF])
      asm volatile("movw %w1, %%fs\n\tmovl %0, %%fs:(%k2)"
                   :
                   : "r"(c), "r"(far_segment), "r"(far_crc_tables + k * 1024 + n * 4)
                   : "memory");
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
  const uint8_t* p = buffer;
  if (far_segment != 0) {
    // Four bytes a step (2.5 instructions a byte; the indexes in two
    // registers, zero-extended), four steps a round, the register in turn in
    // c and in next; then the odd bytes one by one.
    const uint8_t* end = buffer + (count & ~(uint32_t)15);
    uint32_t index, other, next;
#define VOLPAR_CRC_STEP(at, from, to)            \
  "xorl " at "(%[p]), %[" from "]\n\t"          \
  "movzbl %b[" from "], %[i]\n\t"               \
  "movzbl %h[" from "], %[o]\n\t"               \
  "shrl $16, %[" from "]\n\t"                   \
  "movl %%fs:0x8C00(,%[i],4), %[" to "]\n\t"    \
  "xorl %%fs:0x8800(,%[o],4), %[" to "]\n\t"    \
  "movzbl %b[" from "], %[i]\n\t"               \
  "movzbl %h[" from "], %[o]\n\t"               \
  "xorl %%fs:0x8400(,%[i],4), %[" to "]\n\t"    \
  "xorl %%fs:0x8000(,%[o],4), %[" to "]\n\t"
    static_assert(far_crc_tables == 0x8000, "the steps' table offsets");
    asm("movw %w[s], %%fs\n\t"
        "jmp 2f\n"
        "1:\t" VOLPAR_CRC_STEP("0", "c", "n") VOLPAR_CRC_STEP("4", "n", "c")
        VOLPAR_CRC_STEP("8", "c", "n") VOLPAR_CRC_STEP("12", "n", "c")
        "add $16, %[p]\n"
        "2:\tcmp %[end], %[p]\n\t"
        "jb 1b"
        : [c] "+Q"(c), [n] "=&Q"(next), [p] "+r"(p), [i] "=&r"(index), [o] "=&r"(other)
        : [end] "m"(end), [s] "m"(far_segment)
        : "cc", "memory");
#undef VOLPAR_CRC_STEP
  }
  for (const uint8_t* end = buffer + count; p != end; p++) c = byte_table[(c ^ *p) & 0xFF] ^ (c >> 8);
  crc_state.crc_register = c;
}
