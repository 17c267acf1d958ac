// The decoding tables of a host build: each table a block of the host's
// heap, of the size its build asks, read and written in place; the
// literal/length table's first level 9 bits wide.
#ifndef VOLPAR_INFLATE_NEAR_TABLES_H
#define VOLPAR_INFLATE_NEAR_TABLES_H

#include "inflate_internal.h"

VOLPAR_INLINE void load_table_segment(void) {}
VOLPAR_INLINE decode_entry read_entry(const decode_entry* table, uint32_t index) { return table[index]; }
VOLPAR_INLINE void write_entry(decode_entry* table, uint32_t index, decode_entry entry) {
  table[index] = entry;
}
VOLPAR_INLINE void copy_entries(decode_entry* to, const decode_entry* from, uint32_t n) {
  memcpy(to, from, n * sizeof(decode_entry));
}

VOLPAR_INLINE uint16_t literal_table_width(void) { return literal_lookup_bits; }
VOLPAR_INLINE uint16_t literal_table_capacity(void) { return literal_table_most; }

// A table of entries entries (whatever the largest of its kind).
VOLPAR_INLINE decode_entry* allocate_table(uint32_t entries, uint16_t) {
  return (decode_entry*)allocate_memory(entries * (uint32_t)sizeof(decode_entry));
}
VOLPAR_INLINE void release_table(decode_entry* table) { release_memory(table); }

#endif
