// Tar names onto DOS paths: one left-to-right pass that cuts each component
// to 8.3, drops what DOS cannot hold and never writes more characters than it
// reads. Whatever the name, the path stays below the current directory and
// names no DOS device.
#include "tar.h"

namespace {

// The device names that DOS recognises in any directory, whatever the
// extension: four of three letters, COM and LPT with a digit 1 to 9 after
// them, and CLOCK$.
const char device_names[] = "CONPRNAUXNULCOMLPTCLOCK$";

// Whether the base part of a component (its characters before the first
// dot, at most 8) names a device. Trailing spaces do not count: DOS pads
// names with spaces itself.
int is_device_name(const char* base, uint32_t length) {
  while (length != 0 && base[length - 1] == ' ') length--;
  if (length > 6) return 0;
  char name[6];
  for (uint32_t i = 0; i < length; i++) {
    char c = base[i];
    name[i] = c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
  }
  uint32_t first = 0, last = 4;  // entries of three letters
  if (length == 6) return memcmp(name, device_names + 18, 6) == 0;
  if (length == 4 && name[3] >= '1' && name[3] <= '9') first = 4, last = 6;
  else if (length != 3) return 0;
  for (uint32_t i = first; i < last; i++)
    if (memcmp(name, device_names + 3 * i, 3) == 0) return 1;
  return 0;
}

// Tidies the output component that starts at begin and ends at end; returns
// its new end. A component of dots only becomes one dot, so that no ".."
// survives; a device name loses its first letter to "_", and so does a
// name whose first byte is 0xE5, which marks a deleted entry in a FAT
// directory.
char* finish_component(char* begin, char* end) {
  char* p = begin;
  while (p < end && *p == '.') p++;
  if (p == end) return end - begin >= 2 ? begin + 1 : end;
  p = begin;
  while (p < end && *p != '.') p++;
  if (is_device_name(begin, (uint32_t)(p - begin)) || (uint8_t)*begin == 0xE5) *begin = '_';
  return end;
}

// The characters that DOS does not take in a file name, besides the control
// bytes below 0x20.
const char replaced_characters[] = ",+\\=:\"*;<>?[]|\x7F";

char replace_character(char c) {
  if ((uint8_t)c < 0x20) return '_';
  for (const char* r = replaced_characters; *r != 0; r++)
    if (*r == c) return '_';
  return c;
}

}  // namespace

void map_tar_name(const char* name, char* path) {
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
    if (position <= limit) *out++ = replace_character(c);
    position++;
  }
  out = finish_component(component, out);
  *out = 0;
}
