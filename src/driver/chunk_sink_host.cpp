// The host's chunks go through chunk_sink, so that a tool or a test can take
// them instead of the tar reader.
#include "../tar/tar.h"
#include "window_flush.h"

namespace {
void (*const default_sink)(const uint8_t* chunk, uint32_t length) = tar_consume;
}

void (*chunk_sink)(const uint8_t* chunk, uint32_t length) = default_sink;

void reset_chunk_sink(void) { chunk_sink = default_sink; }

void pass_chunk(const uint8_t* chunk, uint32_t length) { chunk_sink(chunk, length); }
