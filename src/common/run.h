// What every part of the run shares: the mode it runs in, the error tally,
// the abort and the exit codes.
#ifndef VOLPAR_RUN_H
#define VOLPAR_RUN_H

#include "../platform/platform.h"

// Exit codes of a run.
enum {
  exit_intact = 0,              // everything extracted and checked
  exit_damaged = 1,             // the run reached its end but met damage or errors
  exit_aborted = exit_on_break, // Ctrl-Break, Quit, or a failed write
  exit_no_payload = 255         // no usable payload, a bad command line or a
                                // destination folder that cannot be entered
};

// What the run does with the archive, from the command line.
enum { mode_extract = 0, mode_list = 1, mode_test = 2 };
extern uint8_t run_mode;

// Errors met while creating directories and files; shown only by the abort.
extern int16_t error_count;

// The output file being written (the tar reader's), no_handle while none
// is open; the abort closes it.
extern int out_handle;

// Puts the mode and the error tally back to their start values.
void reset_run_state(void);

// Closes the output file, prints the two abort messages and exits with
// code 2.
VOLPAR_NORETURN void abort_extraction(void);

// "too many open files (FILES= in CONFIG.SYS)\n", after "\nvolpar: error - ".
extern const char too_many_open_files[];

// After a create or an open that failed: when no file handle was left
// (DOS error 4), says so and ends the run through the abort path.
void check_handles_left(void);

#endif
