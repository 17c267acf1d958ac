// volpar-pack's deflate compressor: whatever the input, the stream it writes
// decodes, by zlib and by the reference decoder that follows the extractor's
// rules, to exactly that input, and nothing follows it. Byte 0 from 0xE0 up
// asks for the rest to be repeated (2 to 33 times, one byte changed in each
// copy), so that some inputs reach past the compressor's 64 KB blocks; most
// stay small and quick.
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "deflate.h"
#include "reference_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Bytes input;
  unsigned copies = data[0] >= 0xE0 ? 2 + (data[0] & 31) : 1;
  for (unsigned i = 0; i < copies; i++) {
    size_t at = input.size();
    input.insert(input.end(), data + 1, data + size);
    if (i && size > 1) input[at + (i * 131u) % (size - 1)] ^= uint8_t(i);
  }
  Bytes packed = deflate_compress(input);

  std::vector<uint8_t> back(input.size() + 1);
  z_stream z;
  memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -15) != Z_OK) abort();
  z.next_in = packed.data();
  z.avail_in = uInt(packed.size());
  z.next_out = back.data();
  z.avail_out = uInt(back.size());
  int status = inflate(&z, Z_FINISH);
  size_t made = z.total_out;
  inflateEnd(&z);
  if (status != Z_STREAM_END || z.avail_in != 0 || made != input.size() ||
      !std::equal(input.begin(), input.end(), back.begin()))
    abort();

  reference_inflation r;
  reference_inflate(packed.data(), packed.size(), &r);
  if (r.result != 0 || r.consumed != packed.size() || r.output != input) abort();
  return 0;
}
