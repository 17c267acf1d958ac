// The payload containers: a gzip member or one zip local entry, and the
// comparison of the running CRC-32 with the one the container stores.
#ifndef VOLPAR_CONTAINER_H
#define VOLPAR_CONTAINER_H

#include "../platform/portab.h"

// Where the stored CRC-32 is found.
enum {
  crc_in_gzip_trailer = 1,   // first 4 bytes of the trailer after the data
  crc_in_zip_header = 2,     // the CRC-32 field of zip_header
  crc_in_zip_descriptor = 3  // a data descriptor after the data
};

// The zip local header's fields that the readers use: offsets in it, and
// its size before the name. The byte at zip_system_at, the upper half of
// the version needed, is shown as the platform the entry was made on.
enum : uint8_t {
  zip_signature_at = 0,  // "PK\3\4"
  zip_system_at = 5,
  zip_flags_at = 6,
  zip_method_at = 8,
  zip_crc_at = 14,
  zip_name_length_at = 26,
  zip_extra_length_at = 28,
  zip_header_size = 30
};

// Where the stored CRC-32 of the payload's container is (0 before a header
// was read), and the zip local header read.
struct container_fields {
  uint8_t crc_location = 0;
  uint8_t zip_header[zip_header_size] = {};
  uint8_t refused_method = 0;  // of a further gzip member refused for it
};
extern container_fields container_state;
// Puts the container state back to its start values.
void reset_container_state(void);

// A container reader's answer.
enum container_answer : int16_t {
  container_refused = -1,  // this container but not extractable (reason printed)
  container_accepted = 0,  // the stream stands at the deflate data, the CRC-32 is reset
  container_absent = 1,    // not this container
  // What a further member's header reader finds that is not a deflate
  // member, told apart without a word:
  further_none = 1,         // no byte follows
  further_not_gzip = 2,     // bytes without the gzip magic
  further_other_method = 3  // a gzip member of another method
};

// Each reads at the current position of the archive stream.
// further: the gzip member follows another member's trailer; its header is
// read without a word (no description, no comment), and what is not the
// start of a deflate member is one of the further_ answers.
container_answer read_gzip_header(int further = 0);
// The header reader's refusal of what read_gzip_header(1) found (the
// other method's message; bytes without the magic have none).
void refuse_further_member(container_answer found);
container_answer read_zip_header(void);

// What the integrity check finds: integrity_intact, or a set of the two
// faults.
enum : int16_t { integrity_intact = 0, integrity_crc_broken = 1, integrity_length_broken = 2 };
// Reads the stored CRC-32 where crc_location says (after the deflate data
// for a gzip trailer or a zip descriptor): integrity_intact when it matches
// the running CRC-32 and, in a gzip trailer, ISIZE matches length (the
// member's decompressed bytes, modulo 2^32); otherwise integrity_crc_broken
// when the CRC-32 differs or could not be read, with
// integrity_length_broken added when ISIZE differs. Prints nothing.
int16_t check_integrity(uint32_t length);

#endif
