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

// Where the stored CRC-32 of the payload's container is (0 before a header
// was read), and the zip local header read.
struct container_fields {
  uint8_t crc_location = 0;
  uint8_t zip_header[30] = {};
  uint8_t refused_method = 0;  // of a further gzip member refused for it
};
extern container_fields container_state;
// Puts the container state back to its start values.
void reset_container_state(void);

// Each reads at the current position of the archive stream. 0 accepted (the
// stream stands at the deflate data, the CRC-32 is reset), 1 not this
// container, -1 this container but not extractable (reason printed).
// further: the gzip member follows another member's trailer; its header is
// read without a word (no description, no comment), and what is not the
// start of a deflate member is told apart without a word either:
// further_none, no byte follows; further_not_gzip, bytes without the gzip
// magic; further_other_method, a gzip member of another method.
int16_t read_gzip_header(int further = 0);
enum { further_none = 1, further_not_gzip = 2, further_other_method = 3 };
// The header reader's refusal of what read_gzip_header(1) found (the
// other method's message; bytes without the magic have none).
void refuse_further_member(int16_t found);
int16_t read_zip_header(void);

// Reads the stored CRC-32 where crc_location says (after the deflate data
// for a gzip trailer or a zip descriptor): 0 when it matches the running
// CRC-32 and, in a gzip trailer, ISIZE matches length (the member's
// decompressed bytes, modulo 2^32); otherwise integrity_crc_broken when
// the CRC-32 differs or could not be read, with integrity_length_broken
// added when ISIZE differs. Prints nothing.
enum { integrity_crc_broken = 1, integrity_length_broken = 2 };
int16_t check_integrity(uint32_t length);

#endif
