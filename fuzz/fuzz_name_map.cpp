// The DOS name mapping on any name of up to 256 bytes: the result is never
// longer than the name, always stays inside the current folder, and holds
// no byte that DOS does not take in a file name, nor a space, no empty
// component, and none but "." that starts or ends with a dot.
#include <stdlib.h>
#include <string.h>

#include "support.h"
#include "tar/tar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char name[out_path_size];
  size_t n = 0;
  for (size_t i = 0; i < size && n < out_path_size - 1; i++)
    if (data[i] != 0) name[n++] = (char)data[i];
  name[n] = 0;
  char path[out_path_size];
  memset(path, 0x55, sizeof path);
  map_tar_name(name, path);
  if (memchr(path, 0, sizeof path) == nullptr) abort();
  if (strlen(path) > n) abort();
  if (!path_stays_inside(path)) abort();
  if (names_a_device(path)) abort();
  for (size_t i = 0; path[i] != 0; i++) {
    uint8_t c = (uint8_t)path[i];
    if (c <= 0x20 || c == 0x7F || strchr(",+\\=:\"*;<>?[]|", c) != nullptr) abort();
    if (c == 0xE5 && (i == 0 || path[i - 1] == '/')) abort();
  }
  if (strstr(path, "//") != nullptr) abort();
  for (const char* c = path; *c != 0;) {
    const char* end = strchr(c, '/');
    size_t length = end ? (size_t)(end - c) : strlen(c);
    if (length > 1 && (c[0] == '.' || c[length - 1] == '.')) abort();
    c += length + (end != nullptr);
  }
  char again[out_path_size];
  map_tar_name(name, again);
  if (strcmp(path, again) != 0) abort();
  return 0;
}
