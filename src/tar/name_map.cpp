// Tar names onto DOS paths: one left-to-right pass that cuts each component
// to 8.3, drops what DOS cannot hold, writes each UTF-8 character as one and
// never writes more characters than it reads. Whatever the name, the path stays below the current directory and
// names no DOS device. Where DOS has long names, a second mapping keeps
// each component whole instead.
#include "../common/text.h"
#include "../platform/platform.h"
#include "tar.h"

namespace {

// The device names that DOS recognises in any directory, whatever the
// extension: four of three letters, COM and LPT with a digit 1 to 9 after
// them (the "#"), and CLOCK$.
const char device_names[] = "CON\0PRN\0AUX\0NUL\0COM#\0LPT#\0CLOCK$";

// Whether the base part of a component (its characters before the first
// dot, at most 8) names a device, in either case. (DOS would pass over
// trailing spaces, but the mapping leaves none.)
int is_device_name(const char* base, uint32_t length) {
  const char* device = device_names;
  for (uint8_t n = 0; n < 7; n++) {
    uint32_t i = 0;
    for (; i < length; i++, device++) {
      char c = upper_case(base[i]);
      if (*device == '#' ? (uint8_t)(c - '1') >= 9 : *device != c) break;
    }
    if (i == length && *device == 0) return 1;
    while (*device++ != 0) {
    }
  }
  return 0;
}

// Tidies the output component that starts at begin and ends at end; returns
// its new end. A component of dots only becomes one dot, so that no ".."
// survives. Any other loses its final dots, which DOS would drop (so that
// "abc." is the file "abc" in every check of the mapped names); a name
// that starts with a dot, which DOS does not take, or names a device, or
// whose first byte is 0xE5, which marks a deleted entry in a FAT
// directory, has "_" for its first character.
char* finish_component(char* begin, char* end) {
  char* p = begin;
  while (p < end && *p == '.') p++;
  if (p == end) return end - begin >= 2 ? begin + 1 : end;
  while (end[-1] == '.') end--;
  p = begin;
  while (p < end && *p != '.') p++;
  if (p == begin || is_device_name(begin, (uint32_t)(p - begin)) || (uint8_t)*begin == 0xE5) *begin = '_';
  return end;
}

// The characters that DOS does not take in an 8.3 name, besides the control
// bytes below 0x20: the space first (DOS takes a space, but no one can type
// such a name at the prompt), then the six that long names take, then
// those that no name takes (long_name_refused).
const char replaced_characters[] = " ,+=;[]\\:\"*<>?|\x7F";
const char* const long_name_refused = replaced_characters + 7;

// c, or "_" for a control byte and for the characters from refused on.
char replace_character(char c, const char* refused = replaced_characters) {
  if ((uint8_t)c < ' ') return '_';
  for (const char* r = refused; *r != 0; r++)
    if (*r == c) return '_';
  return c;
}

// The letters of the characters U+00C0 to U+017F, as runs: a run's length
// less one in the top three bits, its letter in the low five (0 for "_", 1
// to 26 for "a" to "z"). The case comes from the code point (see
// read_character). Made by tools/make_letter_table.py.
const uint8_t letter_runs[] = {
    0xA1, 0x00, 0x03, 0x65, 0x69, 0x00, 0x0E, 0x8F, 0x20, 0x75, 0x19, 0x20,
    0xA1, 0x00, 0x03, 0x65, 0x69, 0x00, 0x0E, 0x8F, 0x20, 0x75, 0x19, 0x00,
    0x19, 0xA1, 0xE3, 0x24, 0x20, 0xE5, 0x25, 0xE7, 0x28, 0x20, 0xE9, 0x09,
    0x40, 0x2A, 0x2B, 0x00, 0xAC, 0x60, 0xAE, 0x40, 0xAF, 0x20, 0xB2, 0xF3,
    0x74, 0x20, 0xF5, 0x75, 0x37, 0x59, 0xBA, 0x00,
};

// The one character of the name that starts with the byte c (from 0x80
// up), the bytes after it at next: a well-formed UTF-8 sequence of 2 to 4
// bytes becomes the ASCII letter that a Latin letter from U+00C0 to U+017F
// decomposes into ("e" for an e with an accent), "_" for any other
// character; any other byte (an old code page's letter) stays as it is.
// Returns the character in the low byte and the number of bytes after c
// that it takes in the high byte.
VOLPAR_COLD uint16_t read_character(uint8_t c, const uint8_t* next) {
  // C0 and C1 start only overlong forms, F5 and up nothing.
  if (c < 0xC2 || c > 0xF4) return c;
  uint8_t count = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;  // bytes after the first
  for (uint8_t i = 0; i < count; i++)
    if ((next[i] & 0xC0) != 0x80) return c;  // the name's NUL ends it too
  // The code point of two bytes, the top 10 bits of one of three, the top 9
  // of one of four: enough to rule out the overlong forms, the surrogates
  // (U+D800 to U+DFFF) and what lies past U+10FFFF.
  uint16_t top = (uint16_t)((c & (0x3F >> count)) << 6 | (next[0] & 0x3F));
  if (count == 2 ? top < 0x20 || top >> 5 == 0x1B : count == 3 && (uint16_t)(top - 0x10) > 0xFF)
    return c;
  uint16_t taken = (uint16_t)(count << 8);
  uint16_t index = (uint16_t)(top - 0xC0);
  if (count != 1 || index >= 0xC0) return taken | '_';
  uint16_t place = index;  // the place in its run, once the run is found
  const uint8_t* run = letter_runs;
  while (place > (uint16_t)(*run >> 5)) place = (uint16_t)(place - (*run++ >> 5) - 1);
  uint8_t letter = *run & 31;
  if (letter == 0) return taken | '_';
  // Below U+0100 the letters before U+00E0 are upper case; from there on
  // each run alternates, upper case first.
  uint8_t lower = index < 0x40 ? index >= 0x20 : place & 1;
  return taken | (uint8_t)((lower ? 'a' - 1 : 'A' - 1) + letter);
}

// ---- Long names ----

// Tidies the long name of one component, begin to end, before next (the
// "/" that follows it, or the name's NUL); returns its new end. An empty
// component and one of dots only name the folder they are in: nothing, or
// "." on the way to a further name (as in "./x"). In any other, trailing
// dots and blanks, which DOS would drop, become "_"; a device name (its
// base part before the first dot, trailing blanks passed over, as DOS
// reads it) and a first byte 0xE5 give "_" for the first character, as in
// 8.3 names.
char* finish_long_component(char* begin, char* end, char next) {
  char* p = begin;
  while (p < end && *p == '.') p++;
  if (p == end) {
    if (begin != end && next != 0) *begin++ = '.';
    return begin;
  }
  for (p = end; p > begin && (p[-1] == '.' || p[-1] == ' ');) *--p = '_';
  p = begin;
  while (p < end && *p != '.') p++;
  while (p > begin && p[-1] == ' ') p--;
  if (is_device_name(begin, (uint32_t)(p - begin)) || (uint8_t)*begin == 0xE5) *begin = '_';
  return end;
}

}  // namespace

