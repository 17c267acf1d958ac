// Host only (not part of the DOS program): every subsystem's state back to
// its start values between runs in one process.
#include "reset.h"

#include "common/stream.h"
#include "common/time_rules.h"
#include "container/container.h"
#include "inflate/inflate.h"
#include "platform/platform.h"
#include "platform/posix/posix_hooks.h"
#include "tar/tar.h"
#include "common/crc32.h"
#include "common/run.h"
#include "driver/driver.h"
#include "driver/window_flush.h"

void reset_extraction_state(void) {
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
  reset_console_input();
}
