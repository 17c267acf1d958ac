// The window's bytes to the CRC-32 and to the tar reader. The CRC-32 takes
// in each byte once, as a stream ends or as the window fills, so that it
// covers a stream whole as soon as the stream ends, even where a window holds
// the end of one gzip member and the start of the next.
#include "window_flush.h"

#include "../common/crc32.h"
#include "../inflate/inflate.h"
#include "../platform/platform.h"

uint16_t crc_position;
uint32_t stream_length;

void reset_window_flush(void) {
  crc_position = 0;
  stream_length = 0;
}

namespace {

// The window's first count bytes to the tar reader, one chunk (none when
// count is 0).
void pass_window(uint16_t count) {
  if (count != 0) pass_chunk(window, count);
}

}  // namespace

void update_window_crc(void) {
  uint16_t count = (uint16_t)(window_pos - crc_position);
  crc32_feed_window(window + crc_position, count);
  stream_length += count;
  crc_position = window_pos;
}

void flush_window(void) {
  // A stream limited to its own bytes that has not filled a window yet may
  // now reach back into the window's older part down to its start; one that
  // has, anywhere.
  wrap_floor = wrap_floor > window_size ? match_floor : 0;
  match_floor = 0;
  window_pos = window_size;
  check_for_break();
  update_window_crc();
  crc_position = 0;
  pass_window(window_size);
}

void flush_window_rest(void) { pass_window(crc_position); }
