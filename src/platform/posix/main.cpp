// Host entry: the program's own file is the first argument string, as given;
// the arguments after it go on as one string, joined by blanks, as the DOS
// program's command tail does.
#include "posix_hooks.h"

int main(int argc, char** argv) { run_with_arguments(argc, argv); }
