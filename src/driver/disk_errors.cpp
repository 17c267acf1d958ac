// A disk call that failed through DOS's critical-error path (a
// write-protected, empty or bad disk), or on a file another program holds:
// the drive and what went wrong, then Retry or Abort. The platform calls
// ask_disk_error in the middle of the call and makes the same call again
// when it returns.
#include "../common/format.h"
#include "../tar/tar.h"
#include "driver.h"

namespace {

// DOS's critical-error codes that have a name, each as its code + 1 and
// its name up to a NUL.
const char disk_error_names[] =
    "\x01write-protected\0"
    "\x03not ready\0"
    "\x05" "data error\0"
    "\x07seek error\0"
    "\x09sector not found\0"
    "\x0Bwrite fault\0"
    "\x0Cread fault\0"
    "\x0Dgeneral failure\0"
    "\x10" "disk change invalid\0"
    "\x21sharing violation\0";

// The kind's name, or a format that shows its code.
const char* name_disk_error(int code) {
  for (const char* p = disk_error_names; *p != 0;) {
    if (*p++ == code + 1) return p;
    while (*p++ != 0) {
    }
  }
  return "disk error %i";
}

char drive_letter[] = "A";

}  // namespace

void ask_disk_error(int drive, int code, int own_file) {
  if (code != disk_read_failed) {
    drive_letter[0] = (char)('A' + drive);
    set_prompt(1);
    print_error("drive %s: ", drive_letter);
    print_out(name_disk_error(code), (int32_t)code);
    // Enter is Retry; the end of input and Esc are Abort (the end of
    // input's letter in upper case, as the other prompts give it).
    if (read_answer(" [RA] R\b", "\nRetry or Abort\a", "rAaraq") == 'r') return;
  }
  if (own_file) print_error("can't read own executable\n");
  error_count++;
  abort_extraction();
}
