// The extraction driver: the run from banner to integrity check, the abort
// path and the error tally.
#ifndef VOLPAR_DRIVER_H
#define VOLPAR_DRIVER_H

#include "../platform/portab.h"

// Exit codes of a run.
enum {
  exit_intact = 0,      // everything extracted and checked
  exit_damaged = 1,     // the run reached its end but met damage or errors
  exit_aborted = 2,     // Ctrl-Break, Quit, or a failed write
  exit_no_payload = 255 // no usable payload, no write buffer, a bad command
                        // line or a destination folder that cannot be entered
};

// What the run does with the archive, from the command line.
enum { mode_extract = 0, mode_list = 1, mode_test = 2 };
extern uint8_t run_mode;
// The folder to extract below, from the command line; null for the current
// directory.
extern char* destination;

// Reads the command line (options start with "/" or "-", in any case; one
// other word names the destination folder). Returns -1 to go on with the
// run, or the exit code to end it with: 0 after the usage text asked for,
// 255 after a command line it cannot take (the usage on standard error).
int read_command_line(int argc, char** argv);

// When extracting below a destination folder: makes it with its parents
// where missing and makes it the current directory (the platform puts the
// user's back at exit). 0, or 1 when it cannot be entered (reported).
int enter_destination(void);

// The run's exit code from whether it met damage; in test mode after the
// last line that says whether the archive is intact.
int finish_run(int damaged);

// Runs the whole extraction once; returns the exit code. argv[0] names the
// program's own file; argc > 1 when there are arguments, all in argv[1]
// (the DOS program passes its command tail unsplit, the host build joins
// its arguments with blanks).
int run_extraction(int argc, char** argv);

// Byte offset of the payload: the executable size its MZ header describes,
// from the first 6 bytes of that header.
uint32_t compute_payload_offset(const uint8_t* stub_header);

extern uint32_t payload_offset;

// Errors met while creating directories and files; shown only by the abort.
extern int16_t error_count;

// Prints the two abort messages and exits with code 2.
VOLPAR_NORETURN void abort_extraction(void);

#endif
