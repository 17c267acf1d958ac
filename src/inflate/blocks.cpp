// Fixed-code and dynamic-code blocks: their code lengths, their tables and
// the symbol loop that turns literal/length and distance codes into window
// output.
#include "inflate_internal.h"

#include "../driver/write_buffer.h"

const uint16_t length_base[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
// 99 makes codes 286 and 287 invalid entries.
const uint16_t length_extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
const uint16_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

namespace {

// The code lengths of a block: literal/length lengths, then distance lengths.
uint16_t code_lengths[288 + 30];

// ---- The symbol loop's input ------------------------------------------------------
// Copies of the bit input and of the stream cursors, kept in registers for
// the whole block (a store into the window may alias any global).

struct input_state {
  uint32_t buffer;
  uint32_t count;
  uint32_t missing;
  const uint8_t* next;
  const uint8_t* end;
};

// The host keeps the loop's helpers inline for speed; the 16-bit build calls
// them, for size.
#if defined(VOLPAR_DOS)
#define LOOP_HELPER __attribute__((noinline))
#else
#define LOOP_HELPER VOLPAR_INLINE
#endif

// Leaves the cursors in the stream, refills its buffer and returns its next
// byte or -1; the caller takes the cursors back.
VOLPAR_COLD int refill_stream_buffer(const uint8_t* next) {
  archive_next = next;
  return refill_archive_buffer();
}

LOOP_HELPER void need_bits(input_state& in, uint32_t n) {
  while (in.count < n) {
    uint32_t byte;
    if (VOLPAR_LIKELY(in.next < in.end)) {
      byte = *in.next++;
    } else {
      int next = refill_stream_buffer(in.next);
      in.next = archive_next;
      in.end = archive_end;
      byte = next >= 0 ? (uint32_t)next : 0;
      if (next < 0) in.missing++;
    }
    in.buffer |= byte << in.count;
    in.count += 8;
  }
}

VOLPAR_INLINE uint32_t low_bits(const input_state& in, uint32_t n) {
  return in.buffer & (((uint32_t)1 << n) - 1);
}

VOLPAR_INLINE void drop_bits(input_state& in, uint32_t n) {
  in.buffer >>= n;
  in.count -= n;
}

// Follows a code through the table to the entry that ends it; a link is
// consumed here, the final entry's bits are left to the caller.
LOOP_HELPER decode_entry look_up(input_state& in, const decode_entry* table, uint32_t width) {
  need_bits(in, width);
  decode_entry entry = table[low_bits(in, width)];
  while (entry.op > op_link && entry.op != op_invalid) {
    drop_bits(in, entry.bits);
    uint32_t index_bits = (uint32_t)entry.op - op_link;
    need_bits(in, index_bits);
    entry = table[entry.value + low_bits(in, index_bits)];
  }
  return entry;
}

// ---- The window copy -----------------------------------------------------------------

#if defined(VOLPAR_DOS)
VOLPAR_INLINE void move_bytes(uint8_t* to, const uint8_t* from, uint32_t n) { memmove(to, from, n); }

VOLPAR_INLINE void repeat_bytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) to[i] = from[i];
}
#else
// A block move as if through a temporary. Short moves, the most frequent,
// load everything before they store, in two words that may overlap.
VOLPAR_INLINE void move_bytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    memcpy(&head, from, 8);
    memcpy(&tail, from + n - 8, 8);
    memcpy(to, &head, 8);
    memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    memcpy(&head, from, 4);
    memcpy(&tail, from + n - 4, 4);
    memcpy(to, &head, 4);
    memcpy(to + n - 4, &tail, 4);
  } else {
    memmove(to, from, n);
  }
}

// An ascending copy from a source less than n bytes behind: each word read
// lies wholly behind the destination when the distance is at least 8.
VOLPAR_INLINE void repeat_bytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  uint32_t i = 0;
  if (to - from >= 8) {
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      memcpy(&word, from + i, 8);
      memcpy(to + i, &word, 8);
    }
  } else if (to - from == 1) {
    memset(to, from[0], n);
    return;
  }
  for (; i < n; i++) to[i] = from[i];
}
#endif

// ---- Tables of a block ---------------------------------------------------------------

// Builds both tables from code_lengths, runs the symbol loop, releases the
// tables. distance_accepted: the highest table result the distance code may
// have (1 lets the fixed code's two spare codes through).
int16_t decode_with_codes(uint16_t literal_count, uint16_t distance_count, uint16_t literal_bits,
                          uint16_t distance_bits, int16_t distance_accepted) {
  decode_entry* literal_table;
  decode_entry* distance_table;
  int16_t result = build_decode_table(code_lengths, literal_count, 257, length_base, length_extra,
                                      &literal_table, &literal_bits);
  if (result != inflate_ok) {
    if (result == inflate_bad_data) free_decode_table(literal_table);
    return result;
  }
  result = build_decode_table(code_lengths + literal_count, distance_count, 0, distance_base,
                              distance_extra, &distance_table, &distance_bits);
  if (result <= distance_accepted) {
    result = decode_symbols(literal_table, distance_table, literal_bits, distance_bits);
    free_decode_table(distance_table);
  } else if (result == inflate_bad_data) {
    free_decode_table(distance_table);
  }
  free_decode_table(literal_table);
  return result;
}

}  // namespace

