// The numbers of the headers, the records and the sparse maps, read a
// digit at a time into number_value: a header's number fields (octal text
// or base-256) and the decimal numbers of pax values and maps.
#include "tar_internal.h"

tar_unsigned number_value;
uint8_t number_flags;

void clear_number(void) {
  number_value = 0;
  number_flags = 0;
}

// Every number of the headers and records, a digit at a time: octal,
// decimal or base-256. A value of 2^55 or more stays as it is (no size or
// time is that large).
void add_digit(uint8_t digit, uint32_t base) {
  tar_unsigned value = number_value;
  if (value >> 55 == 0) number_value = value * base + digit;
  number_flags |= number_digits;
}

// A number field of width bytes. A first byte with its high bit set starts
// a base-256 number: the other bits, big-endian, in two's complement; a
// negative one is read as all ones (too large a size, a time before 1980).
// Otherwise octal text: white space passed over, then the digits 0 to 7 up
// to the first other byte or the end of the field; 0 without a digit.
tar_unsigned read_number(const uint8_t* field, uint32_t width) {
  const uint8_t* end = field + width;
  clear_number();
  uint32_t base = 8;
  if (*field & 0x80) {
    if (*field & 0x40) return ~(tar_unsigned)0;
    base = 256;
    number_value = *field++ & 0x3F;
  } else {
    while (field < end && (*field == ' ' || (uint8_t)(*field - '\t') < 5)) field++;
  }
  for (; field < end; field++) {
    uint8_t digit = (uint8_t)(base == 256 ? *field : *field - '0');
    if (digit >= base) break;
    add_digit(digit, base);
  }
  return number_value;
}

// Decimal digits, with an optional "-" before them; a fraction after a "."
// is left out, and so is any other byte.
void add_number_byte(uint8_t c) {
  if (c == '-' && number_flags == 0) {
    number_flags = number_negative;
  } else if (c == '.') {
    number_flags |= number_fraction;
  } else if ((uint8_t)(c - '0') < 10 && !(number_flags & number_fraction)) {
    add_digit((uint8_t)(c - '0'), 10);
  }
}
