// The DOS program's decoder without its match copies, for the benchmark's
// stage breakdown: a match moves the window position on and leaves the
// window's bytes as they were. Chosen by the include path of the build.
#ifndef VOLPAR_INFLATE_DECODER_BUILD_H
#define VOLPAR_INFLATE_DECODER_BUILD_H

#include "inflate/compact_layout.h"
#include "inflate/dos/far_tables.h"
#include "inflate/dos/window_byte.h"
#include "inflate/fast_loop.h"

VOLPAR_INLINE void copy_piece(uint8_t*, const uint8_t*, size_t) {}

#define VOLPAR_FAST_COPY_BYTES "addl %%ecx, %%edi\n\t"
#define VOLPAR_FAST_COPY_WORDS VOLPAR_FAST_COPY_BYTES

#endif
