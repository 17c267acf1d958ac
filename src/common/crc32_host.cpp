// The running CRC-32 of the host build: a 256-entry table computed by the
// compiler, and four lanes over each 2048-byte piece.
#include "crc32.h"

namespace {

// Entry n of the byte table: n shifted out through the polynomial, 8 bits.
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

// The register, preset to all ones.
struct crc_fields {
  uint32_t crc_register = 0xFFFFFFFFu;
} crc_state;

// The host runs four byte-at-a-time lanes over the four quarters of each
// 2048-byte piece, so that the table lookups of one lane overlap those of
// the others, and joins them: the register of a quarter followed by the next
// quarter is the register times x^(8 * 512) modulo the polynomial, plus the
// next quarter's register started from 0 (the update is linear).

enum { lane_bytes = 512 };

// The product of a and b modulo the polynomial, bit 31 being x^0.
constexpr uint32_t multiply_mod_poly(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

constexpr uint32_t power_of_x(uint32_t n) {
  uint32_t result = 1u << 31, x = 1u << 30;  // x^0, x^1
  for (; n != 0; n >>= 1) {
    if (n & 1) result = multiply_mod_poly(result, x);
    x = multiply_mod_poly(x, x);
  }
  return result;
}

constexpr uint32_t lane_shift = power_of_x(8 * lane_bytes);

VOLPAR_INLINE uint32_t step(uint32_t c, uint8_t byte) { return crc_table.entry[(c ^ byte) & 0xFF] ^ (c >> 8); }

uint32_t update_in_lanes(uint32_t c, const uint8_t* buffer, uint32_t pieces) {
  for (; pieces != 0; pieces--, buffer += 4 * lane_bytes) {
    uint32_t c1 = 0, c2 = 0, c3 = 0;
    for (const uint8_t* p = buffer; p != buffer + lane_bytes; p++) {
      c = step(c, p[0]);
      c1 = step(c1, p[lane_bytes]);
      c2 = step(c2, p[2 * lane_bytes]);
      c3 = step(c3, p[3 * lane_bytes]);
    }
    c = multiply_mod_poly(lane_shift, c) ^ c1;
    c = multiply_mod_poly(lane_shift, c) ^ c2;
    c = multiply_mod_poly(lane_shift, c) ^ c3;
  }
  return c;
}
}  // namespace

void crc32_reset(void) { crc_state = {}; }

uint32_t crc32_value(void) { return crc_state.crc_register ^ 0xFFFFFFFFu; }

void crc32_feed(const uint8_t* buffer, uint32_t count) {
  uint32_t c = crc_state.crc_register;
  c = update_in_lanes(c, buffer, count / (4 * lane_bytes));
  for (uint32_t i = count & ~(uint32_t)(4 * lane_bytes - 1); i < count; i++)
    c = crc_table.entry[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
  crc_state.crc_register = c;
}

void crc32_feed_window(const uint8_t* buffer, uint32_t count) { crc32_feed(buffer, count); }
