// The command line: what the run does (extract, list or test) and where it
// extracts to. Both builds hand the arguments on as one string (the DOS
// program its command tail, the host build its arguments joined by
// blanks), split into words at blanks here, in place.
#include "../common/format.h"
#include "../common/text.h"
#include "../platform/platform.h"
#include "../tar/tar.h"
#include "driver.h"

uint8_t extract_only;

namespace {

const char usage_text[] =
    "usage: %s [/L | /T] [/E] [/8] [folder]\n"
    " /L lists the archive, /T tests it, /E extracts without running its command,\n"
    " /8 keeps to 8.3 names, /? shows this;\n"
    " folder: where to extract to (in quotes when it holds blanks)\n";

// Ends the word that starts at p, in place: the word runs to the next blank
// or control byte outside quotes ("C:\My Games"), and its quotes are
// dropped. Returns where the next word may start.
char* end_word(char* p) {
  char* to = p;
  uint8_t quoted = 0;
  for (; *p != 0 && (quoted || (uint8_t)*p > ' '); p++) {
    if (*p == '"')
      quoted ^= 1;
    else
      *to++ = *p;
  }
  char after = *p;
  *to = 0;
  return after != 0 ? p + 1 : p;
}

}  // namespace

int read_command_line(int argc, char** argv) {
  int help = 0;
  int bad = 0;
  if (argc > 1) {
    for (char* p = argv[1];;) {
      while ((uint8_t)(*p - 1) < ' ') p++;  // blanks and control bytes
      if (*p == 0) break;
      char* word = p;
      p = end_word(p);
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
      } else if (letter == '8') {
        short_names_only = 1;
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
