// The DOS program's fast symbol loop: literals and matches in registers,
// for as far as the buffered input and the window's free part go. Listed in
// the DOS programs only (the host's symbol loop takes every code itself).
//
// Entry (decode_fast, from the symbol loop in blocks.cpp, at a code's start
// with no match under way and no input missing):
//   - set_up_fast_loop has been given the block's literal/length table
//     (the distance table lies at its fixed place below it) and widths;
//   - bit_buffer and bit_count hold the bit input, archive_next and
//     archive_end the stream's buffered bytes, *position the window
//     position (below window_size); match_floor and wrap_floor as the
//     symbol loop keeps them.
//   - a literal/length code comes with 16 bits held or one refill of two
//     bytes; a match takes at most two more (48 bits in all), so the loop
//     runs while at least 2 (a literal/length code) or 4 (a match) buffered
//     bytes are left, and while the window has 16 bytes free (16 literals
//     at most between two refills), after a match too.
//
// Return:
//   - bit_buffer, bit_count (up to 31) and archive_next put back, *position
//     moved on; what the loop stopped at is left unconsumed;
//   - 0: it stopped at anything else than a literal or a match it can take
//     whole: a code beyond one sub-table level, the end of the block, an
//     invalid code, the last 16 bytes of the window (or its end: the caller
//     flushes it), the end of the buffered input;
//   - a match length: the length is taken and the distance code is left to
//     the caller (a distance beyond one sub-table level, or a match that
//     would end in the window's last 16 bytes or beyond);
//   - -1: bad data, a match whose source lies below the floors (before the
//     first byte of a stream that follows another).
//
// Registers inside: EDX the bit buffer, BL its count less 16 (the sign of
// a subtraction tells that a refill is due), ESI the input cursor, EDI the
// window position as an address, FS the tables' segment and EBP the
// literal/length table in it, ES the window's segment for STOSB and MOVS
// (the window lies outside the program's segment, at offset 0 of its own:
// addresses are below 64 KB, so 16-bit forms serve where they are shorter).
// The assembly pushes up to 14 bytes beyond the frame that the compiler's
// stack figures count.
#include "../common/stream.h"
#include "inflate_internal.h"
// The fast loop's copies (a benchmark build leaves them out).
#include "decoder_build.h"

uint32_t fast_literal_mask;
uint32_t fast_distance_mask;
const decode_entry* fast_literal_table;

namespace {

const uint8_t* fast_literal_limit;  // archive_end - 2: room for one refill
const uint8_t* fast_match_limit;    // archive_end - 4: room for a match's two
uint32_t fast_match_floor;          // the floors as addresses
uint32_t fast_wrap_floor;
uint32_t fast_saved_buffer;       // the bit input before a distance sub-table
uint8_t fast_saved_count;

}  // namespace

// Two more input bytes into EDX, above the count held (BL plus 16; BH is
// zero). Clobbers AX and CX; EAX's upper half must be zero, as it is
// wherever the loop comes here: an index, a length or a distance.
#define VOLPAR_REFILL            \
  "lodsw\n\t"                   \
  "leaw 16(%%bx), %%cx\n\t"      \
  "shll %%cl, %%eax\n\t"         \
  "orl %%eax, %%edx\n\t"         \
  "addb $16, %%bl\n\t"

// The same, keeping CH and ECX's upper half (a distance entry's).
#define VOLPAR_REFILL_KEEPING_ENTRY \
  "lodsw\n\t"                   \
  "movb %%bl, %%cl\n\t"          \
  "addb $16, %%cl\n\t"           \
  "shll %%cl, %%eax\n\t"         \
  "orl %%eax, %%edx\n\t"         \
  "addb $16, %%bl\n\t"

// The low CH bits of EDX consumed into EAX, plus the entry's value (ECX's
// upper half): EAX's top CH bits from EDX, rotated down to the bottom.
#define VOLPAR_TAKE_EXTRA                \
  "movb %%ch, %%cl\n\t"                  \
  "xorl %%eax, %%eax\n\t"                \
  "shrdl %%cl, %%edx, %%eax\n\t"         \
  "roll %%cl, %%eax\n\t"                 \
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

