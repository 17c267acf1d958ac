// The host's decoder, laid out for speed: a block is decoded on copies of
// the bit input and of the stream cursors, kept in registers for the whole
// block (a store into the window may alias any global); the decoding tables
// are built in 32-bit words; matches move in words.
#ifndef VOLPAR_INFLATE_DECODER_BUILD_H
#define VOLPAR_INFLATE_DECODER_BUILD_H

#include "../../common/stream.h"
#include "../inflate_internal.h"
#include "../near_tables.h"
#include "../no_fast_loop.h"

typedef uint32_t table_word;

struct input_state {
  uint32_t buffer;
  uint32_t count;
  uint32_t missing;
  const uint8_t* next;
  const uint8_t* end;
};

VOLPAR_INLINE void load_input(input_state& in) {
  in.buffer = bit_buffer;
  in.count = bit_count;
  in.missing = missing_bytes;
  in.next = archive_next;
  in.end = archive_end;
}

VOLPAR_INLINE void store_input(const input_state& in) {
  bit_buffer = in.buffer;
  bit_count = (uint16_t)in.count;
  missing_bytes = (uint16_t)in.missing;
  archive_next = in.next;
}

// Hands the stream its cursor before anything else may use it.
VOLPAR_INLINE void sync_stream(const input_state& in) { archive_next = in.next; }

// Leaves the cursor in the stream, refills its buffer and returns its next
// byte or -1; the caller takes the cursors back.
inline VOLPAR_COLD int refill_stream_buffer(const uint8_t* next) {
  archive_next = next;
  return refill_archive_buffer();
}

// refill_bits on the copies.
VOLPAR_INLINE void need_bits(input_state& in, uint32_t n) {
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

VOLPAR_INLINE int overrun(const input_state& in) { return in.count < 8 * in.missing; }

typedef input_state header_input;
typedef input_state symbol_input;

VOLPAR_INLINE uint32_t low_bits(const input_state& in, uint32_t n) {
  return in.buffer & (((uint32_t)1 << n) - 1);
}

// consume_bits on the copies; the caller checks overrun before it acts on
// what it read.
VOLPAR_INLINE void drop_bits(input_state& in, uint32_t n) {
  in.buffer >>= n;
  in.count -= n;
}

VOLPAR_INLINE uint32_t take(input_state& in, uint32_t n) {
  need_bits(in, n);
  uint32_t value = low_bits(in, n);
  drop_bits(in, n);
  return value;
}

// ---- The window copy -----------------------------------------------------------------
// copy_piece copies n bytes of a match to a destination that the source
// lies before (a nearer source than n bytes overlaps it, and its pattern
// repeats) or after, in the window's older part.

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

VOLPAR_INLINE void put_window_byte(uint8_t* at, uint8_t value) { *at = value; }

// A source at least n bytes behind, or ahead, moves as a block; a nearer
// one is copied ascending, so that a short pattern repeats.
VOLPAR_INLINE void copy_piece(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (from > to || (uint32_t)(to - from) >= n)
    move_bytes(to, from, n);
  else
    repeat_bytes(to, from, n);
}

#endif
