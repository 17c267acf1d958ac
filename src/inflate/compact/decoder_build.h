// The decoder of a host build on the compact layout (the DOS program's
// layout, without its fast loop), so that the host's tests cover it.
#ifndef VOLPAR_INFLATE_DECODER_BUILD_H
#define VOLPAR_INFLATE_DECODER_BUILD_H

#include "../compact_layout.h"
#include "../near_tables.h"
#include "../no_fast_loop.h"

VOLPAR_INLINE void put_window_byte(uint8_t* at, uint8_t value) { *at = value; }
VOLPAR_INLINE void copy_piece(uint8_t* to, const uint8_t* from, size_t n) { copy_ascending(to, from, n); }

#endif
