// Reading and naming the fields of the gzip and zip headers.
#include "fields.h"

#include "../common/crc32.h"
#include "../common/format.h"
#include "../common/stream.h"
#include "../platform/platform.h"

int consume_field(char* text, uint32_t keep, uint32_t count, uint32_t echo) {
  int ended = 0;
  uint32_t staged = 0;
  for (uint32_t n = 0; n != count; n++) {
    int c = next_archive_byte();
    if (c < 0) {
      ended = 1;
      break;
    }
    uint8_t byte = (uint8_t)c;
    crc32_feed(&byte, 1);  // the gzip header CRC
    if (c == 0 && count == up_to_zero_byte) break;
    if (n >= keep) continue;
    text[staged++] = (char)c;
    if (staged == echo) {
      write_console(stream_err, text, staged);
      staged = 0;
    }
  }
  if (echo != 0 && staged != 0) write_console(stream_err, text, staged);
  return ended;
}

const char* nth_name(const char* list, uint32_t n) {
  for (; n != 0; n--)
    while (*list++ != 0) {
    }
  return list;
}

namespace {
// Codes 0 to 15; an empty name is an unknown code.
const char platform_names[] =
    "MS-DOS\0Amiga\0VAX/VMS\0UNIX\0\0Atari\0OS/2\0Macintosh\0Z-System\0CP/M\0"
    "TOPS20\0Windows NT\0\0\0\0PRIMOS";
}  // namespace

void print_platform(uint32_t code, int without_8_and_9) {
  const char* name = "";
  if (code < 16 && !(without_8_and_9 && (code == 8 || code == 9)))
    name = nth_name(platform_names, code);
  print_out(" on ");
  if (*name != 0)
    print_out("%s", name);
  else
    print_out("unknown (0x%X)", code);
  print_out(" platform");
}

container_answer refuse_payload(int stream, const char* reason, ...) {
  va_list args;
  va_start(args, reason);
  print_error_to(stream, reason, args);
  va_end(args);
  return container_refused;
}
