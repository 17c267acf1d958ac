// A stand-in for the window flush, linked instead of it into the benchmark
// builds of INFLATE.EXE that leave the flush out: a full window only moves
// the limits of the matches on, and nothing of it goes to the CRC-32 or to
// the chunks; a stream's end still feeds the CRC-32 the window's bytes up
// to window_pos, and the run's end passes those as the last chunks.
#include "common/crc32.h"
#include "driver/window_flush.h"
#include "inflate/inflate.h"

uint16_t crc_position;

void update_window_crc(void) {
  crc32_feed_window(window + crc_position, (uint16_t)(window_pos - crc_position));
  crc_position = window_pos;
}

void flush_window(void) {
  wrap_floor = wrap_floor > window_size ? match_floor : 0;
  match_floor = 0;
}

void flush_window_rest(void) {
  if (crc_position != 0) pass_chunk(window, crc_position);
}
