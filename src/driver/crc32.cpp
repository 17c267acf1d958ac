// The running CRC-32 (the reflected polynomial 0xEDB88320 of gzip and zip),
// one byte at a time through a 256-entry table computed by the compiler.
#include "crc32.h"

namespace {

struct crc_table_type {
  uint32_t entry[256];
};

constexpr crc_table_type make_crc_table() {
  crc_table_type t{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t.entry[n] = c;
  }
  return t;
}

constexpr crc_table_type crc_table = make_crc_table();
static_assert(crc_table.entry[1] == 0x77073096u, "CRC-32 table");
static_assert(crc_table.entry[255] == 0x2D02EF8Du, "CRC-32 table");

uint32_t crc_register = 0xFFFFFFFFu;

}  // namespace

uint32_t crc32_update(const uint8_t* buffer, uint32_t count) {
  if (buffer == 0) {
    crc_register = 0xFFFFFFFFu;
    return 0;
  }
  uint32_t c = crc_register;
  for (uint32_t i = 0; i < count; i++) c = crc_table.entry[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
  crc_register = c;
  return c ^ 0xFFFFFFFFu;
}
