// Test hooks of the POSIX backend.
#ifndef VOLPAR_POSIX_HOOKS_H
#define VOLPAR_POSIX_HOOKS_H
#include <stdint.h>

// Allocations that may still succeed: -1 unlimited, 0 every allocation fails.
extern int32_t allocation_budget;

#endif
