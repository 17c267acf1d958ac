// For a build without a fast symbol loop: the symbol loop takes every code
// itself, and these are never called.
#ifndef VOLPAR_INFLATE_NO_FAST_LOOP_H
#define VOLPAR_INFLATE_NO_FAST_LOOP_H

#include "inflate_internal.h"

enum { fast_loop_present = 0 };

VOLPAR_INLINE void set_up_fast_loop(const decode_entry*, const decode_entry*, uint16_t, uint16_t) {}
VOLPAR_INLINE uint32_t decode_fast(uint32_t*) { return 0; }

#endif
