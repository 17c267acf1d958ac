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
  exit_no_payload = 255 // no usable payload
};

// Runs the whole extraction once; returns the exit code. argv[0] names the
// program's own file; argc > 1 when there are arguments (the DOS program
// passes its command tail unsplit as argv[1]).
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
