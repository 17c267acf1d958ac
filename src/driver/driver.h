// The extraction driver: the run from banner to integrity check.
#ifndef VOLPAR_DRIVER_H
#define VOLPAR_DRIVER_H

#include "../common/run.h"

// Set by /E: the stored command is not run after the extraction.
extern uint8_t extract_only;

// Reads the command line (options start with "/" or "-", in any case; one
// other word names the destination folder). Returns -1 to go on with the
// run, or the exit code to end it with: 0 after the usage text asked for,
// 255 after a command line it cannot take (the usage on standard error).
int read_command_line(int argc, char** argv);

// After an extraction that went well, runs the archive's stored command
// (unless /E was given): the program ends with its exit code, or the
// result is 1 when it cannot be started. An extraction with damage or
// errors does not run it (result 1). Returns code, the run's own, when
// there is no command to run.
int run_stored_command(int code);

// The disk-error handler (set_disk_error_handler): shows the drive and the
// kind of error and asks " [RA] R\b"; returns for Retry, or ends the run
// through the abort path (after a read of the program's own file with
// "can't read own executable"). A failed read of the own file without a
// critical error goes that way at once.
void ask_disk_error(int drive, int code, int own_file);

// The run's exit code from whether it met damage; in test mode after the
// last line that says whether the archive is intact.
int finish_run(int damaged);

// run_extraction, the program's entry (platform.h), runs the whole
// extraction once and returns the exit code.

// Byte offset of the payload: the executable size its MZ header describes,
// from the first 6 bytes of that header.
uint32_t compute_payload_offset(const uint8_t* stub_header);

extern uint32_t payload_offset;

// Forgets the destination folder, /E and the payload offset of a run.
void reset_driver_state(void);

// Host only (reset_host.cpp), for a process that runs the extraction more
// than once: closes an output file an aborted run left open, closes the
// archive stream, and puts the state of every part back to its start: the
// tar reader with its remembered answers and settings, the chunk sink, the
// run's mode and error tally, the driver's, the CRC-32, the container
// fields, the decoder's window and bit input, the window flush, the time
// zone. Blocks that an aborted run left allocated (decoding tables) are
// the caller's to release.
void reset_extraction(void);

#endif
