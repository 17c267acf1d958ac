// The decoder's parts: its state, the bit input, the decoding tables and the
// block decoders. Only the decoder's own files and its tests include this.
#ifndef VOLPAR_INFLATE_INTERNAL_H
#define VOLPAR_INFLATE_INTERNAL_H

#include "../common/stream.h"
#include "../platform/platform.h"
#include "inflate.h"

// The 16-bit build decodes with code laid out for size; the host, for speed.
// Each build picks its bit input, window copy, table word and fast loop by
// the folder it adds to the include path for decoder_build.h: host/,
// compact/ (a host build on the DOS program's layout, to test it) or dos/.

// ---- Decoder state -------------------------------------------------------------

extern uint32_t bit_buffer;     // input bits not yet consumed; the next one is bit 0
extern uint16_t bit_count;      // valid bits in bit_buffer, never more than 23
extern uint16_t missing_bytes;  // zero bytes supplied past the end of input, still held

// ---- Bit input on the module state ---------------------------------------------
// Used by the block headers; the symbol loop keeps its own copies in registers.

// Refills the archive stream's buffer and returns its next byte; past the
// end of input a zero, counted in missing_bytes.
uint32_t refill_input_byte(void);

// The next byte of the archive stream, or past its end a zero.
VOLPAR_INLINE uint32_t next_input_byte(void) {
  if (VOLPAR_LIKELY(archive_next < archive_end)) return *archive_next++;
  return refill_input_byte();
}

// Takes whole bytes while fewer than n (0..16) bits are held; past the end of
// input the bytes are zeros and are counted in missing_bytes.
void refill_bits(uint16_t n);

// Drops n bits. Returns 1 when a bit that the input never held has been used
// (the block under way then ends with bad data), else 0. Once that happens it
// stays so: later refills only add zeros that are counted as missing.
int consume_bits(uint16_t n);

// refill_bits(n), the low n bits, consume_bits(n). The caller checks
// input_overrun before it acts on what it read.
uint16_t take_bits(uint16_t n);

// 1 when a consumed bit lay beyond the end of input.
int input_overrun(void);

// ---- Decoding tables -----------------------------------------------------------
//
// One entry, 4 bytes:
//
//     byte 0    byte 1    bytes 2..3
//   +---------+---------+-------------------+
//   |  bits   |   op    |       value       |
//   +---------+---------+-------------------+
//
//   op 0..13   length or distance base in value, op extra bits follow
//   op 15      end of block (value 256)
//   op 16      literal byte or code-length symbol in value
//   op 17..32  link: the code goes on in a sub-table indexed by op - 16 bits,
//              which starts value entries after the first-level table
//   op 99      invalid code
//   bits       bits to consume when the entry is taken (for a link: the
//              first-level width)
//
// (Loaded whole into ECX by the DOS program's symbol loop: CL is the shift,
// CH the op, the upper half the value.)
//
// A decoding table is one block holding the first-level table followed by
// its sub-tables; links hold 16-bit entry offsets from the first-level
// table, so the same entry works with 16-bit and 64-bit pointers.
struct decode_entry {
  uint8_t bits;
  uint8_t op;
  uint16_t value;
};
static_assert(sizeof(decode_entry) == 4, "a table entry is 4 bytes");

enum {
  op_end_of_block = 15,
  op_literal = 16,
  op_link = 16,  // op above this: a link of op - 16 index bits
  op_invalid = 99
};

// ---- Table memory -----------------------------------------------------------
//
// Where the tables lie and how they are read and written is the build's
// (decoder_build.h): near_tables.h for the host's builds, dos/far_tables.h
// for the DOS program's. Each gives read_entry, write_entry, copy_entries,
// load_table_segment, allocate_table, release_table, and the literal/length
// table's first-level width and largest size (literal_table_width,
// literal_table_capacity).

