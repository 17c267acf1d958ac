// Host only (not part of the DOS program): every subsystem's state back to
// its start values between runs in one process.
#include "reset.h"

#include "../container/container.h"
#include "../inflate/inflate.h"
#include "../platform/platform.h"
#include "../platform/posix/posix_hooks.h"
#include "../tar/tar.h"
#include "crc32.h"
#include "driver.h"
#include "write_buffer.h"

void reset_extraction_state(void) {
  if (out_handle != no_handle) close_file(out_handle);
  reset_tar_reader();
  memset(out_path, 0, sizeof out_path);
  entry_stamp[0] = entry_stamp[1] = 0;
  close_archive_stream();
  release_memory(write_buffer);
  write_buffer = 0;
  write_fill = 0;
  chunk_sink = tar_consume;
  error_count = 0;
  run_mode = mode_extract;
  destination = 0;
  payload_offset = 0;
  crc32_update(0, 0);
  crc_location = 0;
  memset(zip_header, 0, sizeof zip_header);
  memset(window, 0, window_size);
  history_limited = 0;
  zone_offset = 18000;
  daylight_flag = 1;
  line_feed_pending = 0;
  held_byte = -1;
}
