// The CRC-32 of a member's (or the zip entry's) decompressed bytes against
// the one the container stores.
#include "../common/crc32.h"
#include "../common/stream.h"
#include "../platform/platform.h"
#include "container.h"
#include "fields.h"

container_fields container_state;

void reset_container_state(void) { container_state = {}; }

namespace {
// What follows the deflate data: the gzip trailer (CRC-32, ISIZE), or a zip
// data descriptor (CRC-32 and the two sizes), with or without a signature
// before it; as many bytes as the longest are read.
enum : uint8_t {
  gzip_trailer_size = 8, trailer_isize_at = 4,
  descriptor_size = 12, signature_size = 4, longest_descriptor = 16
};
}  // namespace

int16_t check_integrity(uint32_t length) {
  uint8_t tail[longest_descriptor];
  uint32_t computed = crc32_value();
  const uint8_t* stored = container_state.zip_header + zip_crc_at;
  int16_t broken = integrity_intact;
  if (container_state.crc_location != crc_in_zip_header) {
    // The gzip trailer is CRC-32 and ISIZE. A zip data descriptor is CRC-32
    // and the two sizes, written with or without a signature before them.
    uint32_t need = container_state.crc_location == crc_in_gzip_trailer ? gzip_trailer_size : descriptor_size;
    uint32_t got = read_archive(tail, container_state.crc_location == crc_in_gzip_trailer ? gzip_trailer_size
                                                                                          : longest_descriptor);
    stored = tail;
    if (container_state.crc_location == crc_in_zip_descriptor && got >= signature_size &&
        read_le32(tail) == 0x08074B50) {  // "PK\7\10"
      stored = tail + signature_size;
      need = signature_size + descriptor_size;
    }
    if (got < need) stored = 0;
    // The gzip trailer's ISIZE: the member's length modulo 2^32.
    if (stored != 0 && need == gzip_trailer_size && read_le32(tail + trailer_isize_at) != length)
      broken = integrity_length_broken;
  }
  if (stored == 0 || read_le32(stored) != computed) broken |= integrity_crc_broken;
  return broken;
}
