// Reads tar names from standard input, each ended by a NUL byte, and writes
// the DOS path of each through the program's own mapping, each ended by a
// NUL byte: the oracle of the tests that compare an extracted tree with an
// independent reader of the same archive.
#include <stdio.h>

#include <string>

#include "tar/tar.h"

int main() {
  std::string name;
  for (int c; (c = getchar()) != EOF;) {
    if (c != 0) {
      name += (char)c;
      continue;
    }
    // The reader hands the mapping names of at most 256 bytes.
    char path[out_path_size] = {0};
    map_tar_name(name.substr(0, out_path_size - 1).c_str(), path);
    fwrite(path, 1, std::string(path).size() + 1, stdout);
    name.clear();
  }
  return 0;
}
