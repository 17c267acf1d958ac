// Placeholder until the decoder lands.
#include "inflate.h"
uint8_t window[window_size];
int16_t inflate_stream(void) { return inflate_bad_data; }
