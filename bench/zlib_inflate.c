/* Reference for the decoder benchmark: decompresses a gzip member with
   zlib's inflate to standard output.
   usage: zlib_inflate FILE.gz > OUT */
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

int main(int argc, char** argv) {
  static unsigned char in[1 << 16], out[1 << 16];
  z_stream z = {0};
  FILE* f = argc == 2 ? fopen(argv[1], "rb") : NULL;
  if (f == NULL || inflateInit2(&z, 15 + 16) != Z_OK) return 2;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.avail_in = (uInt)fread(in, 1, sizeof in, f);
    if (z.avail_in == 0) return 1;
    z.next_in = in;
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return 1;
      fwrite(out, 1, sizeof out - z.avail_out, stdout);
    } while (z.avail_out == 0 && status != Z_STREAM_END);
  }
  inflateEnd(&z);
  return 0;
}
