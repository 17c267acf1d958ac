// The packed format of the DOS program, shared by the packing tool and its
// tests: a call filter and an LZ77 coder.
//
// The stream is what the start-up's unpacker reads from left to right:
// plain bytes (literals, the low byte of an offset) and 16-bit words of
// bits. Whenever the unpacker needs a bit and has none left, it reads the
// next word of the stream (low byte first) and takes its bits from the top;
// so a word sits in the stream where its first bit is needed, and the bytes
// read before its last bit follow it. The first word holds 15 bits, its
// lowest bit is a 1 (the unpacker starts with no marker bit of its own).
//
// A number n >= 1 is an interlaced Elias-gamma code: for each bit of n below
// its leading 1, from the top, a 0 then that bit; then a 1.
//
//   literals   n, then n bytes copied
//   then       0: a match at the last offset, its length n
//              1: a match at a new offset
//   after a match
//              0: literals
//              1: a match at a new offset
//   new offset high = n - 1, then the low byte; offset 0 ends the stream,
//              otherwise the length is the next number + 1
//
// The stream starts with literals. Nothing is adaptive: each code costs
// the same bits everywhere, so the parse that picks the steps knows their
// exact cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shrink {

using Bytes = std::vector<uint8_t>;

// The near calls of 32-bit code in 16-bit mode (66 E8 rel32) get the
// absolute target in place of the relative one, so that the calls of one
// function look alike. base is the address of image[0] when it runs. Both
// walk the image the same way, as the unpacker's scan for E8 does: from the
// second byte, each E8 whose byte before is 66 in the unfiltered image is a
// call, and the scan goes on after its four-byte operand. false when the
// image cannot be filtered so that the unpacker undoes it exactly (an
// operand cut by the end).
bool filter_calls(Bytes& image, uint16_t base);
bool unfilter_calls(Bytes& image, uint16_t base);

// Compresses data (at least one byte) with an optimal parse over a beam of
// states per position. Empty when data cannot be coded (a literal
// run is at most 65535 bytes, and two runs need a match between them).
Bytes compress(const Bytes& data);

// The reference decoder, step for step the unpacker's. false on a stream
// that runs past its end or goes on after its end, a match before the
// start, or more than limit bytes of output.
bool decompress(const Bytes& packed, Bytes& out, size_t limit);

}  // namespace shrink
