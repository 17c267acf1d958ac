// The Huffman side of volpar-pack's deflate compressor: code lengths of
// limited depth for symbol counts, canonical codes for them, and the
// shortest run-length form of a dynamic block's code lengths (its header).
#ifndef VOLPAR_PACK_DEFLATE_CODES_H
#define VOLPAR_PACK_DEFLATE_CODES_H

#include <cstddef>
#include <cstdint>
#include <vector>

const unsigned litlen_symbols = 286, distance_symbols = 30, code_length_symbols = 19;

// Lengths of an optimal prefix code for the counts with no length above
// limit (package-merge when plain Huffman goes deeper). At least two symbols
// get a code, so the code is complete, as decoders expect; a symbol of count
// 0 gets length 0 unless it is needed to make up the two. Ties are broken by
// symbol number, so the result is the same everywhere.
void build_code_lengths(const uint32_t* counts, unsigned n, unsigned limit, uint8_t* lengths);

// Canonical codes for the lengths, bit-reversed for deflate's LSB-first
// order.
void build_codes(const uint8_t* lengths, unsigned n, uint16_t* codes);

// A dynamic block's header: how many lengths are sent, the code length
// code, and the run-length items (symbol 0..18 and its repeat count's extra
// value).
struct BlockHeader {
  unsigned hlit = 257, hdist = 1, hclen = 4;
  uint8_t code_length_lengths[code_length_symbols] = {};
  std::vector<uint8_t> symbols, extras;
  uint32_t bits = 0;  // the header's size after the 3 block-type bits
};

// The shortest header found for the two codes' lengths: trailing zero
// lengths dropped, runs coded by a shortest path over the lengths under the
// code length code, iterated with the code of each result, against the
// greedy codings with each subset of the repeat symbols.
void plan_header(const uint8_t* litlen_lengths, const uint8_t* distance_lengths, BlockHeader& header);

extern const uint8_t* const code_length_send_order;  // the format's order (common/deflate_tables.h)

#endif
