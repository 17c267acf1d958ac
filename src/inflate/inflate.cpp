// The decoder's frame: the bit input, the block sequence, stored blocks and
// the look-ahead given back to the archive stream at the end.
#include "../common/stream.h"
#include "inflate_internal.h"

// The DOS program's window is outside its segment (platform.h): the linker
// script puts the name at offset 0 of window_segment.
#if !defined(VOLPAR_DOS)
uint8_t window[window_size];
#endif
uint32_t match_floor;
uint32_t wrap_floor;
uint16_t window_pos;
uint32_t bit_buffer;
uint16_t bit_count;
uint16_t missing_bytes;

// The globals stay separate rather than one struct: the 16-bit code reaches
// each at its own address, and the DOS fast loop names them as operands.
void reset_decoder_state(void) {
  clear_window(window, window_size);
  window_pos = 0;
  match_floor = wrap_floor = 0;
  bit_buffer = 0;
  bit_count = 0;
  missing_bytes = 0;
}

uint32_t refill_input_byte(void) {
  int byte = refill_archive_buffer();
  if (byte >= 0) return (uint32_t)byte;
  missing_bytes++;
  return 0;
}

void refill_bits(uint16_t n) {
  while (bit_count < n) {
    bit_buffer |= next_input_byte() << bit_count;
    bit_count = (uint16_t)(bit_count + 8);
  }
}

int input_overrun(void) { return bit_count < 8u * missing_bytes; }

int consume_bits(uint16_t n) {
  bit_buffer >>= n;
  bit_count = (uint16_t)(bit_count - n);
  return input_overrun();
}

uint16_t take_bits(uint16_t n) {
  refill_bits(n);
  uint16_t value = (uint16_t)(bit_buffer & ((1u << n) - 1));
  consume_bits(n);
  return value;
}

// After the length fields nothing is held (see below), so the data bytes are
// taken from the stream in block reads, each up to the end of the window.
inflate_result copy_stored_block(void) {
  consume_bits(bit_count & 7);
  uint16_t length = take_bits(16);
  uint16_t check = take_bits(16);
  // From a byte boundary, refilling to 16 bits and taking 16 twice leaves
  // bit_count at 0; with a bit past the end used, the fields are void.
  if (input_overrun() || (uint16_t)~check != length) return inflate_bad_data;
  while (length != 0) {
    uint16_t piece = (uint16_t)(window_size - window_pos);
    if (piece > length) piece = length;
    uint16_t got = (uint16_t)read_archive_to_window(window + window_pos, piece);
    window_pos = (uint16_t)(window_pos + got);
    if (got != piece) return inflate_bad_data;
    length = (uint16_t)(length - piece);
    if (window_pos == window_size) {
      flush_window();
      window_pos = 0;
    }
  }
  return inflate_ok;
}

inflate_result decode_block(int* is_final) {
  uint16_t header = take_bits(3);
  *is_final = header & 1;
  if (input_overrun()) return inflate_bad_data;
  switch (header >> 1) {
    case 0: return copy_stored_block();
    case 1: return decode_fixed_block();
    case 2: return decode_dynamic_block();
  }
  return inflate_bad_block_type;
}

inflate_result inflate_stream(void) {
  build_base_tables();
  bit_buffer = 0;
  bit_count = 0;
  missing_bytes = 0;
  int is_final;
  do {
    inflate_result result = decode_block(&is_final);
    if (result != inflate_ok) return result;
  } while (!is_final);
  // Whole bytes still held were read ahead by the last lookup; the zeros
  // supplied past the end of input were never in the stream.
  step_back_archive((uint32_t)(bit_count >> 3) - missing_bytes);
  update_window_crc();
  return inflate_ok;
}

void limit_history(void) {
  match_floor = window_pos;
  wrap_floor = 2 * window_size;
}
