// Decoding tables of canonical Huffman codes: a first-level table indexed by
// the next lookup_bits input bits, and sub-tables for the longer codes, all in
// one block of the size the caller gives (or, given none, of the size a first
// pass over the codes finds): from the heap, or in the DOS program at its
// place in the block outside the segment.
#include "../common/format.h"
#include "inflate_internal.h"
// The build's table word (chosen by its include path).
#include "decoder_build.h"

namespace {

enum { max_length = 16 };

// Working storage of a build (module-level: the 16-bit build addresses it
// more compactly than a large stack frame). The tables of the levels are
// indexed by the bits the levels above take: 0, width, 2 * width and so on.
table_word count[max_length + 1];        // codes of each length
table_word prefix[max_length + 1];       // code prefix that leads to each level's table
table_word table_start[max_length + 1];  // entry offset of each level's table in the block
uint8_t table_bits[max_length + 1];    // index width of each level's table

// The entry of symbol s for a code of bits bits (below the prefix that leads
// to its table).
decode_entry symbol_entry(unsigned s, unsigned bits, uint16_t simple_count, const uint16_t* bases,
                          const uint16_t* extras) {
  decode_entry entry;
  entry.bits = (uint8_t)bits;
  if (s < simple_count) {
    // Simple symbols: literals below 256, the end of block from 256 on
    // (simple_count is at most 512).
    static_assert((int)op_end_of_block == (int)op_literal - 1, "256 >> 8 makes the end of block");
    entry.op = (uint8_t)(op_literal - (s >> 8));
    entry.value = (uint16_t)s;
  } else {
    entry.op = (uint8_t)extras[s - simple_count];
    entry.value = bases[s - simple_count];
  }
  return entry;
}

// The code after code among those of length len: codes are counted with
// their first bit lowest (bit len - 1 is the lowest place of the count).
inline __attribute__((always_inline)) uint32_t next_code(uint32_t code, unsigned len) {
  uint32_t bit = (uint32_t)1 << (len - 1);
  while (code & bit) {
    code ^= bit;
    bit >>= 1;
  }
  return code ^ bit;
}

}  // namespace

