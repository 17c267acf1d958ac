// The installer's settings: a command to run after the extraction, the
// folder to extract to and a message shown first, as the keys of a pax
// global header that comes before the first entry. The message is shown as
// its record is read (nothing keeps it); the command and the folder are
// kept. Before the first entry is made, the user is asked whether to go on
// and the destination folder is entered.
#include "../common/format.h"
#include "../common/run.h"
#include "../common/text.h"
#include "../platform/platform.h"
#include "tar.h"

char stored_command[command_capacity];
char stored_destination[folder_capacity];
char* destination;
uint8_t short_names_only;

namespace {

enum : uint8_t { setting_command, setting_folder, setting_message, setting_none };

// The keys and the longest value each takes.
const char setting_keys[][15] = {"VOLPAR.run", "VOLPAR.dest", "VOLPAR.message"};
const uint16_t setting_limits[] = {command_capacity - 1, folder_capacity - 1, 4096};

// The setting being read (setting_none between values) and, for the
// command and the folder, where its next byte goes.
uint8_t setting_kind = setting_none;
char* setting_end;
// Set once a message has been shown: the question follows it.
uint8_t message_shown;
// Set once the extraction has begun: later global headers hold no settings.
uint8_t extraction_begun;

char* setting_text(uint8_t kind) { return kind == setting_command ? stored_command : stored_destination; }

}  // namespace

VOLPAR_COLD int begin_setting(const char* key, uint32_t value_length) {
  if (extraction_begun) return 0;
  uint8_t kind = 0;
  while (kind < setting_none && !same_text(setting_keys[kind], key)) kind++;
  if (kind == setting_none) return 0;
  if (value_length > setting_limits[kind]) {
    print_warning("%s too long, ignored\n", setting_keys[kind]);
    return 0;
  }
  setting_kind = kind;
  setting_end = setting_text(kind);
  return 1;
}

VOLPAR_COLD void add_setting_byte(uint8_t c) {
  uint8_t kind = setting_kind;
  if (kind == setting_message && c == '\r') return;  // of a CR LF line end
  // As with the names, no control byte reaches the console: one shows as
  // "?", but for a tab and the message's line ends.
  if ((c < ' ' && c != '\t' && !(c == '\n' && kind == setting_message)) || c == 0x7F) c = '?';
  if (kind == setting_message) {
    // Shown in extract and list mode, each LF as the console wants a line
    // to end.
    if (run_mode != mode_test) write_console(stream_out, (const char*)&c, 1);
    return;
  }
  if (kind < setting_message) *setting_end++ = (char)c;
}

VOLPAR_COLD void end_setting(void) {
  uint8_t kind = setting_kind;
  setting_kind = setting_none;
  if (kind == setting_message) {
    message_shown = 1;
    return;
  }
  if (kind > setting_message) return;
  *setting_end = 0;
  if (run_mode == mode_list)
    print_out(kind == setting_command ? " runs after extraction: %s\n" : " extracts to: %s\n", setting_text(kind));
}

void drop_setting(void) {
  uint8_t kind = setting_kind;
  setting_kind = setting_none;
  if (kind < setting_message) setting_text(kind)[0] = 0;
}

// DOS refuses to enter a folder named with a trailing backslash ("C:\OUT\"
// fails to change directory): the destination is entered without it, but
// for a root ("\", "C:\"), and shown as given.
static int enter_destination_folder(void) {
  char* last = destination;
  while (last[1] != 0) last++;
  char kept = *last;
  if (kept == '\\' && last != destination && last[-1] != ':') *last = 0;
  int entered = enter_directory(destination);
  *last = kept;
  return entered;
}

void begin_extraction(void) {
  if (extraction_begun) return;
  extraction_begun = 1;
  // The names of a listing are those an extraction would write.
  if (!short_names_only) start_long_names(destination != 0 ? destination : stored_destination);
  if (run_mode != mode_extract) return;
  if (message_shown) {
    // Enter and the end of input go on, Esc does not.
    set_prompt(1);
    int answer = read_answer("\nvolpar: continue [YN] Y\b", "\nYes or No\a", "yynynq");
    if (answer != 'y') {
      print_out("\nvolpar: nothing extracted\n");
      exit_program(exit_aborted);
    }
    print_out("\n");
  }
  if (destination == 0 && stored_destination[0] != 0) {
    destination = stored_destination;
    print_out("\nvolpar: extracting to %s\n", destination);
  }
  if (destination == 0) return;
  int entered = enter_destination_folder();
  if (entered == 0) return;
  // A drive whose current directory cannot be read gets nothing made.
  if (entered != enter_unreadable) {
    make_folder(destination);
    if (enter_destination_folder() == 0) return;
  }
  print_error("can't enter folder %s\n", destination);
  exit_program(exit_no_payload);
}

void reset_settings(void) {
  stored_command[0] = 0;
  stored_destination[0] = 0;
  setting_kind = setting_none;
  message_shown = 0;
  extraction_begun = 0;
}
