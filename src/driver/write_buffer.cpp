// The write buffer: the chunks of 2048 bytes that the window holds whole go
// to the tar reader from the window itself; the rest is copied into the
// write buffer and goes on from there when it fills or at the end. The
// CRC-32 takes in the window's bytes as they leave it, so that it covers a
// stream whole as soon as the stream ends, even where a chunk holds the end
// of one gzip member and the start of the next.
#include "write_buffer.h"

#include "../inflate/inflate.h"
#include "../tar/tar.h"
#include "crc32.h"

uint8_t* write_buffer;
uint16_t write_fill;

#if !defined(VOLPAR_DOS)
void (*chunk_sink)(const uint8_t* chunk, uint32_t length) = tar_consume;
#endif

namespace {

// One chunk to the tar reader.
void pass_chunk(const uint8_t* chunk, uint16_t length) {
#if defined(VOLPAR_DOS)
  tar_consume(chunk, length);
#else
  chunk_sink(chunk, length);
#endif
}

}  // namespace

// A whole chunk goes from the window as it is, once the bytes waiting in
// the write buffer (the end of an earlier member's stream) have been made a
// chunk; only a partial one waits in the write buffer.
void flush_window(uint16_t count) {
#if defined(VOLPAR_LEAVE_OUT_FLUSH)  // a benchmark build without this stage
  return;
#endif
#if !defined(VOLPAR_LEAVE_OUT_CRC)  // left out by a benchmark build
  crc32_update(window, count);
#endif
  // The window now holds a whole window of output, or the stream has ended.
  history_limited = 0;
  const uint8_t* source = window;
  while (count != 0) {
    uint16_t piece = (uint16_t)(write_buffer_size - write_fill);
    if (piece > count) piece = count;
    if (piece == write_buffer_size) {
      pass_chunk(source, piece);
    } else {
      memcpy(write_buffer + write_fill, source, piece);
      write_fill = (uint16_t)(write_fill + piece);
      if (write_fill == write_buffer_size) flush_write_buffer();
    }
    source += piece;
    count = (uint16_t)(count - piece);
  }
}

int flush_write_buffer(void) {
  if (write_fill == 0) return 0;
  pass_chunk(write_buffer, write_fill);
  write_fill = 0;
  return 0;
}
