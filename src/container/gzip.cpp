// The gzip member header: the fixed 10 bytes, then the optional extra field,
// name, comment and header CRC; the first member is shown on the console
// before anything is decompressed, a further one is read silently.
#include "../common/crc32.h"
#include "../common/format.h"
#include "../common/stream.h"
#include "../common/time_rules.h"
#include "../platform/platform.h"
#include "container.h"
#include "fields.h"

namespace {
// The fixed header's fields: offsets in it.
enum {
  gzip_method_at = 2,
  gzip_flags_at = 3,
  gzip_time_at = 4,
  gzip_system_at = 9,
  gzip_header_size = 10
};
// The flags.
enum {
  gzip_header_crc = 0x02,
  gzip_extra_field = 0x04,
  gzip_name = 0x08,
  gzip_comment = 0x10,
  gzip_encrypted = 0x20,
  gzip_reserved = 0xC0
};
enum { longest_comment = 4095, comment_stage_size = 64 };
}  // namespace

container_answer read_gzip_header(int further) {
  // The header CRC covers every header byte before it: the running CRC-32
  // takes them in through consume_field until the reset at the end. Bytes
  // that the stream does not supply read as zero.
  uint8_t header[gzip_header_size];
  memset(header, 0, sizeof header);
  crc32_reset();
  // The first byte apart: a further member tells the stream's end from
  // bytes that are no member.
  if (read_archive(header, 1) == 0 && further) return further_none;
  crc32_feed(header, 1);
  consume_field((char*)header + 1, sizeof header - 1, sizeof header - 1, 0);
  if (header[0] != 0x1F || header[1] != 0x8B) return further ? further_not_gzip : container_absent;
  container_state.crc_location = crc_in_gzip_trailer;
  if (header[gzip_method_at] != 8) {
    container_state.refused_method = header[gzip_method_at];
    if (further) return further_other_method;
    return refuse_payload(stream_out, "unknown compression (%i)\n", (int32_t)header[gzip_method_at]);
  }
  uint8_t flags = header[gzip_flags_at];
  if (flags & gzip_reserved)
    return refuse_payload(stream_err, "don't know how to handle extended gzip header.\n");

  uint8_t field[2] = {0, 0};
  int ended = 0;
  if (flags & gzip_extra_field) {
    ended = consume_field((char*)field, 2, 2, 0);
    ended |= consume_field(0, 0, read_le16(field), 0);
  }
  char name[shown_name_size];
  memset(name, 0, sizeof name);
  // Past the end of the stream every further read ends at once.
  if (flags & gzip_name) ended |= consume_field(name, shown_name_size - 1, up_to_zero_byte, 0);
  if (!ended && (flags & gzip_comment)) {
    // Shown as it is read, cut to what a 4096-byte buffer would hold.
    char stage[comment_stage_size];
    if (!further) print_err("comments:\n");
    ended = consume_field(stage, further ? 0 : longest_comment, up_to_zero_byte,
                          further ? 0 : comment_stage_size);
  }
  uint32_t header_crc = crc32_value() & 0xFFFF;
  if (flags & gzip_header_crc) ended |= consume_field((char*)field, 2, 2, 0);
  if (ended) return refuse_payload(stream_err, "unexpected EOF\n");
  if (flags & gzip_encrypted) return refuse_payload(stream_err, "file is encrypted.\n");
  if ((flags & gzip_header_crc) && read_le16(field) != header_crc)
    return refuse_payload(stream_err, "gzip header checksum error\n");

  if (!further) {
    // A member without a time (0) shows none.
    print_out("Archive %s created", name);
    uint32_t time = read_le32(header + gzip_time_at);
    if (time != 0) {
      local_time t;
      convert_to_local((int64_t)time, &t);
      print_out(" %02i-%02i-%02i %02i:%02i", (int32_t)t.day, (int32_t)t.month, t.year,
                (int32_t)t.hour, (int32_t)t.minute);
    }
    print_platform(header[gzip_system_at], 1);
    print_out("\n");
  }
  crc32_reset();
  return container_accepted;
}

void refuse_further_member(container_answer found) {
  if (found == further_other_method)
    refuse_payload(stream_out, "unknown compression (%i)\n", (int32_t)container_state.refused_method);
}