table_result build_decode_table(const uint16_t* lengths, uint16_t symbol_count, uint16_t simple_count,
                           const uint16_t* bases, const uint16_t* extras, decode_entry** table,
                           uint16_t* lookup_bits, uint16_t capacity) {
  load_table_segment();
  memset(count, 0, sizeof count);
  for (unsigned s = 0; s < symbol_count; s++) count[lengths[s]]++;
  if (count[0] == symbol_count) {
    *lookup_bits = 0;  // tells an empty code from an over-subscribed one
    return table_unusable;
  }

  unsigned shortest = 1, longest = max_length;
  while (count[shortest] == 0) shortest++;
  while (count[longest] == 0) longest--;
  unsigned width = *lookup_bits;
  if (width < shortest) width = shortest;
  if (width > longest) width = longest;
  *lookup_bits = (uint16_t)width;

  // Check the code space; the codes of the longest length that no symbol
  // takes are dealt out like the others and become invalid entries.
  int32_t spare = (int32_t)1 << shortest;
  for (unsigned len = shortest;; len++) {
    spare -= (int32_t)count[len];
    if (spare < 0) return table_unusable;
    if (len == longest) break;
    spare <<= 1;
  }
  // A one-symbol alphabet (a block's lone distance code) may leave its code
  // space half empty only as one code of one bit; a longer one leaves more.
  if (symbol_count == 1 && longest != 1) return table_unusable;
  // The symbols in the order the codes are dealt out: a counting sort by
  // length (the spare codes of the longest length are not symbols). On the
  // stack: the deepest call chain runs through the window flush, not here.
  uint16_t symbol_order[288];
  {
    uint32_t start = 0;
    for (unsigned len = 1; len <= max_length; len++) {
      prefix[len] = start;
      start += count[len];
    }
    for (unsigned s = 0; s < symbol_count; s++)
      if (lengths[s] != 0) symbol_order[prefix[lengths[s]]++] = (uint16_t)s;
  }
  count[longest] += (uint32_t)spare;

  // Deal out the codes, first-bit-lowest, by length: into a block of the
  // given capacity, or else a first pass only sizes the tables and the
  // second writes them into a block of that size.
  decode_entry* pool = 0;
  // A one-symbol alphabet is taken whatever the length of its code, and a
  // long one fills a first level as wide as that length: it is sized first.
  uint32_t room = symbol_count == 1 ? 0 : capacity;
  const unsigned used = symbol_count - count[0];  // symbols that take a code
  for (;;) {
    if (room != 0) {
      // Sub-tables exist only below a first level of at most 15 bits, so
      // every link's offset fits in 16 bits.
      pool = allocate_table(room, capacity);
      if (pool == 0) {
        print_err("\n*** inflate out of memory *** ");
        return table_no_memory;
      }
    }
    // The first level, and the codes of at most its width: each written
    // once into the first level as wide as its length, which then doubles
    // for the next length (a code takes every entry that its bits index).
    uint32_t total = (uint32_t)1 << width;  // entries laid out so far
    if (pool != 0 && total > room) {
      release_table(pool);
      *table = 0;
      return table_incomplete;
    }
    table_start[0] = 0;
    table_bits[0] = (uint8_t)width;
    prefix[0] = 0;
    uint32_t code = 0;
    unsigned next_symbol = 0;  // index in symbol_order
    unsigned len = shortest;
    for (table_word filled = (table_word)1 << shortest;; len++) {
#ifdef VOLPAR_DOS
      // The loop below in registers: EBX the block (none in a sizing
      // pass), EDI the code, SI the next symbol (addresses are below 64 KB),
      // DL the length.
      table_word left = count[len];
      if (left != 0) {
        const uint16_t* next = symbol_order + next_symbol;
        const uint16_t* last_symbol = symbol_order + used;
        next_symbol += left;
        uint16_t high = (uint16_t)(1u << (len - 1));
        uint32_t entry_head = len;  // DL the bits, DH each entry's op
        asm volatile(
            "1:\n\t"
            "cmpl %[last], %%esi\n\t"
            "jae 5f\n\t"
            "lodsw\n\t"
            "cmpw %[simple], %%ax\n\t"
            "jae 3f\n\t"
            // A literal (op 16) or the end of block (op 15, from 256 on).
            "movb $16, %%dh\n\t"
            "subb %%ah, %%dh\n\t"
            "shll $16, %%eax\n\t"
            "movw %%dx, %%ax\n"
            "6:\n\t"
            "testl %%ebx, %%ebx\n\t"
            "jz 7f\n\t"
            "movl %%eax, %%fs:(%%ebx,%%edi,4)\n\t"
            // The next code of this length: ones from bit len - 1 down
            // cleared, up to the first zero, which is set.
            "7:\n\t"
            "movw %[high], %%cx\n"
            "4:\n\t"
            "xorw %%cx, %%di\n\t"
            "testw %%cx, %%di\n\t"
            "jnz 8f\n\t"
            "shrw $1, %%cx\n\t"
            "jnz 4b\n"
            "8:\n\t"
            "decw %[left]\n\t"
            "jnz 1b\n\t"
            "jmp 9f\n"
            // A base and extra bits.
            "3:\n\t"
            "subw %[simple], %%ax\n\t"
            "movzwl %%ax, %%eax\n\t"
            "addl %%eax, %%eax\n\t"
            "movl %[extras], %%ecx\n\t"
            "movb (%%ecx,%%eax), %%dh\n\t"
            "movl %[bases], %%ecx\n\t"
            "movzwl (%%ecx,%%eax), %%eax\n\t"
            "shll $16, %%eax\n\t"
            "movw %%dx, %%ax\n\t"
            "jmp 6b\n"
            // Past the last symbol: the spare codes of the longest length.
            "5:\n\t"
            "movl $99 << 8, %%eax\n\t"
            "movb %%dl, %%al\n\t"
            "jmp 6b\n"
            "9:"
            : "+D"(code), "+S"(next), [left] "+m"(left), "+d"(entry_head)
            : "b"(pool), [last] "m"(last_symbol), [simple] "m"(simple_count),
              [extras] "m"(extras), [bases] "m"(bases), [high] "m"(high)
            : "eax", "ecx", "cc", "memory");
      }
#else
      for (table_word left = count[len]; left != 0; left--) {
        if (pool != 0) {
          decode_entry entry = {(uint8_t)len, op_invalid, 0};
          // Past the last symbol: the spare codes of the longest length.
          if (next_symbol < used) entry = symbol_entry(symbol_order[next_symbol], len, simple_count, bases, extras);
          write_entry(pool, code, entry);
        }
        next_symbol++;
        code = next_code(code, len);
      }
#endif
      if (len == width) break;
      if (pool != 0) copy_entries(pool + filled, pool, filled);
      filled <<= 1;
    }

    // The longer codes, through sub-tables.
    int consumed = 0;  // bits taken by the levels above the current one
    for (len++; len <= longest; len++) {
      // The symbols of this length, in order, take its codes; the spare
      // codes come last.
      for (uint32_t left = count[len]; left != 0; left--) {
        // A code that reaches past its prefix's tables needs a deeper one.
        while ((int)len > consumed + (int)width) {
          consumed += (int)width;
          unsigned limit = longest - (unsigned)consumed;
          if (limit > width) limit = width;
          // A table that will hold sub-tables of its own is exactly the
          // width wide.
          unsigned index_bits = len - (unsigned)consumed;
          if (index_bits > limit) index_bits = limit;
          if (((uint32_t)1 << index_bits) > left && index_bits < limit) {
            // Widen while the codes that share the prefix cannot fill it.
            uint32_t free_slots = ((uint32_t)1 << index_bits) - left;
            for (unsigned next_len = len + 1;; next_len++) {
              if (++index_bits >= limit) break;
              free_slots <<= 1;
              if (count[next_len] >= free_slots) break;
              free_slots -= count[next_len];
            }
          }
          table_start[consumed] = total;
          table_bits[consumed] = (uint8_t)index_bits;
          total += (uint32_t)1 << index_bits;
          // Only a code that the decoder refuses anyway (incomplete, its
          // spare codes long) outgrows the capacity of its kind of table.
          if (pool != 0 && total > room) {
            release_table(pool);
            *table = 0;
            return table_incomplete;
          }
          prefix[consumed] = code;
          if (pool != 0) {
            unsigned above = consumed - width;
            decode_entry link = {(uint8_t)width, (uint8_t)(op_link + index_bits), (uint16_t)table_start[consumed]};
            write_entry(pool, table_start[above] + (code >> above), link);
          }
        }

        if (pool != 0) {
          unsigned bits = len - (unsigned)consumed;
          decode_entry entry = {(uint8_t)bits, op_invalid, 0};
          if (next_symbol < used) entry = symbol_entry(symbol_order[next_symbol], bits, simple_count, bases, extras);
          uint32_t at = table_start[consumed];
          uint32_t end = at + ((uint32_t)1 << table_bits[consumed]);
          uint32_t step = (uint32_t)1 << entry.bits;
          for (at += code >> consumed; at < end; at += step) write_entry(pool, at, entry);
        }
        next_symbol++;
        code = next_code(code, len);
        // Back up to the level whose prefix the new code still has.
        while ((code & (((uint32_t)1 << consumed) - 1)) != prefix[consumed]) consumed -= (int)width;
      }
    }
    if (pool != 0) break;
    room = total;
  }
  *table = pool;
  return spare != 0 && symbol_count != 1 ? table_incomplete : table_complete;
}

void free_decode_table(decode_entry* table) { release_table(table); }
