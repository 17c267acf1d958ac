// The command an installer's archive runs once it is extracted, through
// the system's command interpreter in the destination folder; the run then
// ends with the command's exit code.
#include "../common/format.h"
#include "../platform/platform.h"
#include "../tar/tar.h"
#include "driver.h"

int run_stored_command(int code) {
  const char* command = stored_command;
  if (run_mode != mode_extract || extract_only || command[0] == 0) return code;
  if (code != exit_intact) {
    print_warning("%s not run, the archive had errors\n", command);
    return exit_damaged;
  }
  print_out("\nvolpar: running %s\n", command);
  run_command(command);  // returns only when it cannot start the command
  print_error("can't run %s\n", command);
  return exit_damaged;
}
