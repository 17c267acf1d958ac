// Host entry: the program's own file is the first argument string, as given.
#include "../../driver/driver.h"
#include "../platform.h"

int main(int argc, char** argv) { exit_program(run_extraction(argc, argv)); }
