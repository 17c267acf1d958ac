#include "support.h"

#include <ctype.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

void silence_console(void) {
  static bool done = false;
  if (done) return;
  done = true;
  int fd = open("/dev/null", O_WRONLY);
  dup2(fd, 1);
  dup2(fd, 2);
  close(fd);
}

bool path_stays_inside(const char* path) {
  if (path[0] == '/') return false;
  if (strchr(path, '\\') || strchr(path, ':')) return false;
  const char* p = path;
  for (;;) {
    const char* end = strchr(p, '/');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

bool names_a_device(const char* path) {
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  const char* p = path;
  for (;;) {
    size_t n = strcspn(p, "/");
    size_t base = strcspn(p, "./");
    char part[8] = {0};
    if (base <= 6) {
      for (size_t i = 0; i < base; i++) part[i] = (char)toupper((unsigned char)p[i]);
      for (const char* d : devices)
        if (strcmp(part, d) == 0) return true;
      if (base == 4 && (memcmp(part, "COM", 3) == 0 || memcmp(part, "LPT", 3) == 0) &&
          part[3] >= '1' && part[3] <= '9')
        return true;
    }
    if (p[n] == 0) return false;
    p += n + 1;
  }
}
