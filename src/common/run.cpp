// The run's mode, the abort path and the error tally. abort_extraction may
// run as the Ctrl-Break handler at any point of the run, so it touches
// nothing but the console, error_count and the output file, which it
// closes so that what was written stays on the disk as a whole file.
#include "run.h"

#include "format.h"

uint8_t run_mode;
int16_t error_count;
int out_handle = no_handle;

void reset_run_state(void) {
  run_mode = mode_extract;
  error_count = 0;
}

void abort_extraction(void) {
  int handle = out_handle;
  out_handle = no_handle;
  if (handle != no_handle) abandon_file(handle);
  print_error("aborted, file may be corrupt.");
  error_count++;
  print_out("\nvolpar: found %i errors\n", (int32_t)error_count);
  exit_program(exit_aborted);
}

const char too_many_open_files[] = "too many open files (FILES= in CONFIG.SYS)\n";

void check_handles_left(void) {
  if (last_file_error() != file_too_many_open) return;
  print_error(too_many_open_files);
  error_count++;
  abort_extraction();
}
