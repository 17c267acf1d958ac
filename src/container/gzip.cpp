// Placeholder until the container readers land.
#include "container.h"
uint8_t crc_location;
uint8_t zip_header[30];
int16_t read_gzip_header(void) { return 1; }
int16_t read_zip_header(void) { return 1; }
int16_t check_integrity(void) { return 0; }
