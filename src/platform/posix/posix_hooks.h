// Test hooks of the POSIX backend.
#ifndef VOLPAR_POSIX_HOOKS_H
#define VOLPAR_POSIX_HOOKS_H
#include <stdint.h>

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

// When set, the key and line reads take standard input's bytes from it
// (-1 at the end of input) instead of file descriptor 0.
extern int (*input_hook)(void);

// When set, names_device asks it whether DOS would take path as a device
// (the unit tests' stand-in for a name a DOS driver installed).
extern int (*device_hook)(const char* path);

// Forgets what the key and line reads keep between calls (a CR just read,
// whose LF belongs to the same line end; a byte read ahead after a key), for
// a new input.
void reset_console_input(void);

#endif
