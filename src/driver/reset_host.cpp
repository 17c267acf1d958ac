// Host only: the state of every part above the platform back to its values
// at program start, for a process that runs the extraction many times (the
// fuzz targets, the unit tests). The DOS program runs once and never needs
// it; the platform backend's own state is the backend's (posix_hooks.h).
#include "../common/crc32.h"
#include "../common/stream.h"
#include "../common/time_rules.h"
#include "../container/container.h"
#include "../inflate/inflate.h"
#include "../platform/platform.h"
#include "../tar/tar.h"
#include "driver.h"
#include "window_flush.h"

void reset_extraction(void) {
  if (out_handle != no_handle) close_file(out_handle);
  reset_tar_reader();
  close_archive_stream();
  reset_chunk_sink();
  reset_run_state();
  reset_driver_state();
  crc32_reset();
  reset_container_state();
  reset_decoder_state();
  reset_window_flush();
  reset_time_zone();
}
