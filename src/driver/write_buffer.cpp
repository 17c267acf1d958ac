// The write buffer: the window is copied into it in block copies, and each
// full buffer goes to the CRC-32 and then to the tar reader as one chunk.
#include "write_buffer.h"

#include "../inflate/inflate.h"
#include "../tar/tar.h"
#include "crc32.h"

uint8_t* write_buffer;
uint16_t write_fill;

#if !defined(VOLPAR_DOS)
void (*chunk_sink)(const uint8_t* chunk, uint32_t length) = tar_consume;
#endif

void flush_window(uint16_t count) {
#if defined(VOLPAR_LEAVE_OUT_FLUSH)  // a benchmark build without this stage
  return;
#endif
  const uint8_t* source = window;
  while (count != 0) {
    uint16_t piece = (uint16_t)(write_buffer_size - write_fill);
    if (piece > count) piece = count;
    memcpy(write_buffer + write_fill, source, piece);
    write_fill = (uint16_t)(write_fill + piece);
    if (write_fill == write_buffer_size) flush_write_buffer();
    source += piece;
    count = (uint16_t)(count - piece);
  }
}

int flush_write_buffer(void) {
  if (write_fill == 0) return 0;
#if !defined(VOLPAR_LEAVE_OUT_CRC)  // left out by a benchmark build
  crc32_update(write_buffer, write_fill);
#endif
#if defined(VOLPAR_DOS)
  tar_consume(write_buffer, write_fill);
#else
  chunk_sink(write_buffer, write_fill);
#endif
  write_fill = 0;
  return 0;
}
