// The decoder's compact layout, laid out for size (the DOS program's; a host
// build can take it too, to test it): the blocks read their bits on the
// module state itself through the frame's refill_bits and consume_bits, the
// decoding tables are built in 16-bit words, and a match is copied one byte
// at a time. The DOS program's fast loop takes nearly every code, and what
// it leaves (a few codes in a thousand) may go slowly.
#ifndef VOLPAR_INFLATE_COMPACT_LAYOUT_H
#define VOLPAR_INFLATE_COMPACT_LAYOUT_H

#include "inflate_internal.h"

// Counts, codes and entry offsets of a table build all fit in 16 bits; the
// 16-bit build handles them in its own word size.
typedef uint16_t table_word;

struct module_input {};

VOLPAR_INLINE void load_input(module_input&) {}
VOLPAR_INLINE void store_input(const module_input&) {}
VOLPAR_INLINE void need_bits(module_input&, uint32_t n) { refill_bits((uint16_t)n); }
VOLPAR_INLINE uint32_t low_bits(const module_input&, uint32_t n) {
  return bit_buffer & (((uint32_t)1 << n) - 1);
}
VOLPAR_INLINE void drop_bits(module_input&, uint32_t n) { consume_bits((uint16_t)n); }
VOLPAR_INLINE uint32_t take(module_input&, uint32_t n) { return take_bits((uint16_t)n); }

VOLPAR_INLINE void sync_stream(const module_input&) {}
VOLPAR_INLINE int overrun(const module_input&) { return input_overrun(); }

typedef module_input header_input;
typedef module_input symbol_input;

// Copies n bytes ascending, one at a time, which is right for a source
// before the destination (a nearer one than n bytes repeats its pattern)
// and after it: a repeated string instruction (DOSBox counts one
// instruction a byte).
VOLPAR_INLINE void copy_ascending(uint8_t* to, const uint8_t* from, size_t n) {
#if defined(__i386__) || defined(__x86_64__)
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
#else
  for (size_t i = 0; i < n; i++) to[i] = from[i];
#endif
}

#endif
