// The fast symbol loop of a build that has one (the DOS program's, in
// fast_loop_dos.cpp): the symbol loop runs it for as far as it goes and
// takes the code that stopped it itself.
#ifndef VOLPAR_INFLATE_FAST_LOOP_H
#define VOLPAR_INFLATE_FAST_LOOP_H

#include "inflate_internal.h"

enum { fast_loop_present = 1 };

// The block's literal/length table (the distance table lies
// distance_table_below_literal bytes below it) and their first-level index
// masks.
extern uint32_t fast_literal_mask;
extern uint32_t fast_distance_mask;
extern const decode_entry* fast_literal_table;

VOLPAR_INLINE void set_up_fast_loop(const decode_entry* literal_table, const decode_entry*,
                                    uint16_t literal_bits, uint16_t distance_bits) {
  fast_literal_table = literal_table;
  fast_literal_mask = ((uint32_t)1 << literal_bits) - 1;
  fast_distance_mask = ((uint32_t)1 << distance_bits) - 1;
}
// Runs the loop on the module's bit input and *position; returns 0, the
// length of a match whose distance code is left to the caller, or -1 for bad
// data (the contract in full above its definition).
uint32_t decode_fast(uint32_t* position);

#endif
