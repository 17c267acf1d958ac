// Host only (not part of the DOS program): the extraction's state and the
// POSIX backend's console input back to their start values between runs in
// one process.
#include "reset.h"

#include "driver/driver.h"
#include "platform/posix/posix_hooks.h"

void reset_extraction_state(void) {
  reset_extraction();
  reset_console_input();
}
