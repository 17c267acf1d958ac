// volpar-pack's deflate compressor: one raw deflate stream (RFC 1951) of the
// whole input, the same bytes on every system.
#ifndef VOLPAR_PACK_DEFLATE_H
#define VOLPAR_PACK_DEFLATE_H

#include "host.h"

Bytes deflate_compress(const Bytes& input);

#endif