// The loop, as described at the top of this file.
uint32_t decode_fast(uint32_t* position) {
  uint32_t buffer = bit_buffer, count = bit_count, length;
  const uint8_t* next = archive_next;
  uint8_t* out = window + *position;
  fast_literal_limit = archive_end - 2;
  fast_match_limit = archive_end - 4;
  fast_match_floor = (uint32_t)window + match_floor;
  fast_wrap_floor = (uint32_t)window + wrap_floor;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%es\n\t"
      "movw %[ts], %%fs\n\t"
      "movw %[wseg], %%es\n\t"
      "movl %[lt], %%ebp\n\t"
      "xorl %%eax, %%eax\n\t"
      "subb $16, %%bl\n\t"
      "cmpw %[wl], %%di\n\t"
      "ja 8f\n\t"
      "testb %%bl, %%bl\n\t"
      "jns 1f\n"
      // A literal/length code. Each literal takes at least one bit, so
      // from one refill to the next at most 16 literals come: the window's
      // end is checked before the refills (a match leaves 16 bytes free).
      "19:\n\t"
      "cmpw %[il], %%si\n\t"
      "ja 8f\n\t"
      VOLPAR_REFILL
      "1:\n\t"
      "movl %%edx, %%eax\n\t"
      "andl %[lm], %%eax\n\t"
      "movl %%fs:(%%ebp,%%eax,4), %%ecx\n\t"
      "cmpb $16, %%ch\n\t"
      "jne 2f\n"
      "17:\n\t"
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %%bl\n\t"
      "movb %%fs:2(%%ebp,%%eax,4), %%al\n\t"
      "stosb\n\t"
      "jns 1b\n\t"
      "cmpw %[wl], %%di\n\t"
      "jbe 19b\n\t"
      "jmp 8f\n"
      // Above a literal (the flags still tell): a link or an invalid code.
      // Below: a length, its base and extra bits, with room for the match's
      // input, else stop before it; or the end of the block.
      "2:\n\t"
      "ja 18f\n\t"
      "cmpw %[ml], %%si\n\t"
      "ja 8f\n\t"
      "testb %%ch, %%ch\n\t"
      "jnz 3f\n\t"
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %%bl\n\t"
      "shrl $16, %%ecx\n"
      // The match and 16 bytes after it must fit before the window's end
      // (the literals that may follow before the next check); else the
      // match is left to the caller from its distance code on.
      "16:\n\t"
      "leal (%%edi,%%ecx), %%eax\n\t"
      "cmpw %[wl], %%ax\n\t"
      "ja 15f\n\t"
      "pushl %%ecx\n\t"
      // The distance code, through at most one sub-table: 16 bits for the
      // code, then 16 again for its extra bits (at most 13).
      "testb %%bl, %%bl\n\t"
      "jns 4f\n\t"
      VOLPAR_REFILL
      "4:\n\t"
      "movl %%edx, %%eax\n\t"
      "andl %[dm], %%eax\n\t"
      "movl %%fs:-%c[db](%%ebp,%%eax,4), %%ecx\n\t"
      "cmpb $14, %%ch\n\t"
      "jae 6f\n"
      "5:\n\t"
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %%bl\n\t"
      "jns 7f\n\t"
      VOLPAR_REFILL_KEEPING_ENTRY
      "7:\n\t"
      VOLPAR_TAKE_EXTRA
      "popl %%ecx\n\t"
      // The copy: a source below the match floor (compared as signed
      // numbers, since it may lie below address 0) is in the window's older
      // part, up to its end, then from its start, unless it lies below the
      // wrap floor there; a source 4 or more bytes back moves in double
      // words (a word read lies wholly behind the destination), then the
      // odd bytes.
      "pushl %%esi\n\t"
      "movl %%edi, %%esi\n\t"
      "subl %%eax, %%esi\n\t"
      "cmpl %[mf], %%esi\n\t"
      "jl 9f\n\t"
      "cmpw $4, %%ax\n\t"
      "jb 10f\n\t"
      VOLPAR_FAST_COPY_WORDS
      "popl %%esi\n"
      // On with the next code: the window has room for 16 more literals.
      "14:\n\t"
      "testb %%bl, %%bl\n\t"
      "jns 1b\n\t"
      "jmp 19b\n"
      // Length extra bits (a first-level code is at most 10 bits long, so
      // the 16 bits held cover its extra bits, at most 5, too), or the end
      // of the block.
      "3:\n\t"
      "cmpb $15, %%ch\n\t"
      "je 8f\n\t"
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %%bl\n\t"
      VOLPAR_TAKE_EXTRA
      "xchgl %%eax, %%ecx\n\t"
      "jmp 16b\n"
      "15:\n\t"
      "xchgl %%eax, %%ecx\n\t"
      "jmp 12f\n"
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
      VOLPAR_FAST_COPY_BYTES
      "movw %[ws], %%si\n\t"
      "movl %%eax, %%ecx\n"
      "10:\n\t"
      VOLPAR_FAST_COPY_BYTES
      "popl %%esi\n\t"
      "jmp 14b\n"
      // A distance link: one sub-table lookup; anything but a distance
      // there puts the bit input back and stops before the code.
      "6:\n\t"
      "cmpb $99, %%ch\n\t"
      "je 11f\n\t"
      "cmpb $17, %%ch\n\t"
      "jb 11f\n\t"
      VOLPAR_ENTER_SUB_TABLE
      "movl %%fs:-%c[db](%%ebp,%%eax,4), %%ecx\n\t"
      "cmpb $14, %%ch\n\t"
      "jb 5b\n\t"
      "movl %[sb], %%edx\n\t"
      "movb %[sc], %%bl\n"
      "11:\n\t"
      "popl %%eax\n\t"
      "jmp 12f\n"
      // A literal/length link (the fixed code's 8- and 9-bit codes, a
      // dynamic code's longer ones): one sub-table lookup, within the 16 bits
      // held (a first level of 9 or 10 bits leaves at most 6 or 5). A
      // literal there is taken; anything else puts the bit input back and
      // stops before the code.
      "18:\n\t"
      "cmpb $99, %%ch\n\t"
      "je 8f\n\t"
      VOLPAR_ENTER_SUB_TABLE
      "movl %%fs:(%%ebp,%%eax,4), %%ecx\n\t"
      "cmpb $16, %%ch\n\t"
      "je 17b\n\t"
      "movl %[sb], %%edx\n\t"
      "movb %[sc], %%bl\n\t"
      "jmp 8f\n"
      // A source below the floors, before the first byte of a stream that
      // follows another: bad data, -1.
      "13:\n\t"
      "popl %%esi\n\t"
      "orl $-1, %%eax\n\t"
      "jmp 12f\n"
      "8:\n\t"
      "xorl %%eax, %%eax\n"
      "12:\n\t"
      "addb $16, %%bl\n\t"
      "popw %%es\n\t"
      "popl %%ebp"
      : "+d"(buffer), "+b"(count), "+S"(next), "+D"(out), "=a"(length),
        [sb] "=m"(fast_saved_buffer), [sc] "=m"(fast_saved_count)
      : [ts] "m"(table_segment), [wseg] "m"(window_segment), [lt] "m"(fast_literal_table), [lm] "m"(fast_literal_mask), [dm] "m"(fast_distance_mask),
        [db] "i"(distance_table_below_literal), [il] "m"(fast_literal_limit), [mf] "m"(fast_match_floor), [wf] "m"(fast_wrap_floor), [ml] "m"(fast_match_limit), [ws] "i"(window),
        [we] "i"(window + window_size), [wl] "i"(window + window_size - 16)
      : "ecx", "cc", "memory");
  bit_buffer = buffer;
  bit_count = (uint16_t)(count & 0xFF);
  archive_next = next;
  *position = (uint32_t)(out - window);
  return length;
}
