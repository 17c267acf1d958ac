// Every compiler and memory-model switch of the project lives here.
//
// VOLPAR_DOS is defined by the 16-bit build (g++ -m16, tiny model: code, data
// and stack share one 64 KB segment, pointers are 32-bit offsets below
// 0x10000). Without it the code builds for a POSIX host.
#ifndef VOLPAR_PORTAB_H
#define VOLPAR_PORTAB_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

// The 16-bit build has no libgcc that works in real mode: no 64-bit division,
// no floating point. Keep rarely used code small.
#define VOLPAR_COLD __attribute__((cold, noinline))
#define VOLPAR_INLINE inline __attribute__((always_inline))
#define VOLPAR_NORETURN __attribute__((noreturn))

// Both builds' compilers are GCC's kind (g++, clang++, MinGW's g++).
#define VOLPAR_LIKELY(x) __builtin_expect(!!(x), 1)
#define VOLPAR_UNLIKELY(x) __builtin_expect(!!(x), 0)

// The freestanding DOS build brings its own small C library (memcpy, memset,
// memmove, memcmp); the host uses the system one. Both are reached through
// the compiler's builtins so that small constant copies are inlined.
#if defined(VOLPAR_DOS)
extern "C" {
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
}
#else
#include <string.h>
#endif

#endif
