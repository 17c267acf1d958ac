// The running CRC-32 of the DOS program: its four lookup tables are built in
// the block outside the segment when the register is reset (4 KB less image
// than stored; every run resets before its first feed), and take four bytes
// a step.
#include "crc32.h"

#include "../platform/platform.h"

namespace {

// Entry n of table k lies at far_crc_tables + k * 1024 + n * 4, read and
// written through FS.
VOLPAR_INLINE uint32_t read_crc_entry(uint32_t place) {
  uint32_t value;
  asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%k2), %0" : "=r"(value) : "r"(far_segment), "r"(place) : "memory");
  return value;
}

VOLPAR_INLINE void write_crc_entry(uint32_t place, uint32_t value) {
  asm volatile("movw %w1, %%fs\n\tmovl %0, %%fs:(%k2)" : : "r"(value), "r"(far_segment), "r"(place) : "memory");
}

void build_crc_tables(void) {
  // Table 0, entry n: n shifted out through the polynomial, 8 bits. Table k,
  // entry n: n shifted on through 8 (k + 1) bits, the entry of table k - 1
  // shifted on through 8 more, so that one step covers four bytes: c ^= the
  // four, then c = table 3[c & 0xFF] ^ table 2[c >> 8 & 0xFF] ^ table 1[c >>
  // 16 & 0xFF] ^ table 0[c >> 24].
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    write_crc_entry(far_crc_tables + n * 4, c);
  }
  for (uint32_t place = far_crc_tables + 1024; place < far_crc_tables + 4096; place += 4) {
    uint32_t c = read_crc_entry(place - 1024);
    write_crc_entry(place, c >> 8 ^ read_crc_entry(far_crc_tables + (c & 0xFF) * 4));
  }
}

// The register, preset to all ones.
struct crc_fields {
  uint32_t crc_register = 0xFFFFFFFFu;
} crc_state;

// Takes in count bytes at segment:buffer: four bytes a step (2.5
// instructions a byte; the indexes in two registers, zero-extended), four
// steps a round, the register in turn in c and in next; then the odd bytes
// one by one. FS holds the tables' segment, GS the bytes'.
void feed_from_segment(uint16_t segment, const uint8_t* buffer, uint32_t count) {
  uint32_t c = crc_state.crc_register;
  const uint8_t* p = buffer;
  const uint8_t* rounds_end = buffer + (count & ~(uint32_t)15);
  const uint8_t* end = buffer + count;
  uint32_t index, other, next;
#define VOLPAR_CRC_STEP(at, from, to)            \
  "xorl %%gs:" at "(%[p]), %[" from "]\n\t"     \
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
  asm("movw %[t], %%fs\n\t"
      "movw %[s], %%gs\n\t"
      "jmp 2f\n"
      "1:\t" VOLPAR_CRC_STEP("0", "c", "n") VOLPAR_CRC_STEP("4", "n", "c")
      VOLPAR_CRC_STEP("8", "c", "n") VOLPAR_CRC_STEP("12", "n", "c")
      "add $16, %[p]\n"
      "2:\tcmp %[re], %[p]\n\t"
      "jb 1b\n\t"
      "jmp 4f\n"
      "3:\tmovzbl %%gs:(%[p]), %[o]\n\t"
      "movzbl %b[c], %[i]\n\t"
      "xorl %[o], %[i]\n\t"
      "shrl $8, %[c]\n\t"
      "xorl %%fs:0x8000(,%[i],4), %[c]\n\t"
      "inc %[p]\n"
      "4:\tcmp %[end], %[p]\n\t"
      "jb 3b"
      : [c] "+Q"(c), [n] "=&Q"(next), [p] "+r"(p), [i] "=&r"(index), [o] "=&r"(other)
      : [re] "m"(rounds_end), [end] "m"(end), [t] "m"(far_segment), [s] "rm"(segment)
      : "cc", "memory");
#undef VOLPAR_CRC_STEP
  crc_state.crc_register = c;
}

}  // namespace

void crc32_reset(void) {
  build_crc_tables();
  crc_state = {};
}

uint32_t crc32_value(void) { return crc_state.crc_register ^ 0xFFFFFFFFu; }

void crc32_feed(const uint8_t* buffer, uint32_t count) {
  uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  feed_from_segment(segment, buffer, count);
}

void crc32_feed_window(const uint8_t* buffer, uint32_t count) {
  feed_from_segment(window_segment, buffer, count);
}
