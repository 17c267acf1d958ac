// The deflate decoder (RFC 1951): reads the archive stream, writes into the
// 32 KB window from window_pos on and hands each full window to
// flush_window.
#ifndef VOLPAR_INFLATE_H
#define VOLPAR_INFLATE_H

#include "../platform/portab.h"

enum { window_size = 32768 };

// The window: its bytes are read and written through the window calls of
// platform.h (on DOS it lies outside the program's segment).
extern uint8_t window[window_size];
extern uint16_t window_pos;  // next output position in window, 0..32767

// Where a match's source may start, as window positions: at match_floor or
// after without going round the window's end, at wrap_floor or after in its
// older part. Both 0 for the run's first stream, whose zero-filled window
// reads as zeros; limit_history moves them for a stream that follows another
// in the window, so that its matches reach no byte before its own first one,
// and flush_window moves them on as the window fills (wrap_floor
// 2 * window_size: no source in the older part).
extern uint32_t match_floor;
extern uint32_t wrap_floor;

// Puts the window (zero-filled), its position, the match floors and the bit
// input back to their state at program start.
void reset_decoder_state(void);

// The window position where the next stream's output starts (window_pos)
// becomes the limit of its matches.
void limit_history(void);

// Decoder results.
enum inflate_result : int16_t {
  inflate_ok = 0,
  inflate_bad_data = 1,
  inflate_bad_lengths = 2,  // an over-subscribed or empty code
  inflate_no_memory = 3,
  inflate_bad_block_type = 4  // block type 3
};

// The decoder's output, bound at link time: declared here and defined by the
// program that takes the output (the extractor's window flush; the tools and
// benchmarks have their own). flush_window takes the full window (window_pos
// is set to 0 after it returns) and moves match_floor and wrap_floor on as
// described above; update_window_crc is called at the end of each stream,
// with window_pos after its last byte. They stay two calls, not one
// (pointer, count) output: the full window also moves the match floors on
// and restarts the window, the end of a stream does neither (a following
// gzip member decodes on in the same window), and what of the window the
// CRC-32 has already taken (crc_position) is the window flush's to track.
void flush_window(void);
void update_window_crc(void);

// Decodes the whole deflate stream at the archive stream's position into the
// window from window_pos on; on success the archive stream stands on the
// first byte after the deflate data and the CRC-32 has taken in the stream's
// output up to window_pos (update_window_crc).
inflate_result inflate_stream(void);

#endif
