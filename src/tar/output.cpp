// Directories and output files of the tar entries, with the user's answers
// about files that exist already. Each step prints its part of the entry's
// progress line; the tar reader ends the line once the data is through.
#include "../common/format.h"
#include "../common/run.h"
#include "../common/text.h"
#include "../common/time_rules.h"
#include "../platform/platform.h"
#include "tar.h"
#include "tar_internal.h"

int overwrite_answer;

void reset_output_files(void) {
  out_handle = no_handle;
  overwrite_answer = 0;
  memset(out_path, 0, sizeof out_path);
}

namespace {

// A name typed at the overwrite prompt is used as it stands: up to 99
// characters, a path that DOS can still create.
enum { typed_name_size = 100 };

// Makes the directory at path, its progress line begun; returns file_ok or
// the error kind.
int try_directory(char* path) {
  uint32_t n = measure_text(path);
  if (n != 0 && path[n - 1] == '/') path[n - 1] = 0;
  print_out(" Creating directory: %s ", path);
  // An empty path (what an entry named "." maps to) is the current
  // directory itself, which exists.
  return path[0] == 0 ? file_access_denied : make_dir(path);
}

// Ends the attempt: an existing name draws the duplicate warning, any other
// failure is counted.
void report_directory(int result) {
  if (result == file_ok) return;
  if (result == file_access_denied) {
    print_warning("duplicate directory name\n");
    return;
  }
  print_error("unable to create directory\n");
  error_count++;
}

// A file name that DOS takes as a device, whatever driver installed it,
// loses its first letter to "_" as the fixed device names do: nothing is
// ever written into a device.
void mask_device(char* path) {
  char* name = path;
  for (char* p = path; *p != 0; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  if (*name != 0 && names_device(path)) *name = '_';
}

// The entry's DOS path after its name, where the two differ.
void print_dos_path(const char* name, const char* path) {
  if (!same_text(path, name)) print_out("to %s ", path);
}

}  // namespace

VOLPAR_COLD int names_extraction_folder(const char* path) {
  while (*path == '.' || *path == '/') path++;
  return *path == 0;
}

void make_directory(char* path) {
  int result = try_directory(path);
  // Archivers often store a directory without its parents: they are made
  // as for a file, then the directory once more.
  if (result == file_not_found) {
    make_missing_directories(path);
    result = make_dir(path);
  }
  report_directory(result);
}

namespace {

const char auto_creating[] = "- missing directory!\n Auto-creating directories for %s\n";

// Makes the directories on the way to path's last component, shortest
// first, each on a line of its own; the last component too when whole is
// set. "/" or "\\" separates the names. Each is cut off in place in turn.
void make_path_directories(char* path, int whole) {
  for (uint32_t i = 0;; i++) {
    char c = path[i];
    if (c == '/' || c == '\\' || (c == 0 && whole)) {
      // No directory is made for a drive or the root before it, nor (in a
      // whole path) for an empty name between two separators.
      char before = i == 0 ? ':' : path[i - 1];
      if (before != ':' && (!whole || (before != '/' && before != '\\'))) {
        path[i] = 0;
        // The extraction folder itself (the "." that starts the names of
        // an archive made of a whole folder) exists: nothing to make or
        // say. A parent is made once: its own missing parents came first.
        if (!names_extraction_folder(path)) {
          report_directory(try_directory(path));
          print_out("OK\n");
        }
        path[i] = c;
      }
    }
    if (c == 0) return;
  }
}

}  // namespace

void make_missing_directories(char* path) {
  print_out(auto_creating, path);
  make_path_directories(path, 0);
  print_out(" Directories created, extracting %s ", path);
}

void make_folder(char* path) {
  print_out(auto_creating + 21, path);
  make_path_directories(path, 1);
}

void list_entry(const char* name, uint32_t size) {
  if (run_mode == mode_test) {
    print_out(" Testing %s ", name);
    return;
  }
  local_time t;
  dos_unstamp(entry_stamp[0], entry_stamp[1], &t);
  print_out(" %10u %02i-%02i-%02i %02i:%02i %s ", size, (int32_t)t.day, (int32_t)t.month, t.year,
            (int32_t)t.hour, (int32_t)t.minute, name);
  print_dos_path(name, out_path);
}

int read_answer(const char* prompt, const char* help, const char* answers) {
  for (;;) {
    print_out(prompt);
    int key = read_key();
    if (key == key_enter) key = answers[0];
    if (key == key_end_of_input) {
      // The answer taken shows as a typed key would, in the default
      // letter's place (answers[1] is that letter in upper case).
      key = answers[1];
      write_console(stream_out, answers + 1, 1);
    }
    if (key == key_escape) key = answers[2];
    // Upper and lower case are alike; no other key becomes a letter here.
    key |= 0x20;
    for (const char* a = answers + 3; *a != 0; a++) {
      if (*a == key) {
        set_prompt(0);
        return key;
      }
    }
    print_out(help);
  }
}

int ask_overwrite(void) {
  if (overwrite_answer == 'a') return 1;
  if (overwrite_answer == 's') {
    print_out(" skipped");
    return 0;
  }
  // Enter is Yes and Esc is No, for this file only. Without input left, the
  // safe answer is to leave every existing file alone, as after Skip.
  int answer = read_answer(" [YNASRQ] Y\b", "\nYes, No, Always, Skip, Rename or Quit\a",
                           "ySnynasrq");
  overwrite_answer = answer;
  if (answer == 'q') abort_extraction();
  if (answer == 'r') return 2;
  return answer == 'y' || answer == 'a';
}

int open_output_file(const char* name, char* path) {
  for (;;) {
    mask_device(path);
    print_out(" Extracting %s ", name);
    print_dos_path(name, path);
    int kind;
    out_handle = create_new_file(path, &kind);
    if (out_handle == no_handle && kind == file_not_found) {
      make_missing_directories(path);
      out_handle = create_new_file(path, &kind);
    }
    if (out_handle == no_handle && kind == file_exists) {
    ask:
      // Always and Skip answer without a prompt.
      if (overwrite_answer != 'a' && overwrite_answer != 's') set_prompt(1);
      print_out("\nvolpar: file %s exists - overwrite", path);
      int answer = ask_overwrite();
      if (answer == 2) {
        // An empty or blank name (or none, at the end of input) names no
        // file: the question comes again for the same one.
        char typed[typed_name_size];
        typed[0] = 0;
        set_prompt(1);
        print_out("\nEnter new name:");
        read_line(typed, typed_name_size);
        set_prompt(0);
        const char* p = typed;
        while ((uint8_t)(*p - 1) < ' ') p++;  // blanks and control bytes
        if (*p == 0) goto ask;
        memcpy(path, typed, typed_name_size);
        continue;
      }
      if (answer == 0) {
        print_out("\n Skipping %s ", path);
        return 1;
      }
      out_handle = open_for_overwrite(path);
      print_out("\n Overwritig %s ", path);
    }
    if (out_handle == no_handle) {
      check_handles_left();
      print_error("can't create file, skipping %s ", path);
      error_count++;
      return 1;
    }
    return 0;
  }
}

void close_output_file(void) {
  close_file(out_handle);
  out_handle = no_handle;
}

namespace {
// A write that came up short: the disk is full.
void check_entry_write(int32_t written, uint32_t count) {
  if (written != (int32_t)count) {
    print_error("can't write file, disk full?");
    error_count++;
    abort_extraction();
  }
}
}  // namespace

void write_entry_data(const void* data, uint32_t count) { check_entry_write(write_file(out_handle, data, count), count); }

void write_window_data(const uint8_t* data, uint32_t count) {
  check_entry_write(write_from_window(out_handle, data, count), count);
}