int16_t decode_symbols(const decode_entry* literal_table, const decode_entry* distance_table,
                       uint16_t literal_bits, uint16_t distance_bits) {
  input_state in = {bit_buffer, bit_count, missing_bytes, archive_next, archive_end};
  uint32_t position = window_pos;
  int16_t result = inflate_bad_data;
  for (;;) {
    decode_entry entry = look_up(in, literal_table, literal_bits);
    drop_bits(in, entry.bits);
    // A consumed bit past the end of input stays consumed (later refills
    // add only missing zeros), so one check before each output will do.
    if (VOLPAR_UNLIKELY(in.count < 8 * in.missing)) break;
    if (VOLPAR_LIKELY(entry.op == op_literal)) {
      window[position] = (uint8_t)entry.value;
      if (VOLPAR_UNLIKELY(++position == window_size)) {
        archive_next = in.next;
        flush_window(window_size);
        position = 0;
      }
      continue;
    }
    if (entry.op == op_end_of_block) {
      result = inflate_ok;
      break;
    }
    if (entry.op == op_invalid) break;

    need_bits(in, entry.op);
    uint32_t length = entry.value + low_bits(in, entry.op);
    drop_bits(in, entry.op);
    entry = look_up(in, distance_table, distance_bits);
    if (entry.op == op_invalid) break;
    drop_bits(in, entry.bits);
    need_bits(in, entry.op);
    uint32_t distance = entry.value + low_bits(in, entry.op);
    drop_bits(in, entry.op);
    if (VOLPAR_UNLIKELY(in.count < 8 * in.missing)) break;

    // Copy in pieces that end at the window's end on either side. A piece
    // whose source lies at least a piece behind, or ahead in the older part
    // of the window, moves as a block; a nearer source overlaps the
    // destination and is copied a byte at a time, so that a short pattern
    // repeats.
    uint32_t source = (position - distance) & (window_size - 1);
    do {
      uint32_t piece = window_size - (source > position ? source : position);
      if (piece > length) piece = length;
      length -= piece;
      uint8_t* to = window + position;
      const uint8_t* from = window + source;
      if (source > position || position - source >= piece)
        move_bytes(to, from, piece);
      else
        repeat_bytes(to, from, piece);
      position += piece;
      source = (source + piece) & (window_size - 1);
      if (position == window_size) {
        archive_next = in.next;
        flush_window(window_size);
        position = 0;
      }
    } while (length != 0);
  }
  bit_buffer = in.buffer;
  bit_count = (uint16_t)in.count;
  missing_bytes = (uint16_t)in.missing;
  window_pos = (uint16_t)position;
  archive_next = in.next;
  return result;
}

int16_t decode_fixed_block(void) {
  for (unsigned s = 0; s < 288 + 30; s++)
    code_lengths[s] = (uint16_t)(s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : s < 288 ? 8 : 5);
  return decode_with_codes(288, 30, 7, 5, inflate_bad_data);
}

int16_t decode_dynamic_block(void) {
  uint16_t header = take_bits(14);
  uint16_t literal_count = (uint16_t)((header & 31) + 257);
  uint16_t distance_count = (uint16_t)((header >> 5 & 31) + 1);
  uint16_t length_count = (uint16_t)((header >> 10) + 4);
  if (literal_count > 286 || distance_count > 30) return inflate_bad_data;

  for (unsigned i = 0; i < 19; i++)
    code_lengths[code_length_order[i]] = i < length_count ? take_bits(3) : 0;
  if (input_overrun()) return inflate_bad_data;
  decode_entry* length_table;
  uint16_t length_bits = 7;
  int16_t result = build_decode_table(code_lengths, 19, 19, 0, 0, &length_table, &length_bits);
  if (result != inflate_ok) {
    if (result == inflate_bad_data) free_decode_table(length_table);
    return result;
  }

  // A complete code of at most 7 bits in a table as wide as its longest
  // code: one lookup always ends at a symbol.
  unsigned total = literal_count + distance_count;
  unsigned filled = 0;
  uint16_t previous = 0;
  while (filled < total) {
    refill_bits(length_bits);
    decode_entry entry = length_table[bit_buffer & ((1u << length_bits) - 1)];
    consume_bits(entry.bits);
    uint16_t symbol = entry.value;
    if (symbol < 16) {
      code_lengths[filled++] = previous = symbol;
      continue;
    }
    unsigned repeat;
    if (symbol == 16) {
      repeat = take_bits(2) + 3u;
    } else {
      repeat = symbol == 17 ? take_bits(3) + 3u : take_bits(7) + 11u;
      previous = 0;
    }
    if (filled + repeat > total) {
      free_decode_table(length_table);
      return inflate_bad_data;
    }
    while (repeat-- != 0) code_lengths[filled++] = previous;
  }
  free_decode_table(length_table);
  if (input_overrun()) return inflate_bad_data;
  return decode_with_codes(literal_count, distance_count, literal_lookup_bits, distance_lookup_bits,
                           inflate_ok);
}
