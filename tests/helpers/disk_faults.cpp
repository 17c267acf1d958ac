// The host build with a drive that fails as a write-protected or a bad disk
// fails under DOS, for the tests of the critical-error dialogue: the same
// run as build/volpar (the program's own file is the first argument string),
// with the disk calls faulted through the platform's test hook as
// VOLPAR_DISK_FAULT says, in the words of the DOSBox helper CRITDISK.COM:
//
//   "D W SKIP COUNT [CODE]"  make-directory, creates and writes fail
//   "D R SKIP COUNT [CODE]"  reads fail
//
// on drive D (the letter the message shows): SKIP calls of that kind pass
// first, then the next COUNT attempts fail (0: every one). CODE is DOS's
// critical-error code (0 write-protected for W, 4 data error for R), or 256
// and a DOS error code for a call that fails without a critical error (32, a
// sharing violation). Without VOLPAR_DISK_FAULT no call fails.
// VOLPAR_FREE_HANDLES leaves that many file descriptors free.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_hooks.h"

namespace {

struct fault_plan {
  int drive = 2;
  char mode = 'W';
  long skip = 0;
  long left = 0;  // failures still to come
  bool forever = false;
  int code = 0;
} plan;

int fault_disk_call(int call, int* drive) {
  bool writes = call == disk_call_make_dir || call == disk_call_create || call == disk_call_write;
  if (plan.mode == 'W' ? !writes : call != disk_call_read) return -1;
  if (plan.skip > 0) {
    plan.skip--;
    return -1;
  }
  if (!plan.forever) {
    if (plan.left == 0) return -1;
    plan.left--;
  }
  *drive = plan.drive;
  return plan.code;
}

}  // namespace

int main(int argc, char** argv) {
  const char* text = getenv("VOLPAR_DISK_FAULT");
  char letter = 'C', mode = 'W';
  long count = 0;
  int code = -1;
  if (text != 0) {
    if (sscanf(text, " %c %c %ld %ld %d", &letter, &mode, &plan.skip, &count, &code) < 4) {
      fprintf(stderr, "VOLPAR_DISK_FAULT: \"D W|R SKIP COUNT [CODE]\"\n");
      return 64;
    }
    plan.drive = (letter | 0x20) - 'a';
    plan.mode = (char)(mode & ~0x20);
    plan.left = count;
    plan.forever = count == 0;
    plan.code = code >= 0 ? code : plan.mode == 'W' ? 0 : 4;
    disk_fault_hook = fault_disk_call;
  }

  // VOLPAR_FREE_HANDLES=N: all file descriptors but N are taken first, as
  // by a parent that holds them (HANDLES.COM in DOSBox).
  if (const char* free_handles = getenv("VOLPAR_FREE_HANDLES")) {
    int held[4096], n = 0;
    while (n < 4096 && (held[n] = open("/dev/null", O_RDONLY)) >= 0) n++;
    for (int i = atoi(free_handles); i > 0 && n > 0; i--) close(held[--n]);
  }

  // The arguments as build/volpar passes them.
  run_with_arguments(argc, argv);
}
