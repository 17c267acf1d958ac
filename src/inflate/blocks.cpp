// Fixed-code and dynamic-code blocks: their code lengths, their tables and
// the symbol loop that turns literal/length and distance codes into window
// output.
#include "../common/deflate_tables.h"
#include "../common/stream.h"
#include "inflate_internal.h"


uint16_t length_base[31];
uint16_t length_extra[31];
uint16_t distance_base[30];
uint16_t distance_extra[30];

// The bases and extra bits by the rule of the format's tables. Codes 286
// and 287 get 99, so that their table entries are invalid.
void build_base_tables(void) {
  fill_deflate_bases<4>(length_base, length_extra, deflate_length_codes - 1, 3);
  length_base[28] = deflate_longest_match;
  length_extra[28] = 0;
  length_base[29] = length_base[30] = 0;
  length_extra[29] = length_extra[30] = 99;
  fill_deflate_bases<2>(distance_base, distance_extra, deflate_distance_codes, 1);
}

namespace {

// The code lengths of a block: literal/length lengths, then distance lengths.
uint16_t code_lengths[288 + 30];

// The fixed code: literal/length lengths 8, 9, 7, 8 up to symbols 143, 255,
// 279, 287, then the 30 distance lengths 5.
constexpr uint16_t fixed_run_end[5] = {144, 256, 280, 288, 288 + 30};
constexpr uint8_t fixed_run_length[5] = {8, 9, 7, 8, 5};

constexpr bool fixed_runs_give_fixed_code() {
  unsigned s = 0;
  for (unsigned run = 0; run < 4; run++)
    for (; s < fixed_run_end[run]; s++)
      if (fixed_run_length[run] != deflate_fixed_literal_length(s)) return false;
  return s == deflate_fixed_literal_codes && fixed_run_end[4] == s + deflate_fixed_distance_codes &&
         fixed_run_length[4] == deflate_fixed_distance_length;
}
static_assert(fixed_runs_give_fixed_code(), "the runs make the fixed code");

const uint8_t repeat_extra[3] = {2, 3, 7};
const uint8_t repeat_base[3] = {3, 3, 11};

// ---- The blocks' bit input -------------------------------------------------------
// The host decodes a block on copies of the bit input and of the stream
// cursors, kept in registers for the whole block (a store into the window
// may alias any global). The compact layout reads everything, for size, on
// the module state itself through the frame's refill_bits and consume_bits
// (module_input): the DOS program's fast loop takes nearly every code, and
// what it leaves (a few codes in a thousand) may go slowly.

#if defined(VOLPAR_COMPACT_DECODER)

struct module_input {};

VOLPAR_INLINE void load_input(module_input&) {}
VOLPAR_INLINE void store_input(const module_input&) {}
VOLPAR_INLINE void need_bits(module_input&, uint32_t n) { refill_bits((uint16_t)n); }
VOLPAR_INLINE uint32_t low_bits(const module_input&, uint32_t n) {
  return bit_buffer & (((uint32_t)1 << n) - 1);
}
VOLPAR_INLINE void drop_bits(module_input&, uint32_t n) { consume_bits((uint16_t)n); }
VOLPAR_INLINE uint32_t take(module_input&, uint32_t n) { return take_bits((uint16_t)n); }

VOLPAR_INLINE void sync_stream(const module_input&) {}
VOLPAR_INLINE int overrun(const module_input&) { return input_overrun(); }

typedef module_input header_input;
typedef module_input symbol_input;

#else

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
VOLPAR_COLD int refill_stream_buffer(const uint8_t* next) {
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

#endif

// Follows a code through the table to the entry that ends it; a link is
// consumed here, the final entry's bits are left to the caller. The bits of
// the longest code are taken in first: a sub-table's index needs no refill.
template <typename Input>
VOLPAR_INLINE decode_entry look_up(Input& in, const decode_entry* table, uint32_t width) {
  need_bits(in, 15);
  decode_entry entry = table[low_bits(in, width)];
  while (entry.op > op_link && entry.op != op_invalid) {
    drop_bits(in, entry.bits);
    entry = table[entry.value + low_bits(in, (uint32_t)entry.op - op_link)];
  }
  return entry;
}

// ---- The window copy -----------------------------------------------------------------

// copy_piece copies n bytes of a match to a destination that the source
// lies before (a nearer source than n bytes overlaps it, and its pattern
// repeats) or after, in the window's older part.

#if defined(VOLPAR_COMPACT_DECODER)
// Ascending, one byte at a time, which is right for either source: a
// repeated string instruction (DOSBox counts one instruction a byte).
VOLPAR_INLINE void copy_piece(uint8_t* to, const uint8_t* from, size_t n) {
#if defined(__i386__) || defined(__x86_64__)
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
#else
  for (size_t i = 0; i < n; i++) to[i] = from[i];
#endif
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

// A source at least n bytes behind, or ahead, moves as a block; a nearer
// one is copied ascending, so that a short pattern repeats.
VOLPAR_INLINE void copy_piece(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (from > to || (uint32_t)(to - from) >= n)
    move_bytes(to, from, n);
  else
    repeat_bytes(to, from, n);
}
#endif

// ---- Tables of a block ---------------------------------------------------------------

// The distance code of a block without one (all its lengths zero): every
// code invalid, so that any match in the block is bad data.
const decode_entry no_distance_codes[2] = {{1, op_invalid, 0}, {1, op_invalid, 0}};

// Builds both tables from code_lengths, runs the symbol loop, releases the
// tables. distance_accepted: the highest table result the distance code may
// have (1 lets the fixed code's two spare codes through). A distance code
// may also be one code of one bit, the other one unused, or no code at all
// (the block is all literals), whatever the number of its lengths.
int16_t decode_with_codes(uint16_t literal_count, uint16_t distance_count, uint16_t literal_bits,
                          uint16_t distance_bits, int16_t distance_accepted) {
  // A table that was not built stays null, which releasing ignores.
  decode_entry* literal_table = 0;
  decode_entry* distance_table = 0;
  int16_t result = build_decode_table(code_lengths, literal_count, 257, length_base, length_extra,
                                      &literal_table, &literal_bits);
  if (result == inflate_ok) {
    result = build_decode_table(code_lengths + literal_count, distance_count, 0, distance_base,
                                distance_extra, &distance_table, &distance_bits);
    const decode_entry* distance_codes = distance_table;
    if (distance_bits == 0) {
      distance_codes = no_distance_codes;
      distance_bits = 1;
      result = inflate_ok;
    }
    // A table one bit wide is incomplete only as a single 1-bit code.
    if (distance_bits == 1) distance_accepted = inflate_bad_data;
    if (result <= distance_accepted)
      result = decode_symbols(literal_table, distance_codes, literal_bits, distance_bits);
  }
  free_decode_table(distance_table);
  free_decode_table(literal_table);
  return result;
}

// Copies a match of length bytes from distance back, in pieces that end at
// the window's end on either side; returns the new window position.
VOLPAR_INLINE uint32_t copy_match(symbol_input& in, uint32_t position, uint32_t distance,
                                  uint32_t length) {
  uint32_t source = (position - distance) & (window_size - 1);
  do {
    uint32_t piece = window_size - (source > position ? source : position);
    if (piece > length) piece = length;
    length -= piece;
#if !defined(VOLPAR_LEAVE_OUT_MATCH_COPY)  // left out by a benchmark build
    copy_piece(window + position, window + source, piece);
#endif
    position += piece;
    source = (source + piece) & (window_size - 1);
    if (position == window_size) {
      sync_stream(in);
      flush_window();
      position = 0;
    }
  } while (length != 0);
  return position;
}

// ---- The DOS program's fast symbol loop ---------------------------------------------
//
// Literals and matches while the buffered input and the window's free part
// last, in registers: EDX the bit buffer, BL its count (up to 31: input comes
// two bytes at a time whenever fewer than 16 bits are held), ESI the input
// cursor, EDI the window position as an address, EBP the literal/length
// table (addresses are below 64 KB, so 16-bit forms serve where they are
// shorter). It stops, leaving what it stopped at unconsumed, at anything
// else: a code beyond one sub-table level, the end of the block, an invalid
// code, the last 16 bytes of the window, the end of the buffered input; when
// the distance code or a match across the window's end is the reason, it
// returns the match length for the C loop to go on with. A match whose
// source lies below the floors (match_floor, wrap_floor: it reaches before
// the first byte of a stream that follows another) stops it with -1, bad
// data. A literal/length
// code comes with 16 bits held or one refill; a match takes at most two more
// (48 bits in all).

#if defined(VOLPAR_DOS) && defined(__i386__)
#define VOLPAR_FAST_SYMBOLS

uint32_t fast_literal_mask;     // first-level index masks of the two tables
uint32_t fast_distance_mask;
const decode_entry* fast_literal_table;
const decode_entry* fast_distance_table;
const uint8_t* fast_literal_limit;  // archive_end - 2: room for one refill
const uint8_t* fast_match_limit;    // archive_end - 4: room for a match's two
uint32_t fast_match_floor;          // the floors as addresses
uint32_t fast_wrap_floor;
uint32_t fast_saved_buffer;       // the bit input before a distance sub-table
uint8_t fast_saved_count;

// Two more input bytes into EDX when BL < 16 (clobbers EAX, CL).
#define VOLPAR_REFILL_16(label)        \
  "cmpb $16, %%bl\n\t"                 \
  "jae " label "f\n\t"                 \
  "movzwl (%%si), %%eax\n\t"          \
  "movb %%bl, %%cl\n\t"                \
  "shll %%cl, %%eax\n\t"               \
  "orl %%eax, %%edx\n\t"               \
  "addw $2, %%si\n\t"                 \
  "addb $16, %%bl\n"                   \
  label ":\n\t"

// The low CH bits of EDX consumed into EAX, plus the entry's value (ECX's
// upper half).
#define VOLPAR_TAKE_EXTRA                \
  "movb %%ch, %%cl\n\t"                  \
  "movl $1, %%eax\n\t"                   \
  "shll %%cl, %%eax\n\t"                 \
  "decl %%eax\n\t"                       \
  "andl %%edx, %%eax\n\t"                \
  "shrl %%cl, %%edx\n\t"                 \
  "subb %%cl, %%bl\n\t"                  \
  "shrl $16, %%ecx\n\t"                  \
  "addl %%ecx, %%eax\n\t"

// Into a sub-table from a link entry in ECX (its op, in CH, is 16 plus the
// sub-table's width; its value, the upper half, where the sub-table starts):
// the bit input saved (a miss there puts it back), the first level's bits
// dropped, and the entry's index, the next bits plus the start, in EAX.
#define VOLPAR_ENTER_SUB_TABLE          \
  "movl %%edx, %[sb]\n\t"               \
  "movb %%bl, %[sc]\n\t"                \
  "shrl %%cl, %%edx\n\t"                \
  "subb %%cl, %%bl\n\t"                 \
  "movb %%ch, %%cl\n\t"                 \
  "subb $16, %%cl\n\t"                  \
  "movl $1, %%eax\n\t"                  \
  "shll %%cl, %%eax\n\t"                \
  "decl %%eax\n\t"                      \
  "andl %%edx, %%eax\n\t"               \
  "shrl $16, %%ecx\n\t"                 \
  "addl %%ecx, %%eax\n\t"

#if defined(VOLPAR_LEAVE_OUT_MATCH_COPY)  // a benchmark build without this stage
#define VOLPAR_COPY_BYTES "addl %%ecx, %%edi\n\t"
#define VOLPAR_COPY_WORDS VOLPAR_COPY_BYTES
#else
#define VOLPAR_COPY_BYTES "rep movsb\n\t"
#define VOLPAR_COPY_WORDS           \
  "movl %%ecx, %%eax\n\t"           \
  "shrl $2, %%ecx\n\t"              \
  "rep movsl\n\t"                   \
  "movl %%eax, %%ecx\n\t"           \
  "andl $3, %%ecx\n\t"              \
  "rep movsb\n\t"
#endif

// Runs the loop on the module's bit input and *position; returns 0, the length of a match
// whose distance code is left to the caller, or -1 for bad data. (The assembly pushes up to 12
// bytes beyond the frame that the compiler's stack figures count.)
uint32_t decode_fast(symbol_input&, uint32_t* position) {
  uint32_t buffer = bit_buffer, count = bit_count, length;
  const uint8_t* next = archive_next;
  uint8_t* out = window + *position;
  fast_literal_limit = archive_end - 2;
  fast_match_limit = archive_end - 4;
  fast_match_floor = (uint32_t)window + match_floor;
  fast_wrap_floor = (uint32_t)window + wrap_floor;
  asm volatile(
      "pushl %%ebp\n\t"
      "movl %[lt], %%ebp\n"
      // A literal/length code. Each literal takes at least one bit, so
      // from one refill to the next at most 16 literals come: the window's
      // end is checked at the refills.
      "0:\n\t"
      "cmpw %[wl], %%di\n\t"
      "ja 8f\n\t"
      "cmpb $16, %%bl\n\t"
      "jae 1f\n"
      "19:\n\t"
      "cmpw %[il], %%si\n\t"
      "ja 8f\n\t"
      "movzwl (%%si), %%eax\n\t"
      "movb %%bl, %%cl\n\t"
      "shll %%cl, %%eax\n\t"
      "orl %%eax, %%edx\n\t"
      "addw $2, %%si\n\t"
      "addb $16, %%bl\n"
      "1:\n\t"
      "movl %%edx, %%eax\n\t"
      "andl %[lm], %%eax\n\t"
      "movl (%%ebp,%%eax,4), %%ecx\n\t"
      "cmpb $16, %%ch\n\t"
      "jne 2f\n"
      "17:\n\t"
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %%bl\n\t"
      "shrl $16, %%ecx\n\t"
      "movb %%cl, (%%di)\n\t"
      "incw %%di\n\t"
      "cmpb $16, %%bl\n\t"
      "jae 1b\n\t"
      "cmpw %[wl], %%di\n\t"
      "jbe 19b\n\t"
      "jmp 8f\n"
      // A length: base and extra bits, with room for the match and its
      // input; else stop before it.
      "2:\n\t"
      "cmpb $15, %%ch\n\t"
      "jae 18f\n\t"
      "cmpw %[ml], %%si\n\t"
      "ja 8f\n\t"
      // A first-level code is at most 9 bits long, so the 16 bits held
      // cover its extra bits (at most 5) too.
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %%bl\n\t"
      "testb %%ch, %%ch\n\t"
      "jnz 3f\n\t"
      "shrl $16, %%ecx\n\t"
      "movl %%ecx, %%eax\n"
      "16:\n\t"
      "cmpw %[ol], %%di\n\t"
      "ja 14f\n"
      "15:\n\t"
      "pushl %%eax\n\t"
      // The distance code, through at most one sub-table.
      VOLPAR_REFILL_16("4")
      "movl %%edx, %%eax\n\t"
      "andl %[dm], %%eax\n\t"
      "movl %[dt], %%ecx\n\t"
      "movl (%%ecx,%%eax,4), %%ecx\n\t"
      "cmpb $14, %%ch\n\t"
      "jae 6f\n"
      "5:\n\t"
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %%bl\n\t"
      VOLPAR_REFILL_16("7")
      VOLPAR_TAKE_EXTRA
      "popl %%ecx\n\t"
      // The copy: a source below the match floor (compared as signed
      // numbers, since it may lie below address 0) is in the window's older
      // part, up to its end, then from its start, unless it lies below the
      // wrap floor there; a source 4 or more bytes back moves in double
      // words (a word read lies wholly behind the destination), a match of 8
      // bytes or more.
      "pushl %%esi\n\t"
      "movl %%edi, %%esi\n\t"
      "subl %%eax, %%esi\n\t"
      "cmpl %[mf], %%esi\n\t"
      "jl 9f\n\t"
      "cmpw $4, %%ax\n\t"
      "jb 10f\n\t"
      "cmpw $8, %%cx\n\t"
      "jb 10f\n\t"
      VOLPAR_COPY_WORDS
      "popl %%esi\n\t"
      "jmp 0b\n"
      // Length extra bits.
      "3:\n\t"
      VOLPAR_TAKE_EXTRA
      "jmp 16b\n"
      "9:\n\t"
      "addl $32768, %%esi\n\t"
      "cmpl %[wf], %%esi\n\t"
      "jb 13f\n\t"
      "movw %[we], %%ax\n\t"
      "subw %%si, %%ax\n\t"
      "cmpl %%ecx, %%eax\n\t"
      "jae 10f\n\t"
      "subl %%eax, %%ecx\n\t"
      "xchgl %%eax, %%ecx\n\t"
      VOLPAR_COPY_BYTES
      "movw %[ws], %%si\n\t"
      "movl %%eax, %%ecx\n"
      "10:\n\t"
      VOLPAR_COPY_BYTES
      "popl %%esi\n\t"
      "jmp 0b\n"
      // A distance link: one sub-table lookup; anything but a distance
      // there puts the bit input back and stops before the code.
      "6:\n\t"
      "cmpb $99, %%ch\n\t"
      "je 11f\n\t"
      "cmpb $17, %%ch\n\t"
      "jb 11f\n\t"
      VOLPAR_ENTER_SUB_TABLE
      "movl %[dt], %%ecx\n\t"
      "movl (%%ecx,%%eax,4), %%ecx\n\t"
      "cmpb $14, %%ch\n\t"
      "jb 5b\n\t"
      "movl %[sb], %%edx\n\t"
      "movb %[sc], %%bl\n"
      "11:\n\t"
      "popl %%eax\n\t"
      "jmp 12f\n"
      // A literal/length link (the fixed code's 8- and 9-bit codes, a
      // dynamic code's longer ones): one sub-table lookup, within the 16 bits
      // held (a sub-table takes at most 6 more). A literal there is taken;
      // anything else puts the bit input back and stops before the code.
      "18:\n\t"
      "cmpb $99, %%ch\n\t"
      "je 8f\n\t"
      "cmpb $17, %%ch\n\t"
      "jb 8f\n\t"
      VOLPAR_ENTER_SUB_TABLE
      "movl (%%ebp,%%eax,4), %%ecx\n\t"
      "cmpb $16, %%ch\n\t"
      "je 17b\n\t"
      "movl %[sb], %%edx\n\t"
      "movb %[sc], %%bl\n\t"
      "jmp 8f\n"
      // Near the window's end: a match that would cross it is left to the
      // caller from its distance code on.
      "14:\n\t"
      "movl %%edi, %%ecx\n\t"
      "addl %%eax, %%ecx\n\t"
      "cmpw %[we], %%cx\n\t"
      "jbe 15b\n\t"
      "jmp 12f\n"
      // A source below the floors, before the first byte of a stream that
      // follows another: bad data, -1.
      "13:\n\t"
      "popl %%esi\n\t"
      "orl $-1, %%eax\n\t"
      "jmp 12f\n"
      "8:\n\t"
      "xorl %%eax, %%eax\n"
      "12:\n\t"
      "popl %%ebp"
      : "+d"(buffer), "+b"(count), "+S"(next), "+D"(out), "=a"(length),
        [sb] "=m"(fast_saved_buffer), [sc] "=m"(fast_saved_count)
      : [lt] "m"(fast_literal_table), [lm] "m"(fast_literal_mask), [dm] "m"(fast_distance_mask),
        [dt] "m"(fast_distance_table), [il] "m"(fast_literal_limit), [mf] "m"(fast_match_floor), [wf] "m"(fast_wrap_floor), [ml] "m"(fast_match_limit), [ws] "i"(window),
        [we] "i"(window + window_size), [ol] "i"(window + window_size - 258), [wl] "i"(window + window_size - 16)
      : "ecx", "cc", "memory");
  bit_buffer = buffer;
  bit_count = (uint16_t)(count & 0xFF);
  archive_next = next;
  *position = (uint32_t)(out - window);
  return length;
}
#endif

}  // namespace

int16_t decode_symbols(const decode_entry* literal_table, const decode_entry* distance_table,
                       uint16_t literal_bits, uint16_t distance_bits) {
  symbol_input in;
  load_input(in);
  uint32_t position = window_pos;
  int16_t result = inflate_bad_data;
  // One lookup serves both codes: a distance code follows a length, else a
  // literal/length code comes next.
  uint32_t length = 0;
  const decode_entry* table = literal_table;
  uint32_t width = literal_bits;
#if defined(VOLPAR_FAST_SYMBOLS)
  fast_literal_table = literal_table;
  fast_distance_table = distance_table;
  fast_literal_mask = ((uint32_t)1 << literal_bits) - 1;
  fast_distance_mask = ((uint32_t)1 << distance_bits) - 1;
#endif
  for (;;) {
#if defined(VOLPAR_FAST_SYMBOLS)
    // The fast loop first, for as far as it goes; what stopped it (or the
    // code after the end of input) goes through the loop below, one code.
    if (length == 0 && missing_bytes == 0) {
      length = decode_fast(in, &position);
      if ((int32_t)length < 0) break;
      if (position == window_size) {
        flush_window();
        position = 0;
        continue;
      }
      if (length != 0) {
        table = distance_table;
        width = distance_bits;
      } else if (bit_count < 16 && archive_end - archive_next < 2) {
        // Stopped for want of input at a code's start: the stream's refill
        // brings the next bytes, and the fast loop goes on.
        need_bits(in, 16);
        continue;
      }
    }
#endif
    decode_entry entry = look_up(in, table, width);
    drop_bits(in, entry.bits);
    // A consumed bit past the end of input stays consumed (later refills
    // add only missing zeros), so one check before each output will do.
    if (VOLPAR_UNLIKELY(overrun(in))) break;
    if (length == 0) {
      if (VOLPAR_LIKELY(entry.op == op_literal)) {
        window[position] = (uint8_t)entry.value;
        if (VOLPAR_UNLIKELY(++position == window_size)) {
          sync_stream(in);
          flush_window();
          position = 0;
        }
        continue;
      }
      if (entry.op == op_end_of_block) {
        result = inflate_ok;
        break;
      }
    }
    // A length or a distance: its base and extra bits.
    if (entry.op == op_invalid) break;
    uint32_t value = entry.value + take(in, entry.op);
    if (length == 0) {
      length = value;
      table = distance_table;
      width = distance_bits;
      continue;
    }
    if (VOLPAR_UNLIKELY(overrun(in))) break;
    // A source below the match floor goes round to the window's older
    // part, which must hold it above the wrap floor.
    if (VOLPAR_UNLIKELY(value > position - match_floor) && position + window_size - value < wrap_floor)
      break;
    position = copy_match(in, position, value, length);
    length = 0;
    table = literal_table;
    width = literal_bits;
  }
  store_input(in);
  window_pos = (uint16_t)position;
  return result;
}


int16_t decode_fixed_block(void) {
  unsigned s = 0;
  for (unsigned run = 0; run < 5; run++)
    for (; s < fixed_run_end[run]; s++) code_lengths[s] = fixed_run_length[run];
  return decode_with_codes(288, 30, 7, 5, inflate_bad_data);
}

int16_t decode_dynamic_block(void) {
  uint16_t header = take_bits(14);
  uint16_t literal_count = (uint16_t)((header & 31) + 257);
  uint16_t distance_count = (uint16_t)((header >> 5 & 31) + 1);
  uint16_t length_count = (uint16_t)((header >> 10) + 4);
  if (literal_count > 286 || distance_count > 30) return inflate_bad_data;

  for (unsigned i = 0; i < 19; i++)
    code_lengths[deflate_code_length_order[i]] = i < length_count ? take_bits(3) : 0;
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
  header_input in;
  load_input(in);
  while (filled < total) {
    need_bits(in, 15);
    decode_entry entry = length_table[low_bits(in, length_bits)];
    drop_bits(in, entry.bits);
    uint16_t symbol = entry.value;
    if (symbol < 16) {
      code_lengths[filled++] = previous = symbol;
      continue;
    }
    // 16: the previous length 3..6 times; 17: zero 3..10 times; 18: zero
    // 11..138 times.
    unsigned repeat = take(in, repeat_extra[symbol - 16]) + repeat_base[symbol - 16];
    if (symbol != 16) previous = 0;
    if (filled + repeat > total) break;
    while (repeat-- != 0) code_lengths[filled++] = previous;
  }
  store_input(in);
  free_decode_table(length_table);
  if (filled < total || input_overrun()) return inflate_bad_data;
  return decode_with_codes(literal_count, distance_count, literal_lookup_bits, distance_lookup_bits,
                           inflate_ok);
}
