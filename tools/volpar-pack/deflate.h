// volpar-pack's deflate compressor: one raw deflate stream (RFC 1951) of the
// whole input, the same bytes on every system.
#ifndef VOLPAR_PACK_DEFLATE_H
#define VOLPAR_PACK_DEFLATE_H

#include <functional>
#include <memory>

#include "host.h"

// The whole input at once: the same bytes as DeflateStream's.
Bytes deflate_compress(const Bytes& input);

// The input is compressed in segments of this many bytes (the last one
// shorter), each ending a block; matches reach back over segment borders.
const size_t deflate_segment_size = size_t(1) << 20;

// The same stream made piece by piece: input arrives through write() in
// pieces of any size, the compressed bytes leave through the sink as they
// are made. The output depends only on the bytes fed, never on how they
// were split into pieces, and memory stays bounded whatever the input's
// length.
using DeflateSink = std::function<void(const uint8_t* data, size_t size)>;

class DeflateStream {
 public:
  explicit DeflateStream(DeflateSink sink);
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  void write(const uint8_t* data, size_t size);
  // Ends the stream with its final block; nothing may be written after it.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#endif
