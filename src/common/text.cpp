// Texts: the few string operations the extractor needs, on bytes (DOS
// names are compared and cased byte by byte, the C library's locale plays no
// part).
#include "text.h"

int same_text(const char* a, const char* b) {
  while (*a != 0 && *a == *b) a++, b++;
  return *a == *b;
}

uint32_t measure_text(const char* text) {
  uint32_t n = 0;
  while (text[n] != 0) n++;
  return n;
}

char upper_case(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }
