// The DOS program's decoder: the compact layout and the fast symbol loop.
#ifndef VOLPAR_INFLATE_DECODER_BUILD_H
#define VOLPAR_INFLATE_DECODER_BUILD_H

#include "../compact_layout.h"
#include "../fast_loop.h"
#include "far_tables.h"
#include "window_byte.h"

// A match moves within the window, outside the segment, with ES on it (the
// source through ES too), one byte a step.

VOLPAR_INLINE void copy_piece(uint8_t* to, const uint8_t* from, size_t n) {
  asm volatile("pushw %%es\n\tmovw %[s], %%es\n\trep movsb %%es:(%%esi), %%es:(%%edi)\n\tpopw %%es"
               : "+D"(to), "+S"(from), "+c"(n)
               : [s] "m"(window_segment)
               : "memory");
}

// The fast loop's copies of ECX bytes from ESI to EDI within the window
// (ES holds its segment there): bytes, and for a source 4 or more bytes back
// the odd byte and the odd word first (each shifted out of the count), then
// double words: five steps and the moves (DOSBox counts a repeated move a
// step each).
#define VOLPAR_FAST_COPY_BYTES "rep movsb %%es:(%%esi), %%es:(%%edi)\n\t"
#define VOLPAR_FAST_COPY_WORDS                  \
  "shrl $1, %%ecx\n\t"                          \
  "jnc 20f\n\t"                                 \
  "movsb %%es:(%%esi), %%es:(%%edi)\n"           \
  "20:\n\t"                                     \
  "shrl $1, %%ecx\n\t"                          \
  "jnc 21f\n\t"                                 \
  "movsw %%es:(%%esi), %%es:(%%edi)\n"           \
  "21:\n\t"                                     \
  "rep movsl %%es:(%%esi), %%es:(%%edi)\n\t"

#endif
