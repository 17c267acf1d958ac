// Texts: NUL-terminated byte strings, compared, measured and put in DOS's
// case.
#ifndef VOLPAR_TEXT_H
#define VOLPAR_TEXT_H

#include "../platform/portab.h"

// 1 when the two texts are the same.
int same_text(const char* a, const char* b);
// The bytes before the text's NUL.
uint32_t measure_text(const char* text);
// A letter a to z in upper case, any other byte as it is: DOS's case.
char upper_case(char c);

#endif
