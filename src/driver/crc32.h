// The former single call of the CRC-32 for the tools that still use it: a
// null buffer resets and returns 0, otherwise feeds count bytes and returns
// the CRC-32 so far. The tools reach the archive stream through it too.
#ifndef VOLPAR_DRIVER_CRC32_H
#define VOLPAR_DRIVER_CRC32_H

#include "../common/crc32.h"
#include "../common/stream.h"

inline uint32_t crc32_update(const uint8_t* buffer, uint32_t count) {
  if (buffer == 0) {
    crc32_reset();
    return 0;
  }
  crc32_feed(buffer, count);
  return crc32_value();
}

#endif
