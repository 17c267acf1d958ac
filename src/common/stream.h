// The archive stream: the program's own file, opened for buffered binary
// reading through the platform's file calls. The buffer and its two cursors
// are shared so that the decoder's bit input and next_archive_byte read it
// inline.
#ifndef VOLPAR_STREAM_H
#define VOLPAR_STREAM_H

#include "../platform/platform.h"

// The buffer's size, archive_buffer_size, is the platform's (platform.h).
extern const uint8_t* archive_next;
extern const uint8_t* archive_end;

// Opens path as the archive stream; returns 0, or 1 when it cannot be opened.
int open_archive_stream(const char* path);
// Reads up to count bytes at the current position; returns the count read.
uint32_t read_archive(void* buffer, uint32_t count);
// The same into the decoder's window (platform.h: on DOS outside the
// segment).
uint32_t read_archive_to_window(uint8_t* at, uint32_t count);
// Moves to offset from the start of the file.
void seek_archive(uint32_t offset);
// Moves the read position back by count bytes (count no more than what the
// stream handed out since the last seek).
void step_back_archive(uint32_t count);
// Closes the stream and forgets its position (the host's runs that follow
// one another in one process; the DOS program leaves it to its exit).
void close_archive_stream(void);
// Refills the buffer and returns the next byte, or -1 at end of file.
int refill_archive_buffer(void);

// The next byte 0..255 of the archive stream, or -1 at end of file.
VOLPAR_INLINE int next_archive_byte(void) {
  if (VOLPAR_LIKELY(archive_next < archive_end)) return *archive_next++;
  return refill_archive_buffer();
}

#endif
