// The DOS program's decoder: the compact layout and the fast symbol loop.
#ifndef VOLPAR_INFLATE_DECODER_BUILD_H
#define VOLPAR_INFLATE_DECODER_BUILD_H

#include "../compact_layout.h"
#include "../fast_loop.h"

VOLPAR_INLINE void copy_piece(uint8_t* to, const uint8_t* from, size_t n) { copy_ascending(to, from, n); }

// The fast loop's copies of ECX bytes from ESI to EDI: bytes, and for a
// source 4 or more bytes back double words, then the odd bytes.
#define VOLPAR_FAST_COPY_BYTES "rep movsb\n\t"
#define VOLPAR_FAST_COPY_WORDS      \
  "movl %%ecx, %%eax\n\t"           \
  "shrl $2, %%ecx\n\t"              \
  "rep movsl\n\t"                   \
  "movl %%eax, %%ecx\n\t"           \
  "andl $3, %%ecx\n\t"              \
  "rep movsb\n\t"

#endif
