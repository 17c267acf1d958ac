// Helpers shared by the two container readers: little-endian fields, the
// variable-length fields after a header, and the names of platform codes.
#ifndef VOLPAR_CONTAINER_FIELDS_H
#define VOLPAR_CONTAINER_FIELDS_H

#include "../platform/portab.h"
#include "container.h"

// A name as shown on the description line: at most 259 bytes and a NUL.
enum { shown_name_size = 260 };

// consume_field's count for a field that ends with a zero byte.
enum { up_to_zero_byte = 0xFFFFFFFFu };

VOLPAR_INLINE uint32_t read_le16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
VOLPAR_INLINE uint32_t read_le32(const uint8_t* p) { return read_le16(p) | read_le16(p + 2) << 16; }

// Consumes a field of the archive stream: count bytes, or every byte up to
// and including the first zero byte when count is up_to_zero_byte. The
// first keep bytes (the zero byte not counted) are stored in text; with echo
// set, text is a staging buffer of echo bytes that is written to standard
// error each time it fills and once at the end, so that the kept bytes
// reach the console without a buffer of their own length. Every byte
// consumed goes to the running CRC-32. Returns 0, or 1 when the stream ended
// first.
int consume_field(char* text, uint32_t keep, uint32_t count, uint32_t echo);

// The name of the n-th string in a list of NUL-separated strings.
const char* nth_name(const char* list, uint32_t n);

// Prints " on ", the name of a platform code or "unknown (0x%X)", and
// " platform".
// gzip names fewer codes than zip: without_8_and_9 leaves those two unnamed.
void print_platform(uint32_t code, int without_8_and_9);

// Prints "\nvolpar: error - " and reason, a format with at most one number,
// on stream; returns container_refused, a container reader's answer for a
// payload it recognises but cannot extract.
container_answer refuse_payload(int stream, const char* reason, ...);

#endif
