// Test hooks of the POSIX backend.
#ifndef VOLPAR_POSIX_HOOKS_H
#define VOLPAR_POSIX_HOOKS_H
#include <stdint.h>

// Allocations that may still succeed: -1 unlimited, 0 every allocation fails.
extern int32_t allocation_budget;

// When set, exit_program calls it instead of ending the process; it must not
// return (the fuzz targets jump back to their entry).
extern void (*exit_hook)(int code);

// When set, the key and line reads take standard input's bytes from it
// (-1 at the end of input) instead of file descriptor 0.
extern int (*input_hook)(void);

#endif
