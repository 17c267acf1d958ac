// The decoder's window handed to the tar reader: the chunks are the window's
// own bytes, every one but the last a whole window (32 KB) and starting at a
// multiple of it in the decompressed stream: one DOS write per entry and
// window. A gzip member that follows another is decoded on at the window
// position where the other ended, so the window only goes on when it is full
// and at the end of the run.
#ifndef VOLPAR_WINDOW_FLUSH_H
#define VOLPAR_WINDOW_FLUSH_H

#include "../platform/portab.h"

// The window position up to which the CRC-32 has taken in the bytes.
extern uint16_t crc_position;
// The bytes the CRC-32 has taken in since the driver set it to 0 at the
// start of a stream: the stream's length, modulo 2^32, once it ends.
extern uint32_t stream_length;

// Back to the run's start: the CRC-32 has taken in nothing of the window.
void reset_window_flush(void);

// The full window: the CRC-32 takes in the bytes it has not had yet, the
// window goes to the tar reader in whole chunks, and the limits on the
// matches of a stream that follows another move on (the window now holds a
// whole window of output since that stream's start, or the stream's start
// and the bytes after it).
void flush_window(void);
// At a stream's end: the CRC-32 takes in the window's bytes up to window_pos.
void update_window_crc(void);
// At the run's end: the window's bytes before crc_position (those of the
// streams that ended well) go to the tar reader, the last chunk short.
void flush_window_rest(void);

// Where each chunk goes, bound by the build: the DOS program's
// (chunk_sink_dos.cpp) is tar_consume itself; the host's (chunk_sink_host.cpp)
// calls chunk_sink.
void pass_chunk(const uint8_t* chunk, uint32_t length);

// Host only (defined in chunk_sink_host.cpp): where the host's chunks go,
// tar_consume unless a tool or a test wants them.
extern void (*chunk_sink)(const uint8_t* chunk, uint32_t length);
// Host only: the chunks go to tar_consume again.
void reset_chunk_sink(void);

#endif
