// Host entry: the program's own file is the first argument string, as given;
// the arguments after it go on as one string, joined by blanks, as the DOS
// program's command tail does.
#include <stdlib.h>

#include "../platform.h"

int main(int argc, char** argv) {
  size_t length = 1;
  for (int i = 1; i < argc; i++) length += strlen(argv[i]) + 1;
  char* tail = (char*)calloc(length, 1);
  for (int i = 1; i < argc; i++) {
    if (i > 1) strcat(tail, " ");
    strcat(tail, argv[i]);
  }
  char* joined[3] = {argc > 0 ? argv[0] : 0, tail, 0};
  exit_program(run_extraction(argc > 1 ? 2 : argc, joined));
}
