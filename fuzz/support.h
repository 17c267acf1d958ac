// Helpers shared by the fuzz targets.
#ifndef VOLPAR_FUZZ_SUPPORT_H
#define VOLPAR_FUZZ_SUPPORT_H
#include <stddef.h>
#include <stdint.h>

// Sends standard output and standard error to /dev/null once.
void silence_console(void);

// Whether a mapped path stays inside the current folder: no leading "/",
// no component "..", no drive letter, no backslash.
bool path_stays_inside(const char* path);

// Whether a component's part before its first dot is a DOS device name
// (CON, PRN, AUX, NUL, CLOCK$, COM1-COM9, LPT1-LPT9, in any case).
bool names_a_device(const char* path);

#endif
