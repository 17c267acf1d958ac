// A plain deflate decoder for the differential check of the extractor's
// decoder: bit by bit and canonical code by canonical code, easy to check
// against RFC 1951, slow. It follows the extractor's rules where they go
// beyond the RFC (output before the first byte reads as zeros, unless the
// history is limited as for a stream that follows another; which incomplete
// codes are taken) and notes where zlib's rules differ.
#ifndef VOLPAR_FUZZ_REFERENCE_INFLATE_H
#define VOLPAR_FUZZ_REFERENCE_INFLATE_H
#include <stddef.h>
#include <stdint.h>

#include <vector>

struct reference_inflation {
  int result = 0;           // the decoder's results (inflate_result): ok, bad data, bad lengths, bad block type
  size_t consumed = 0;      // on success: bytes of deflate data, the last one's fill bits included
  std::vector<uint8_t> output;  // everything decoded before the end or the failure
  // Streams zlib refuses where the extractor decodes on.
  bool reaches_before_start = false;  // a distance past the first output byte (noted
                                      // with limited history too, which fails there)
  bool repeat_before_length = false;  // code-length repeat 16 as the first length
  // Streams zlib may take where the extractor stops with an error.
  bool zlib_takes_code = false;  // a literal/length code of one 1-bit symbol (end of block alone)
};

// limited_history: a distance past the first output byte is bad data.
void reference_inflate(const uint8_t* data, size_t size, reference_inflation* out,
                       bool limited_history = false);

#endif
