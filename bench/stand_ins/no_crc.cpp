// A stand-in for the CRC-32, linked instead of it into a benchmark build of
// INFLATE.EXE that leaves the CRC-32 out: it takes in nothing and reads 0.
#include "common/crc32.h"

void crc32_reset(void) {}
void crc32_feed(const uint8_t*, uint32_t) {}
uint32_t crc32_value(void) { return 0; }
void crc32_feed_window(const uint8_t*, uint32_t) {}
