// The DOS program's decoding tables: in the block that DOS gave it outside
// its segment (platform.h), read and written through FS, which holds
// table_segment, that block's segment. Table pointers there are offsets in
// that segment, never dereferenced as they stand.
//
// Each table has a fixed place, of its kind's largest size: the distance
// table first, then the literal/length table (the code lengths' one,
// released before it is built, takes the same place), so that the fast
// loop finds the one at a fixed distance below the other. The literal/length
// table's first level is 10 bits wide (a code of 10 bits, common in
// programs, then needs no sub-table).
#ifndef VOLPAR_INFLATE_FAR_TABLES_H
#define VOLPAR_INFLATE_FAR_TABLES_H

#include "../inflate_internal.h"

inline uint16_t table_segment;

// Sets table_segment for the run's memory and loads FS with it.
VOLPAR_INLINE void load_table_segment(void) {
  uint16_t segment = far_segment;
  table_segment = segment;
  asm volatile("movw %0, %%fs" : : "r"(segment));
}

VOLPAR_INLINE decode_entry read_entry(const decode_entry* table, uint32_t index) {
  uint32_t word;
  asm volatile("movw %[s], %%fs\n\tmovl %%fs:(%[t],%[i],4), %[w]"
               : [w] "=r"(word)
               : [s] "m"(table_segment), [t] "r"(table), [i] "r"(index));
  decode_entry entry;
  __builtin_memcpy(&entry, &word, sizeof entry);
  return entry;
}

// Writes through FS as the table build loaded it.
VOLPAR_INLINE void write_entry(decode_entry* table, uint32_t index, decode_entry entry) {
  uint32_t word;
  __builtin_memcpy(&word, &entry, sizeof word);
  asm volatile("movl %[w], %%fs:(%[t],%[i],4)" : : [w] "r"(word), [t] "r"(table), [i] "r"(index) : "memory");
}

// n entries from from to to, ascending, within FS's segment.
VOLPAR_INLINE void copy_entries(decode_entry* to, const decode_entry* from, uint32_t n) {
  asm volatile("pushw %%ds\n\tpushw %%es\n\tpushw %%fs\n\tpopw %%ds\n\tpushw %%ds\n\tpopw %%es\n\t"
               "rep movsl\n\tpopw %%es\n\tpopw %%ds"
               : "+D"(to), "+S"(from), "+c"(n)
               :
               : "memory");
}

// The distance table lies this many bytes below the literal/length table.
enum { distance_table_below_literal = distance_table_most * sizeof(decode_entry) };

VOLPAR_INLINE uint16_t literal_table_width(void) { return wide_literal_lookup_bits; }
VOLPAR_INLINE uint16_t literal_table_capacity(void) { return wide_literal_table_entries; }

static_assert(far_decode_tables + (wide_literal_table_entries + distance_table_most) * sizeof(decode_entry) <=
                  far_block_size,
              "the tables fit the block outside the segment");

// A table of entries entries, of the kind whose largest size is most.
VOLPAR_INLINE decode_entry* allocate_table(uint32_t entries, uint16_t most) {
  if (entries > most) return 0;
  uintptr_t place = far_decode_tables;
  if (most != distance_table_most) place += distance_table_below_literal;
  return (decode_entry*)place;
}

VOLPAR_INLINE void release_table(decode_entry*) {}

#endif
