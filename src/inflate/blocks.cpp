// Fixed-code and dynamic-code blocks (not yet decoded).
#include "inflate_internal.h"

int16_t decode_fixed_block(void) { return inflate_bad_data; }
int16_t decode_dynamic_block(void) { return inflate_bad_data; }
