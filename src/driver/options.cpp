// The command line: what the run does (extract, list or test) and where it
// extracts to. Both builds hand the arguments on as one string (the DOS
// program its command tail, the host build its arguments joined by
// blanks), split into words at blanks here, in place.
#include "../common/format.h"
#include "../platform/platform.h"
#include "../tar/tar.h"
#include "driver.h"

uint8_t extract_only;

namespace {

const char usage_text[] =
    "usage: %s [/L | /T] [/E] [folder]\n"
    " /L lists the archive, /T tests it, /E extracts without running its command,\n"
    " /? shows this; folder: where to extract to\n";

}  // namespace

int read_command_line(int argc, char** argv) {
  int help = 0;
  int bad = 0;
  if (argc > 1) {
    for (char* p = argv[1];;) {
      while ((uint8_t)(*p - 1) < ' ') p++;  // blanks and control bytes
      if (*p == 0) break;
      char* word = p;
      while ((uint8_t)*p > ' ') p++;
      if (*p != 0) *p++ = 0;
      if (*word != '/' && *word != '-') {
        if (destination != 0 && !bad) {
          print_err("volpar: error - more than one folder given\n");
          bad = 1;
        }
        destination = word;
        continue;
      }
      // In lower case; no other byte of an option becomes a letter.
      for (char* q = word; *q != 0; q++) *q |= 0x20;
      if (same_text(word + 1, "-help")) word[2] = 0;
      char letter = word[2] == 0 ? word[1] : 0;
      if (letter == '?' || letter == 'h' || letter == '-') {
        help = 1;
      } else if (letter == 'e') {
        extract_only = 1;
      } else if ((letter == 'l' || letter == 't') && run_mode == mode_extract) {
        run_mode = letter == 'l' ? mode_list : mode_test;
      } else if (!bad) {
        // An unknown option, or both /L and /T.
        print_err("volpar: error - unknown option %s\n", word);
        bad = 1;
      }
    }
  }
  if (bad || help) {
    (bad ? print_err : print_out)(usage_text, argv[0]);
    return bad ? exit_no_payload : exit_intact;
  }
  return -1;
}

int finish_run(int damaged) {
  if (run_mode == mode_test) print_out("\nvolpar: the archive is %s\n", damaged ? "damaged" : "intact");
  return damaged ? exit_damaged : exit_intact;
}
