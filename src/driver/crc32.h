// The running CRC-32 of everything handed to the tar reader.
#ifndef VOLPAR_CRC32_H
#define VOLPAR_CRC32_H

#include "../platform/portab.h"

// A null buffer resets the register and returns 0; otherwise feeds count
// bytes and returns the CRC-32 of all bytes fed since the reset.
uint32_t crc32_update(const uint8_t* buffer, uint32_t count);

#endif
