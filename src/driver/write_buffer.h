// The write buffer between the decoder's window and the tar reader: every
// chunk but the last is exactly 2048 bytes and starts at a multiple of 2048
// in the decompressed stream.
#ifndef VOLPAR_WRITE_BUFFER_H
#define VOLPAR_WRITE_BUFFER_H

#include "../platform/portab.h"

enum { write_buffer_size = 2048 };

extern uint8_t* write_buffer;
extern uint16_t write_fill;

// Feeds the first count bytes (0..32768) of the window to the CRC-32 and
// hands them on in chunks, through the write buffer where a chunk is not
// whole; clears history_limited.
void flush_window(uint16_t count);
// Hands the waiting bytes to the tar reader.
int flush_write_buffer(void);

#if !defined(VOLPAR_DOS)
// Host only: where the chunks go, tar_consume unless a tool or a test wants
// them (the DOS program always calls tar_consume directly).
extern void (*chunk_sink)(const uint8_t* chunk, uint32_t length);
#endif

#endif
