// The message formatter shared by both builds, on top of the platform's
// write_console, so that both print the same bytes.
#ifndef VOLPAR_FORMAT_H
#define VOLPAR_FORMAT_H

#include "../platform/platform.h"

// printf-like output through the shared formatter: %s %i %u %X with an
// optional "0" flag and a width ("%02i"), and "%%". Safe to call from the
// Ctrl-Break handler: it formats on the stack and writes through
// write_console.
void print_out(const char* format, ...);
void print_err(const char* format, ...);
void print_to(int stream, const char* format, va_list args);
// The program's error and warning lines: "\nvolpar: error - " or
// "\nvolpar: warning - " and then the format, on standard output (errors
// also on a given stream).
void print_error(const char* format, ...);
void print_error_to(int stream, const char* format, va_list args);
void print_warning(const char* format, ...);

// Host only (the DOS program never formats into a text): formats into text
// (at most capacity - 1 bytes and a NUL); returns the length it would have
// had.
uint32_t format_text(char* text, uint32_t capacity, const char* format, ...);

#endif
