// The CRC-32 of a member's (or the zip entry's) decompressed bytes against
// the one the container stores.
#include "../common/crc32.h"
#include "../common/stream.h"
#include "../platform/platform.h"
#include "container.h"
#include "fields.h"

container_fields container_state;

void reset_container_state(void) { container_state = {}; }

int16_t check_integrity(uint32_t length) {
  uint8_t tail[16];
  uint32_t computed = crc32_value();
  const uint8_t* stored = container_state.zip_header + 14;
  int16_t broken = 0;
  if (container_state.crc_location != crc_in_zip_header) {
    // The gzip trailer is CRC-32 and ISIZE. A zip data descriptor is CRC-32
    // and the two sizes, written with or without a signature before them.
    uint32_t need = container_state.crc_location == crc_in_gzip_trailer ? 8 : 12;
    uint32_t got = read_archive(tail, container_state.crc_location == crc_in_gzip_trailer ? 8 : 16);
    stored = tail;
    if (container_state.crc_location == crc_in_zip_descriptor && got >= 4 &&
        read_le32(tail) == 0x08074B50) {  // "PK\7\10"
      stored = tail + 4;
      need = 16;
    }
    if (got < need) stored = 0;
    // The gzip trailer's ISIZE: the member's length modulo 2^32.
    if (stored != 0 && need == 8 && read_le32(tail + 4) != length) broken = integrity_length_broken;
  }
  if (stored == 0 || read_le32(stored) != computed) broken |= integrity_crc_broken;
  return broken;
}
