// The DOS program's window lies outside its segment (platform.h): a literal
// goes into it through GS.
#ifndef VOLPAR_INFLATE_DOS_WINDOW_BYTE_H
#define VOLPAR_INFLATE_DOS_WINDOW_BYTE_H

#include "../../platform/platform.h"

VOLPAR_INLINE void put_window_byte(uint8_t* at, uint8_t value) {
  asm volatile("movw %[s], %%gs\n\tmovb %[v], %%gs:(%[a])"
               :
               : [s] "m"(window_segment), [v] "q"(value), [a] "r"(at)
               : "memory");
}

#endif
