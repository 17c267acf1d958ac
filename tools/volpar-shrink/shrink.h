// The packed format of the DOS program, shared by the packing tool and its
// tests: a call filter and an LZ77 coder.
//
// The stream is what the start-up's unpacker reads from left to right: the
// code of a binary range coder, every bit coded with a probability of its
// own context that adapts as the bits come (a 16-bit chance of a 0, moved
// 1/32 of the way towards each bit coded with it). The coder's range is 32
// bits; before each bit it is widened by a byte at a time, reading the next
// byte, until it is at least 2^24; it starts at 2^24 on the first three
// bytes. A bit with chance p splits the range at (range >> 16) x p: a 0
// below, a 1 above.
//
// A number n >= 1 is an interlaced Elias-gamma code: for each bit of n below
// its leading 1, from the top, a 0 then that bit; then a 1. Each of these
// bits has its context by its place in the code, for each kind of number
// (literal runs, repeat lengths, offset highs, new lengths). A byte is eight
// bits from the top, each in the context of the bits before it (a binary
// tree, one for literals and one for offset lows).
//
//   literals   n, then n bytes
//   then       0: a match at the last offset, its length n
//              1: a match at a new offset
//   after a match (a flag of its own context)
//              0: literals
//              1: a match at a new offset
//   new offset high = n - 1, then the low byte; offset 0 ends the stream,
//              otherwise the length is the next number + 1
//
// The stream starts with literals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shrink {

using Bytes = std::vector<uint8_t>;

// The near calls of 32-bit code in 16-bit mode (66 E8 rel32) get the
// absolute target in place of the relative one, so that the calls of one
// function look alike. base is the address of image[0] when it runs. Both
// walk the image the same way: after a pattern, the scan goes on past its six
// bytes. false when the image cannot be filtered so that the unpacker undoes
// it exactly (a pattern cut by the end).
bool filter_calls(Bytes& image, uint16_t base);
bool unfilter_calls(Bytes& image, uint16_t base);

// The unpacker's probabilities take this much memory above the part it
// moves (4 bytes each).
const uint32_t probability_table_bytes = 4 * 642;

// Compresses data (at least one byte) with an optimal parse over a small
// beam of states per position. Empty when data cannot be coded (a literal
// run is at most 65535 bytes, and two runs need a match between them).
Bytes compress(const Bytes& data);

// The reference decoder, step for step the unpacker's. false on a stream
// that runs past its end or goes on after its end, a match before the
// start, or more than limit bytes of output.
bool decompress(const Bytes& packed, Bytes& out, size_t limit);

}  // namespace shrink
