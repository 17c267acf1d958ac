// The decoder alone on a raw deflate stream, checked three ways: against a
// plain reference decoder that follows the same rules (the same result, the
// same bytes: all of them on success, the full windows before a failure),
// against zlib (the same bytes wherever both decode; a different verdict only
// where the two sets of rules are known to part), and on its own terms (the
// chunk rule, the CRC-32 of the chunks, the stream left on the first byte
// after the deflate data, every decoding table released). Each stream is
// decoded twice: as the first of a run, and as one that follows another
// gzip member, whose distances may not reach before its first byte.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "common/stream.h"
#include "common/crc32.h"
#include "reset.h"
#include "driver/window_flush.h"
#include "inflate/inflate.h"
#include "platform/platform.h"
#include "reference_inflate.h"
#include "support.h"

namespace {

std::vector<uint8_t> chunks;
bool chunk_rule_broken;

void collect_chunk(const uint8_t* chunk, uint32_t length) {
  // Every chunk but the last is full.
  if (length == 0 || length > window_size || chunks.size() % window_size != 0)
    chunk_rule_broken = true;
  chunks.insert(chunks.end(), chunk, chunk + length);
}

struct zlib_inflation {
  bool ok;
  size_t consumed;
  std::vector<uint8_t> output;
};

void zlib_inflate(const uint8_t* data, size_t size, zlib_inflation* z) {
  z_stream s;
  memset(&s, 0, sizeof s);
  if (inflateInit2(&s, -15) != Z_OK) abort();
  s.next_in = const_cast<uint8_t*>(data);
  s.avail_in = (uInt)size;
  z->output.clear();
  int status;
  do {
    size_t had = z->output.size();
    z->output.resize(had + 65536);
    s.next_out = z->output.data() + had;
    s.avail_out = 65536;
    status = inflate(&s, Z_FINISH);
    z->output.resize(had + 65536 - s.avail_out);
  } while (status == Z_BUF_ERROR && s.avail_out == 0);
  z->ok = status == Z_STREAM_END;
  z->consumed = s.total_in;
  inflateEnd(&s);
}

bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) { return n == 0 || memcmp(a, b, n) == 0; }

[[noreturn]] void fail(const char* what) {
  report("fuzz_inflate: %s\n", what);
  abort();
}

struct own_inflation {
  inflate_result result;
  uint8_t after[8];
  uint32_t after_count;
};

// The extractor's decoder on the stream, as the first of a run or (history
// limited) as one that follows another; its output in chunks.
void own_inflate(const uint8_t* data, size_t size, bool limited, own_inflation* own) {
  enter_scratch_folder();
  reset_extraction_state();
  if (open_archive_stream(hold_as_file(data, size)) != 0) fail("cannot open the stream");
  chunk_sink = collect_chunk;
  chunks.clear();
  chunk_rule_broken = false;
  if (limited) limit_history();

  own->result = inflate_stream();
  flush_window_rest();
  uint32_t crc = crc32_value();
  own->after_count = read_archive(own->after, sizeof own->after);
  if (live_blocks() != 0) fail("a decoding table outlived its block");
  reset_extraction_state();
  clean_scratch_folder();

  if (chunk_rule_broken) fail("a chunk other than the last is short");
  if (crc != (uint32_t)crc32(0, chunks.data(), (uInt)chunks.size())) fail("CRC-32 of the chunks");
}

// The extractor's decoder against the reference decoder: the same result,
// the same bytes (the full windows before a failure), the stream left on
// the first byte after the deflate data.
void check_against_reference(const uint8_t* data, size_t size, const own_inflation& own,
                             const reference_inflation& ref) {
  if (own.result != ref.result) {
    report("result %d, reference %d\n", own.result, ref.result);
    fail("the result differs from the reference decoder's");
  }
  size_t expected = ref.output.size();
  if (own.result != inflate_ok) expected -= expected % window_size;
  if (chunks.size() != expected || !same_bytes(chunks.data(), ref.output.data(), expected)) {
    report("%zu bytes, reference %zu\n", chunks.size(), expected);
    fail("the output differs from the reference decoder's");
  }
  if (own.result == inflate_ok) {
    size_t rest = size - ref.consumed;
    if (rest > sizeof own.after) rest = sizeof own.after;
    if (own.after_count != rest || !same_bytes(own.after, data + ref.consumed, rest))
      fail("the stream is not left on the first byte after the deflate data");
  }
}

// The verdicts and bytes against zlib's; where zlib refuses and the
// extractor decodes, one of the divergences the reference notes must be
// there (allowed lists them).
void check_against_zlib(const zlib_inflation& z, inflate_result result, const reference_inflation& ref,
                        bool allowed) {
  size_t common = z.output.size() < ref.output.size() ? z.output.size() : ref.output.size();
  if (!same_bytes(z.output.data(), ref.output.data(), common)) fail("the output differs from zlib's");
  if (z.ok && result == inflate_ok) {
    if (z.output.size() != ref.output.size()) fail("the output length differs from zlib's");
    if (z.consumed != ref.consumed) fail("the deflate data's length differs from zlib's");
  }
  if (!z.ok && result == inflate_ok && !allowed) fail("zlib refuses a stream for no known reason");
  if (z.ok && result != inflate_ok && !ref.zlib_takes_code) fail("zlib decodes a stream for no known reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zlib_inflation z;
  zlib_inflate(data, size, &z);

  own_inflation own;
  own_inflate(data, size, false, &own);
  reference_inflation ref;
  reference_inflate(data, size, &ref);
  check_against_reference(data, size, own, ref);
  check_against_zlib(z, own.result, ref,
                     ref.reaches_before_start || ref.repeat_before_length);

  // As a stream that follows another (a further gzip member), where a
  // distance before the first byte is bad data as zlib has it.
  own_inflate(data, size, true, &own);
  reference_inflate(data, size, &ref, true);
  check_against_reference(data, size, own, ref);
  check_against_zlib(z, own.result, ref, ref.repeat_before_length);
  return 0;
}
