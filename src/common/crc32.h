// The running CRC-32 (the reflected polynomial 0xEDB88320 of gzip and zip)
// of everything handed to the tar reader.
#ifndef VOLPAR_CRC32_H
#define VOLPAR_CRC32_H

#include "../platform/portab.h"

// Starts a new CRC-32 (on DOS also builds the lookup tables: every use
// resets before it feeds).
void crc32_reset(void);
// Takes in count bytes.
void crc32_feed(const uint8_t* buffer, uint32_t count);
// The same for bytes of the decoder's window (platform.h: on DOS outside the
// segment).
void crc32_feed_window(const uint8_t* buffer, uint32_t count);
// The CRC-32 of all bytes fed since the reset.
uint32_t crc32_value(void);

#endif