// Builds the table of the canonical code given by lengths[0..symbol_count).
// Symbols below simple_count (at most 512) carry themselves (op 16 below
// 256, op 15 from 256 on); the others carry bases[s - simple_count] with op
// extras[s - simple_count]. *lookup_bits: requested first-level width in,
// width used out (0 when no symbol is used). The caller owns the table on
// table_complete and table_incomplete. capacity: the entries to allocate,
// the most that the code's kind of table can need (one pass over the codes;
// a code that needs more gives table_incomplete and no table; a one-symbol
// alphabet is sized all the same), or 0 to size the table in a first pass.
enum table_result : int16_t {
  table_complete = 0,    // or incomplete with one symbol in the alphabet
  table_incomplete = 1,  // built, spare codes invalid
  table_unusable = 2,    // no symbol used or over-subscribed (nothing allocated)
  table_no_memory = 3    // message printed, nothing allocated
};
table_result build_decode_table(const uint16_t* lengths, uint16_t symbol_count, uint16_t simple_count,
                           const uint16_t* bases, const uint16_t* extras, decode_entry** table,
                           uint16_t* lookup_bits, uint16_t capacity = 0);
// Releases a table from build_decode_table; null does nothing.
void free_decode_table(decode_entry* table);

// What a table's result makes of its block: the spare codes of an
// incomplete one are bad data, an unusable code bad lengths. The values are
// the same, so the conversion costs nothing.
static_assert((int)table_complete == (int)inflate_ok && (int)table_incomplete == (int)inflate_bad_data &&
                  (int)table_unusable == (int)inflate_bad_lengths && (int)table_no_memory == (int)inflate_no_memory,
              "a table result is its block's result");
VOLPAR_INLINE inflate_result block_result(table_result result) { return (inflate_result)result; }

// ---- Blocks ----------------------------------------------------------------------

// Length and distance bases and extra bits by code, filled by
// build_base_tables from the rule in common/deflate_tables.h (in bss: smaller
// than stored, in the DOS image).
extern uint16_t length_base[31];
extern uint16_t length_extra[31];
extern uint16_t distance_base[30];
extern uint16_t distance_extra[30];
void build_base_tables(void);

enum { literal_lookup_bits = 9, distance_lookup_bits = 6, length_lookup_bits = 7 };

// The largest tables the blocks can need, in entries, fixed by the code space
// for these first-level widths and codes of at most 15 bits (7 for the code
// lengths' code): the maximum over every complete code, counted as zlib's
// "enough" does for its own tables. Literal/length, up to 286 symbols: 512
// first-level entries and sub-tables of at most 6 bits, each as wide as the
// codes below its prefix need (the same rule as zlib's inflate_table), 852
// in all. Distance, up to 30 symbols: 64 first-level entries, sub-tables of
// at most 6 bits and a third level of at most 3: 154, found by building the
// table of each of the 4,309,772 complete codes of up to 30 symbols (a
// single 1-bit code takes 2, the fixed code's 32): the test helper
// distance_table_bound does so, and its test fails when the builder's
// largest distance table is not this size. The code lengths' code, of
// lengths up to 7: one level of 128. A block holds its two tables at once
// (the code lengths' table is released before them).
enum { literal_table_most = 852, distance_table_most = 154, length_table_most = 1 << length_lookup_bits };
// Each size holds for its width only: a new width needs its size anew.
static_assert(literal_lookup_bits == 9 && literal_table_most == 852,
              "852 entries: zlib's enough for 286 symbols, a 9-bit first level and 15-bit codes");
static_assert(distance_lookup_bits == 6 && distance_table_most == 154,
              "154 entries: distance_table_bound's largest for a 6-bit first level");

// The DOS program's literal/length tables in the block outside its segment:
// a first level of 10 bits (a code of 10 bits, common in programs, then
// needs no sub-table) and sub-tables of at most 5, 1,332 entries at most
// (zlib's "enough" for 286 symbols, a root of 10 bits and 15-bit codes).
enum { wide_literal_lookup_bits = 10, wide_literal_table_entries = 1332 };
static_assert(wide_literal_lookup_bits == 10 && wide_literal_table_entries == 1332,
              "1332 entries: zlib's enough for 286 symbols, a 10-bit first level and 15-bit codes");


// Reads one block header, stores its final flag in *is_final and decodes it.
inflate_result decode_block(int* is_final);
inflate_result copy_stored_block(void);
inflate_result decode_fixed_block(void);
inflate_result decode_dynamic_block(void);
// Decodes literal/length and distance codes up to the end-of-block code:
// inflate_ok at the end of the block, inflate_bad_data for bad data.
inflate_result decode_symbols(const decode_entry* literal_table, const decode_entry* distance_table,
                       uint16_t literal_bits, uint16_t distance_bits);

#endif
