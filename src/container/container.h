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
};
extern container_fields container_state;
// Puts the container state back to its start values.
void reset_container_state(void);

// Each reads at the current position of the archive stream. 0 accepted (the
// stream stands at the deflate data, the CRC-32 is reset), 1 not this
// container, -1 this container but not extractable (reason printed).
// further: the gzip member follows another member's trailer; its header is
// read without a word (no description, no comment), and anything but the
// start of a deflate member (1F 8B 08) is 1.
int16_t read_gzip_header(int further = 0);
int16_t read_zip_header(void);

// Reads the stored CRC-32 where crc_location says (after the deflate data
// for a gzip trailer or a zip descriptor): 0 when it matches the running
// CRC-32, -1 when it differs or could not be read. Prints nothing.
int16_t check_integrity(void);

#endif
