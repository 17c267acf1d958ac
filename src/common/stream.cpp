// The archive stream: the program's own file read through one buffer.
// The container readers take single bytes from it (next_archive_byte, inline
// in stream.h) and blocks; the decoder reads the buffer through its two
// cursors itself (its bit input) and a stored block's bytes into its window.
// buffer_start is the file offset of the buffer's first byte, so that a seek
// inside the buffer and the decoder's step back cost no system call.
#include "stream.h"

const uint8_t* archive_next;
const uint8_t* archive_end;

namespace {
uint8_t archive_buffer[archive_buffer_size];
int archive_handle = no_handle;
uint32_t buffer_start;  // file offset of archive_buffer[0]
int at_end_of_file;     // sticky: the last read returned nothing
}  // namespace

int open_archive_stream(const char* path) {
  archive_handle = open_for_reading(path);
  archive_next = archive_end = archive_buffer;
  buffer_start = 0;
  at_end_of_file = 0;
  return archive_handle == no_handle ? 1 : 0;
}

// For a process that runs the extraction many times (the fuzz targets),
// between runs; the DOS program never calls it and leaves that to its exit
// (the linker drops it there).
void close_archive_stream(void) {
  if (archive_handle != no_handle) close_file(archive_handle);
  archive_handle = no_handle;
  archive_next = archive_end = archive_buffer;
  buffer_start = 0;
  at_end_of_file = 0;
}

int refill_archive_buffer(void) {
  if (archive_handle == no_handle || at_end_of_file) return -1;
  buffer_start += (uint32_t)(archive_end - archive_buffer);
  int32_t got = read_file_ahead(archive_handle, archive_buffer, archive_buffer_size);
  if (got <= 0) {
    archive_next = archive_end = archive_buffer;
    at_end_of_file = 1;
    return -1;
  }
  archive_next = archive_buffer + 1;
  archive_end = archive_buffer + got;
  return archive_buffer[0];
}

namespace {
// Up to count bytes at the current position to out, in the window or not;
// returns the count read.
uint32_t read_archive_into(uint8_t* out, uint32_t count, int into_window) {
  uint32_t done = 0;
  while (done < count) {
    if (archive_next == archive_end) {
      if (refill_archive_buffer() < 0) break;
      archive_next--;  // the refill handed out the buffer's first byte
    }
    uint32_t ready = (uint32_t)(archive_end - archive_next);
    uint32_t piece = count - done < ready ? count - done : ready;
    if (into_window)
      copy_to_window(out + done, archive_next, piece);
    else
      memcpy(out + done, archive_next, piece);
    archive_next += piece;
    done += piece;
  }
  return done;
}
}  // namespace

uint32_t read_archive(void* buffer, uint32_t count) { return read_archive_into((uint8_t*)buffer, count, 0); }

uint32_t read_archive_to_window(uint8_t* at, uint32_t count) { return read_archive_into(at, count, 1); }

void seek_archive(uint32_t offset) {
  uint32_t held = (uint32_t)(archive_end - archive_buffer);
  at_end_of_file = 0;
  if (offset >= buffer_start && offset - buffer_start <= held) {
    archive_next = archive_buffer + (offset - buffer_start);
    return;
  }
  if (archive_handle == no_handle) return;
  seek_file(archive_handle, offset);
  buffer_start = offset;
  archive_next = archive_end = archive_buffer;
}

void step_back_archive(uint32_t count) {
  uint32_t position = buffer_start + (uint32_t)(archive_next - archive_buffer);
  seek_archive(count <= position ? position - count : 0);
}
