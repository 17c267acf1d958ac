// The deflate decoder (RFC 1951): reads the archive stream, writes into the
// 32 KB window and hands each full window to flush_window.
#ifndef VOLPAR_INFLATE_H
#define VOLPAR_INFLATE_H

#include "../platform/portab.h"

enum { window_size = 32768 };

extern uint8_t window[window_size];

// 1 while a distance may not reach before the first byte of the stream
// being decoded: set by the caller for a stream that follows another one
// (the window then holds the older stream's bytes), cleared as the window is
// handed on (flush_window). 0 for the run's first stream, whose zero-filled
// window reads as zeros.
extern uint8_t history_limited;

// Decoder results.
enum {
  inflate_ok = 0,
  inflate_bad_data = 1,
  inflate_bad_lengths = 2,  // block type 3, over-subscribed or empty code
  inflate_no_memory = 3
};

// Decodes the whole deflate stream at the archive stream's position; on
// success the stream stands on the first byte after the deflate data.
int16_t inflate_stream(void);

#endif
