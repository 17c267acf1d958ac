// The zip local file header of the one entry the payload holds: its name
// and platform on the console, and where its CRC-32 will be found.
#include "../common/crc32.h"
#include "../common/format.h"
#include "../common/stream.h"
#include "../platform/platform.h"
#include "container.h"
#include "fields.h"

namespace {
enum { zip_encrypted = 0x01, zip_descriptor_follows = 0x08 };
// Methods 0 to 7 by index: 0, 1, 2 to 5 share one name, 6, 7.
const char method_names[] = "unstore\0unshrink\0unreduce\0exploding\0untokenizing";
}  // namespace

container_answer read_zip_header(void) {
  uint8_t* header = container_state.zip_header;
  memset(header, 0, sizeof container_state.zip_header);
  read_archive(header, sizeof container_state.zip_header);
  if (read_le32(header + zip_signature_at) != 0x04034B50) return container_absent;  // "PK\3\4"
  uint8_t flags = header[zip_flags_at];
  if (flags & zip_encrypted) return refuse_payload(stream_err, "zip file is encrypted.\n");
  uint32_t method = read_le16(header + zip_method_at);
  if (method != 8) {
    // The method's name is the format; only the last one shows the number.
    uint32_t index = method < 2 ? method : method < 6 ? 2 : method - 3;
    const char* name = method >= 9 ? "zip compression type %i" : nth_name(method_names, index);
    refuse_payload(stream_out, name, (int32_t)method);
    print_out(" not supported, use unzip to extract\n");
    return container_refused;
  }

  char name[shown_name_size];
  memset(name, 0, sizeof name);
  uint32_t extra_length = read_le16(header + zip_extra_length_at);
  consume_field(name, shown_name_size - 1, read_le16(header + zip_name_length_at), 0);
  consume_field(0, 0, extra_length, 0);

  print_out("ZIP Archive containing %s created", name);
  print_platform(header[zip_system_at], 0);
  container_state.crc_location = crc_in_zip_header;
  if (flags & zip_descriptor_follows) {
    print_out(" (Tar-style)");
    container_state.crc_location = crc_in_zip_descriptor;
  }
  print_out("\n");
  if ((flags & zip_descriptor_follows) && extra_length != 0)
    print_warning(" %u bytes extra field ignored\n", extra_length);
  crc32_reset();
  return container_accepted;
}