void map_long_name(const char* name, char* path) {
  char* out = path;
  char* component = path;
  for (const char* in = name;;) {
    char c = *in++;
    if (c == '/' || c == 0) {
      out = finish_long_component(component, out, c);
      if (c == 0) break;
      // A "/" ends a component that names something: one stands for a run
      // of them, and none leads the path.
      if (out != component) *out++ = '/';
      component = out;
      continue;
    }
    if ((uint8_t)c >= 0x80) {
      uint16_t character = read_character((uint8_t)c, (const uint8_t*)in);
      in += character >> 8;
      c = (char)character;
    }
    *out++ = replace_character(c, long_name_refused);
  }
  *out = 0;
}

void map_tar_name(const char* name, char* path) {
  if (long_names_in_use()) {
    map_long_name(name, path);
    return;
  }
  const char* in = name;
  char* out = path;
  char* component = path;
  uint32_t limit = 8;     // 8 in the base part, 3 in the extension
  uint32_t position = 1;  // place of the next character in its part
  while (*in == '/') in++;
  for (;;) {
    char c = *in;
    if (c == 0) break;
    in++;
    if (c == '/') {
      while (*in == '/') in++;  // an empty component names nothing
      out = finish_component(component, out);
      *out++ = '/';
      component = out;
      limit = 8;
      position = 1;
      continue;
    }
    if (c == '.') {
      if (position == 1) {
        // A lone "." before "/" stays; a final dot goes; otherwise the
        // character after the dot takes its place as an ordinary one.
        if (*in == 0) break;
        if (*in != '/') c = *in++;
      } else if (limit == 8) {
        *out++ = '.';
        limit = 3;
        position = 1;
        continue;
      } else {
        while (*in != 0 && *in != '/') in++;
        continue;
      }
    }
    if ((uint8_t)c >= 0x80) {
      uint16_t character = read_character((uint8_t)c, (const uint8_t*)in);
      in += character >> 8;
      c = (char)character;
    }
    if (position <= limit) *out++ = replace_character(c);
    position++;
  }
  out = finish_component(component, out);
  *out = 0;
}
