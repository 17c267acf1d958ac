// Directories and output files of the tar entries, with the user's answers
// about files that exist already. Each step prints its part of the entry's
// progress line; the tar reader ends the line once the data is through.
#include "../driver/driver.h"
#include "../platform/platform.h"
#include "tar.h"

int out_handle = no_handle;
int overwrite_answer;

namespace {

// A name typed at the overwrite prompt is used as it stands: up to 99
// characters, a path that DOS can still create.
enum { typed_name_size = 100 };

uint32_t text_length(const char* text) {
  uint32_t n = 0;
  while (text[n] != 0) n++;
  return n;
}

int same_text(const char* a, const char* b) {
  while (*a != 0 && *a == *b) a++, b++;
  return *a == *b;
}

// Makes the directory at path, its progress line begun; returns file_ok or
// the error kind.
int try_directory(char* path) {
  uint32_t n = text_length(path);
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

}  // namespace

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

void make_missing_directories(const char* path) {
  print_out("- missing directory!\n Auto-creating directories for %s\n", path);
  char prefix[out_path_size];
  for (uint32_t i = 0; path[i] != 0; i++) {
    if (path[i] != '/') continue;
    memcpy(prefix, path, i);
    prefix[i] = 0;
    // A parent is made once: its own missing parents came before it.
    report_directory(try_directory(prefix));
    print_out("OK\n");
  }
  print_out(" Directories created, extracting %s ", path);
}

int read_answer(const char* prompt, const char* help, const char* answers) {
  for (;;) {
    print_out(prompt);
    int key = read_key();
    if (key == key_enter) key = answers[0];
    if (key == key_end_of_input) key = answers[1];
    if (key == key_escape) key = answers[2];
    // Upper and lower case are alike; no other key becomes a letter here.
    key |= 0x20;
    for (const char* a = answers + 3; *a != 0; a++)
      if (*a == key) return key;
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
                           "ysnynasrq");
  overwrite_answer = answer;
  if (answer == 'q') abort_extraction();
  if (answer == 'r') return 2;
  return answer == 'y' || answer == 'a';
}

int open_output_file(const char* name, char* path) {
  for (;;) {
    print_out(" Extracting %s ", name);
    if (!same_text(path, name)) print_out("to %s ", path);
    int kind;
    out_handle = create_new_file(path, &kind);
    if (out_handle == no_handle && kind == file_not_found) {
      make_missing_directories(path);
      out_handle = create_new_file(path, &kind);
    }
    if (out_handle == no_handle && kind == file_exists) {
      print_out("\nvolpar: file %s exists - overwrite", path);
      int answer = ask_overwrite();
      if (answer == 2) {
        print_out("\nEnter new name:");
        read_line(path, typed_name_size);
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
      print_error("can't create file, skipping %s ", path);
      error_count++;
      return 1;
    }
    return 0;
  }
}
