// The DOS program's decoder: the compact layout and the fast symbol loop.
#ifndef VOLPAR_INFLATE_DECODER_BUILD_H
#define VOLPAR_INFLATE_DECODER_BUILD_H

#include "../compact_layout.h"
#include "../fast_loop.h"

VOLPAR_INLINE void copy_piece(uint8_t* to, const uint8_t* from, size_t n) { copy_ascending(to, from, n); }

// The fast loop's copies of ECX bytes from ESI to EDI: bytes, and for a
// source 4 or more bytes back the odd byte and the odd word first (each
// shifted out of the count), then double words: five steps and the moves
// (DOSBox counts a repeated move a step each).
#define VOLPAR_FAST_COPY_BYTES "rep movsb\n\t"
#define VOLPAR_FAST_COPY_WORDS      \
  "shrl $1, %%ecx\n\t"              \
  "jnc 20f\n\t"                     \
  "movsb\n"                          \
  "20:\n\t"                         \
  "shrl $1, %%ecx\n\t"              \
  "jnc 21f\n\t"                     \
  "movsw\n"                          \
  "21:\n\t"                         \
  "rep movsl\n\t"

#endif
