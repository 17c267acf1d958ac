// Runs the decoder on bytes put in a temporary file, as the driver does
// (archive stream, window flush, CRC-32), and captures the chunks that the
// window hands on.
#ifndef VOLPAR_INFLATE_SUPPORT_H
#define VOLPAR_INFLATE_SUPPORT_H

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/stream.h"
#include "common/crc32.h"
#include "driver/window_flush.h"
#include "inflate/inflate.h"
#include "platform/platform.h"

namespace inflate_support {

inline std::vector<uint32_t>& captured_chunks() {
  static std::vector<uint32_t> chunks;
  return chunks;
}
inline std::string& captured_output() {
  static std::string output;
  return output;
}
inline void capture_chunk(const uint8_t* chunk, uint32_t length) {
  captured_chunks().push_back(length);
  captured_output().append((const char*)chunk, length);
}

struct decoded {
  inflate_result result;
  std::string output;            // every byte handed on, the final flush included
  std::vector<uint32_t> chunks;  // their lengths
  uint32_t crc;
  uint32_t position;             // where the archive stream stands afterwards
};

inline std::vector<uint8_t> from_hex(const char* hex) {
  std::vector<uint8_t> out;
  for (const char* p = hex; *p != 0;) {
    if (*p == ' ') {
      p++;
      continue;
    }
    out.push_back((uint8_t)strtoul(std::string(p, 2).c_str(), 0, 16));
    p += 2;
  }
  return out;
}

// Stored blocks of at most block_size bytes (at least one block), the last
// one final.
inline std::vector<uint8_t> stored_stream(const std::string& data, size_t block_size = 65535) {
  std::vector<uint8_t> out;
  size_t at = 0;
  do {
    size_t n = data.size() - at < block_size ? data.size() - at : block_size;
    out.push_back(at + n == data.size() ? 1 : 0);
    out.push_back((uint8_t)n);
    out.push_back((uint8_t)(n >> 8));
    out.push_back((uint8_t)~n);
    out.push_back((uint8_t)(~n >> 8));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    at += n;
  } while (at < data.size());
  return out;
}

// A fresh run: the window all zero, its positions 0; limited, as a stream
// that follows another (its matches reach no byte before its first one).
inline decoded decode(const std::vector<uint8_t>& bytes, bool limited = false) {
  char path[] = "/tmp/volpar-inflate-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) abort();
  close(fd);
  memset(window, 0, window_size);
  window_pos = crc_position = 0;
  match_floor = wrap_floor = 0;
  if (limited) limit_history();
  crc32_reset();
  captured_chunks().clear();
  captured_output().clear();
  void (*previous_sink)(const uint8_t*, uint32_t) = chunk_sink;
  chunk_sink = capture_chunk;

  open_archive_stream(path);
  decoded d;
  d.result = inflate_stream();
  flush_window_rest();
  chunk_sink = previous_sink;
  uint8_t rest[4096];
  uint32_t left = 0, got;
  while ((got = read_archive(rest, sizeof rest)) != 0) left += got;
  close_archive_stream();
  unlink(path);
  d.position = (uint32_t)bytes.size() - left;
  d.output = captured_output();
  d.chunks = captured_chunks();
  d.crc = crc32_value();
  return d;
}

}  // namespace inflate_support

#endif
