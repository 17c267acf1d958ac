// Compresses standard input with the packer's deflate stream into standard
// output (raw deflate), writing it in pieces of the sizes given in turn
// (default: the whole input at once).
//   volpar-deflate-pieces [SIZE...] < input > output
#include <stdio.h>
#include <stdlib.h>

#include "deflate.h"

int main(int argc, char** argv) {
  Bytes input;
  uint8_t chunk[65536];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, stdin)) != 0;) input.insert(input.end(), chunk, chunk + n);
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; i++) sizes.push_back(strtoul(argv[i], 0, 10));
  if (sizes.empty()) sizes.push_back(input.size() + 1);
  DeflateStream stream([](const uint8_t* data, size_t size) { fwrite(data, 1, size, stdout); });
  size_t at = 0;
  for (size_t k = 0; at < input.size(); k++) {
    size_t n = sizes[k % sizes.size()];
    if (n == 0 || n > input.size() - at) n = input.size() - at;
    stream.write(input.data() + at, n);
    at += n;
  }
  stream.finish();
  return fflush(stdout) == 0 ? 0 : 1;
}
