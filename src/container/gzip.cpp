// The gzip member header: the fixed 10 bytes, then the optional name and
// comment, shown on the console before anything is decompressed.
#include "../driver/crc32.h"
#include "../platform/platform.h"
#include "container.h"
#include "fields.h"

namespace {
enum {
  gzip_multi_volume = 0x02,
  gzip_extra_field = 0x04,
  gzip_name = 0x08,
  gzip_comment = 0x10,
  gzip_encrypted = 0x20
};
enum { longest_comment = 4095, comment_stage_size = 64 };
}  // namespace

int16_t read_gzip_header(void) {
  uint8_t header[10];
  memset(header, 0, sizeof header);
  read_archive(header, sizeof header);
  if (header[0] != 0x1F || header[1] != 0x8B) return 1;
  crc_location = crc_in_gzip_trailer;
  if (header[2] != 8)
    return refuse_payload(stream_out, "unknown compression (%i)\n", (int32_t)header[2]);
  uint8_t flags = header[3];
  if (flags & gzip_multi_volume)
    return refuse_payload(stream_err, "multi-volume archives not supported\n");
  if (flags & gzip_extra_field)
    return refuse_payload(stream_err, "don't know how to handle extended gzip header.\n");

  char name[shown_name_size];
  memset(name, 0, sizeof name);
  int ended = 0;
  if (flags & gzip_name) ended = consume_field(name, shown_name_size - 1, up_to_zero_byte, 0);
  if (!ended && (flags & gzip_comment)) {
    // Shown as it is read, cut to what a 4096-byte buffer would hold.
    char stage[comment_stage_size];
    print_err("comments:\n");
    ended = consume_field(stage, longest_comment, up_to_zero_byte, comment_stage_size);
  }
  if (ended) return refuse_payload(stream_err, "unexpected EOF\n");
  if (flags & gzip_encrypted) return refuse_payload(stream_err, "file is encrypted.\n");

  local_time t;
  convert_to_local(shift_unix_time((int64_t)read_le32(header + 4)), &t);
  print_out("Archive %s created %02i-%02i-%02i %02i:%02i on ", name, (int32_t)t.day,
            (int32_t)t.month, t.year, (int32_t)t.hour, (int32_t)t.minute);
  print_platform(header[9], 1);
  print_out("\n");
  crc32_update(0, 0);
  return 0;
}
