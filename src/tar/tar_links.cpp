// Hard and symbolic links become copies of the file they name, when that
// file lies below the extraction folder and is there on disk.
#include "../common/format.h"
#include "../common/run.h"
#include "../common/text.h"
#include "../platform/platform.h"
#include "tar.h"
#include "tar_internal.h"

namespace {

// Adds the "/"-separated components of text up to end to the path being
// built in out_path, of length bytes so far: empty ones and "." are passed
// over, ".." takes back the last one when climb is set and is passed over
// otherwise (as the name mapping makes it "."). Returns the path's new
// length, or -1 when the path would leave the extraction folder or not fit.
int32_t add_components(const char* text, const char* end, int climb, uint32_t length) {
  while (text < end) {
    const char* component = text;
    while (text < end && *text != '/') text++;
    uint32_t size = (uint32_t)(text - component);
    if (text < end) text++;
    if (size == 0 || (size == 1 && component[0] == '.')) continue;
    if (size == 2 && component[0] == '.' && component[1] == '.') {
      if (!climb) continue;
      if (length == 0) return -1;
      while (length != 0 && out_path[--length] != '/') {
      }
      continue;
    }
    if (length + size + 1 >= out_path_size) return -1;
    if (length != 0) out_path[length++] = '/';
    while (component < text && *component != '/') out_path[length++] = *component++;
  }
  return (int32_t)length;
}

// The start of the next component of a DOS path that names something:
// past "/" and "." components, which do not change the file named.
const char* next_component(const char* p) {
  for (;;) {
    while (*p == '/') p++;
    if (*p != '.' || (p[1] != '/' && p[1] != 0)) return p;
    p++;
  }
}

// Whether two DOS paths name the same file, as DOS reads them.
int same_dos_path(const char* a, const char* b) {
  for (;;) {
    a = next_component(a);
    b = next_component(b);
    if (*a == 0 || *b == 0) return *a == *b;
    do {
      if (upper_case(*a) != upper_case(*b)) return 0;
      a++, b++;
    } while (*a != 0 && *a != '/');
    if (*b != 0 && *b != '/') return 0;
  }
}

}  // namespace

void open_link(void) {
  // The target as a tar name below the extraction folder, built in
  // out_path: a hard link names an entry of the archive; a symbolic link
  // is read from the link's own folder, and an absolute one lies outside.
  char* target = link_or_map.text;
  target[name_capacity - 1] = 0;
  uint32_t n = measure_text(target);
  int symbolic = entry_type == '2';
  int32_t length = 0;
  if (symbolic) {
    const char* folder_end = entry_name;
    for (const char* p = entry_name; *p != 0; p++)
      if (*p == '/') folder_end = p;
    length = target[0] == '/' ? -1 : add_components(entry_name, folder_end, 0, 0);
  }
  if (length >= 0) length = add_components(target, target + n, symbolic, (uint32_t)length);
  // A target outside gets an empty path, which names no file.
  out_path[length < 0 ? 0 : length] = 0;
  // Its DOS path takes the link name's place; the link's own goes back to
  // out_path.
  map_tar_name(out_path, target);
  map_tar_name(entry_name, out_path);

  // A link to its own DOS name: the file there is left alone, whole.
  if (same_dos_path(target, out_path)) {
    begin_entry_line();
    return;
  }
  int source = open_for_reading(target);
  if (source == no_handle) check_handles_left();
  skip_entry = open_output_file(entry_name, out_path);
  int copied = 0;
  if (source != no_handle) {
    // The target's path is no longer needed: its buffer carries the bytes.
    while (!skip_entry) {
      int32_t got = read_file(source, target, name_capacity - 1);
      if (got <= 0) {
        copied = got == 0;
        break;
      }
      write_entry_data(target, (uint32_t)got);
    }
    close_file(source);
  }
  if (!skip_entry && !copied) print_warning("link target not found, %s left empty\n", out_path);
}
