// Test hooks of the POSIX backend.
#ifndef VOLPAR_POSIX_HOOKS_H
#define VOLPAR_POSIX_HOOKS_H
#include "../portab.h"

// Allocations that may still succeed: -1 unlimited, 0 every allocation fails.
extern int32_t allocation_budget;

// When set, told of each block allocate_memory hands out (allocated 1) and
// each block release_memory takes back (allocated 0): the fuzz targets count
// live blocks, and release those an aborted run leaves behind.
extern void (*memory_hook)(void* block, int allocated);

// Bytes that write_file may still write before it reports a full disk: -1
// unlimited.
extern int32_t write_budget;

// When set, exit_program calls it instead of ending the process; it must not
// return (the fuzz targets jump back to their entry).
extern void (*exit_hook)(int code);

// -1: output_is_console asks whether standard output is a terminal; 0 or
// 1: it answers that (the fuzz targets, whose output goes nowhere, take the
// console's paths, the progress figure among them).
extern int console_output;

// When set, the key and line reads take standard input's bytes from it
// (-1 at the end of input) instead of file descriptor 0.
extern int (*input_hook)(void);

// When set, names_device asks it whether DOS would take path as a device
// (the unit tests' stand-in for a name a DOS driver installed).
extern int (*device_hook)(const char* path);

// When set, asked before each disk call whether it fails as through DOS's
// critical-error path (a write-protected, empty or bad disk), for the
// dialogue that follows to be tested on the host: returns -1 to let the
// call run, or DOS's critical-error code (0 write-protected, 4 data error,
// ...) with *drive set (0 = A:; the current drive C: unless set), or
// disk_fault_plain plus a DOS error code for a call that fails without a
// critical error (32, a sharing violation; any other for a failed read).
enum {
  disk_call_read,       // read_file, read_file_ahead
  disk_call_write,      // write_file
  disk_call_create,     // create_new_file, open_for_overwrite
  disk_call_open,       // open_for_reading
  disk_call_close,      // close_file, set_file_time
  disk_call_make_dir,   // make_dir
  disk_call_enter       // enter_directory
};
enum { disk_fault_plain = 0x100 };
extern int (*disk_fault_hook)(int call, int* drive);
// When set, run_command ends the program with its result instead of
// starting /bin/sh (the fuzz targets run no command an archive names).
extern int (*command_hook)(const char* command);

// Runs the extraction with the program's own file as argv[0] and the
// arguments after it joined by blanks into one string, as the DOS
// program's command tail comes, and exits with its code (build/volpar's
// entry, and the test programs' that set hooks first).
VOLPAR_NORETURN void run_with_arguments(int argc, char** argv);

// Forgets what the key and line reads keep between calls (a CR just read,
// whose LF belongs to the same line end; a byte read ahead after a key), for
// a new input.
void reset_console_input(void);

#endif
