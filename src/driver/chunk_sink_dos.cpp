// The DOS program's chunks go straight to the tar reader.
#include "../tar/tar.h"
#include "window_flush.h"

void pass_chunk(const uint8_t* chunk, uint32_t length) { tar_consume(chunk, length); }
