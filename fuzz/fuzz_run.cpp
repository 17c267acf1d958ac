// The whole run, run_extraction, on an SFX file held in memory: a stub
// header of 32 bytes whose size fields point right after it, then the
// payload from the input (or the input as the whole file, header and all).
// It extracts into a scratch folder, with the prompts answered from the
// input, the disk made full and the heap made short where the input says.
// Every run ends with an exit code of the program's; an abort comes back
// through exit_hook. Nothing may stay open or allocated beyond the write
// buffer, nothing may appear outside the scratch folder.
//   input: byte 0  low 4 bits: number of answer bytes (after byte 1)
//                  bits 4-6 n: the disk holds n * n * 1024 bytes (0: no limit)
//                  bit 7: the rest is the whole file, its own header included
//          byte 1  bit 7: only (bits 0-2) allocations succeed
//                  bit 6: the program gets one command-line argument
//                  bit 5: the rest is a tar stream, which the target packs
//                         as a gzip member of stored blocks (a right CRC-32),
//                         so that changes to the tar reach the tar reader
//          then the answer bytes, then the payload
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "driver/driver.h"
#include "driver/window_flush.h"
#include "reset.h"
#include "platform/platform.h"
#include "platform/posix/posix_hooks.h"
#include "support.h"
#include "tar/tar.h"

namespace {

std::vector<uint8_t> file;
char argument[] = "/x";
char* argv[3];
int argc;

int run(void*) { return run_extraction(argc, argv); }

void put_le32(uint32_t value) {
  for (int i = 0; i < 4; i++) file.push_back((uint8_t)(value >> 8 * i));
}

// A gzip member holding data in stored blocks.
void pack_as_gzip(const uint8_t* data, size_t size) {
  static const uint8_t header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  file.insert(file.end(), header, header + sizeof header);
  size_t pos = 0;
  do {
    size_t n = size - pos < 65535 ? size - pos : 65535;
    file.push_back(pos + n == size ? 1 : 0);
    file.push_back((uint8_t)n);
    file.push_back((uint8_t)(n >> 8));
    file.push_back((uint8_t)~n);
    file.push_back((uint8_t)(~n >> 8));
    file.insert(file.end(), data + pos, data + pos + n);
    pos += n;
  } while (pos < size);
  put_le32((uint32_t)crc32(0, data, (uInt)size));
  put_le32((uint32_t)size);
}

[[noreturn]] void fail(const char* what) {
  report("fuzz_run: %s\n", what);
  abort();
}

// Set when the tar stream holds a sparse entry or a link, or a pax record
// that names a sparse map: their holes and copies write more than the
// payload holds.
bool makes_more_than_it_holds;

// The tar reader's chunks, looked at on their way: every chunk starts on a
// 512-byte block, so each header block is seen whole.
void watch_chunk(const uint8_t* chunk, uint32_t length) {
  for (uint32_t at = 0; at + 512 <= length; at += 512) {
    uint8_t type = chunk[at + 156];
    if (type == 'S' || type == '1' || type == '2') makes_more_than_it_holds = true;
  }
  if (memmem(chunk, length, "GNU.sparse", 10) != nullptr) makes_more_than_it_holds = true;
  tar_consume(chunk, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t keys = data[0] & 15;
  if (keys > size - 2) keys = size - 2;
  uint32_t disk = data[0] >> 4 & 7;
  const uint8_t* payload = data + 2 + keys;
  size_t payload_size = size - 2 - keys;

  file.clear();
  if ((data[0] & 0x80) == 0) {
    // "MZ", 32 bytes in the last (only) page, 1 page.
    static const uint8_t stub[32] = {'M', 'Z', 32, 0, 1, 0};
    file.assign(stub, stub + sizeof stub);
  }
  if (data[1] & 0x20)
    pack_as_gzip(payload, payload_size);
  else
    file.insert(file.end(), payload, payload + payload_size);

  enter_scratch_folder();
  reset_extraction_state();
  argv[0] = const_cast<char*>(hold_as_file(file.data(), file.size()));
  argv[1] = argument;
  argc = data[1] & 0x40 ? 2 : 1;
  argv[argc] = nullptr;
  answer_prompts_with(data + 2, keys);
  makes_more_than_it_holds = false;
  chunk_sink = watch_chunk;
  write_budget = disk ? (int32_t)(disk * disk * 1024) : -1;
  // Standard output counts as the console, as when a person runs it.
  console_output = 1;
  allocation_budget = data[1] & 0x80 ? data[1] & 7 : -1;
  int code = run_catching_exit(run, nullptr);
  allocation_budget = -1;
  write_budget = -1;
  console_output = -1;
  input_hook = nullptr;

  int aborted = code == exit_caught + exit_aborted;
  if (!aborted && code != exit_intact && code != exit_damaged && code != exit_no_payload)
    fail("an exit code the program does not have");
  if (!aborted && live_blocks() != 0) fail("a heap block is left");
  // The abort closes the output file too.
  if (out_handle != no_handle) fail("an output file is still open at the end of the run");
  reset_extraction_state();
  // An abort leaves the decoding tables of the block under way, which the
  // program's exit would release.
  release_live_blocks();
  // deflate turns a byte into at most 1032 (258-byte copies of 2 bits each).
  // Sparse files and links aside.
  if (clean_scratch_folder() > 1032 * (uint64_t)payload_size && !makes_more_than_it_holds)
    fail("more bytes written than the payload can hold");
  return 0;
}
