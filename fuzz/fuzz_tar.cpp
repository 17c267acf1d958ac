// The tar reader on any stream, in chunks as the window flush hands them
// over (2048 bytes each, the last one shorter; each in a block of its own
// size, so that a read past a chunk's end is caught), extracting into a
// scratch folder, with the prompts answered from the input and the disk
// made full at a point the input chooses.
//   input: byte 0  low 4 bits: number of answer bytes that follow
//                  high 4 bits n: the disk holds n * n * 128 bytes (0: no limit)
//          then the answer bytes, then the tar stream
#include <stdlib.h>
#include <string.h>

#include "driver/driver.h"
#include "reset.h"
#include "driver/window_flush.h"
#include "platform/platform.h"
#include "platform/posix/posix_hooks.h"
#include "support.h"
#include "tar/tar.h"

namespace {

const uint8_t* stream;
size_t stream_size;
uint8_t* chunk;  // freed here, whether the run returns or aborts
int cut_short;

// Pieces smaller than the program's whole windows, so that headers, records
// and data cross chunk borders often; the reader takes any piece that starts
// on a 512-byte block.
const size_t piece_size = 2048;

int feed_stream(void*) {
  for (size_t pos = 0; pos < stream_size; pos += piece_size) {
    size_t length = stream_size - pos < piece_size ? stream_size - pos : piece_size;
    chunk = (uint8_t*)malloc(length);
    memcpy(chunk, stream + pos, length);
    tar_consume(chunk, (uint32_t)length);
    free(chunk);
    chunk = nullptr;
  }
  cut_short = finish_tar_stream();
  return 0;
}

// Whether a header block of the stream is a sparse entry or a link, or a
// pax record names a sparse map.
int makes_more_than_it_holds(void) {
  for (size_t at = 0; at + 512 <= stream_size; at += 512) {
    uint8_t type = stream[at + 156];
    if (type == 'S' || type == '1' || type == '2') return 1;
  }
  return memmem(stream, stream_size, "GNU.sparse", 10) != nullptr;
}

[[noreturn]] void fail(const char* what) {
  report("fuzz_tar: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t keys = data[0] & 15;
  if (keys > size - 1) keys = size - 1;
  uint32_t disk = data[0] >> 4;
  stream = data + 1 + keys;
  stream_size = size - 1 - keys;

  enter_scratch_folder();
  reset_extraction_state();
  answer_prompts_with(data + 1, keys);
  write_budget = disk ? (int32_t)(disk * disk * 128) : -1;
  // Standard output counts as the console, as when a person runs it.
  console_output = 1;
  int result = run_catching_exit(feed_stream, nullptr);
  write_budget = -1;
  console_output = -1;
  input_hook = nullptr;
  free(chunk);
  chunk = nullptr;

  if (result >= exit_caught && result != exit_caught + exit_aborted) fail("an exit other than the abort");
  // The abort closes the output file too.
  if (out_handle != no_handle) fail("an output file is still open after the last chunk or the abort");
  if (live_blocks() != 0) fail("the tar reader left a heap block");
  reset_extraction_state();
  // Sparse files (their holes) and links (copies of files already out)
  // write more than the stream holds; any other stream writes at most its
  // own bytes.
  uint64_t written = clean_scratch_folder();
  if (written > stream_size && !makes_more_than_it_holds()) fail("more bytes written than the stream holds");
  return 0;
}
