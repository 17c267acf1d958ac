// The platform services for the extractor inside volpar-pack, in C stdio
// alone so that the same file builds on Linux and with mingw-w64: console
// output, the SFX file read as the archive stream, memory and TZ. The
// extractor runs only in its list and test modes here, which create and
// write nothing: the file and directory services that would all refuse,
// and the key and line reads answer "end of input" (the bad-header prompt
// takes its default, as in an unattended run).
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#endif

#include "driver/driver.h"
#include "extract_backend.h"
#include "platform/platform.h"

namespace {

// Set while the extractor's heading is still to come: standard output is
// dropped up to and including the first empty line.
bool heading_pending;
bool after_line_end;

FILE* open_files[4];

FILE* file_of(int handle) {
  return handle >= 0 && handle < int(sizeof open_files / sizeof *open_files) ? open_files[handle] : nullptr;
}

FILE* open_binary(const char* path) {
#ifdef _WIN32
  // The path is UTF-8; the C library's narrow names are in the ANSI code page.
  int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  wchar_t* wide = (wchar_t*)malloc(size_t(n) * sizeof(wchar_t));
  if (!wide) return nullptr;
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, n);
  FILE* f = _wfopen(wide, L"rb");
  free(wide);
  return f;
#else
  return fopen(path, "rb");
#endif
}

}  // namespace

int run_extractor(const char* path, const char* option) {
  heading_pending = true;
  after_line_end = false;
  // The command line is split in place: it must be writable.
  char words[4] = {0};
  snprintf(words, sizeof words, "%s", option);
  char* argv[3] = {const_cast<char*>(path), words, nullptr};
  int code = run_extraction(2, argv);
  fflush(stdout);
  return code;
}

void write_console(int stream, const char* text, uint32_t count) {
  FILE* f = stream == stream_err ? stderr : stdout;
  if (f == stdout) {
    while (heading_pending && count > 0) {
      char c = *text++;
      count--;
      if (c == '\n' && after_line_end) heading_pending = false;
      after_line_end = c == '\n';
    }
  }
  if (count == 0) return;
  fwrite(text, 1, count, f);
  // Unbuffered as on DOS, so that the two streams interleave as written.
  fflush(f);
}

int read_key(void) { return key_end_of_input; }

int read_line(char*, uint32_t) { return 1; }

int output_is_console(void) { return 0; }

void set_prompt(int) {}

void check_for_break(void) {}

void set_break_handler(void (*)(void)) {}

// Reads and writes here fail as they come (nothing is written at all).
void set_disk_error_handler(void (*)(int, int, int)) {}

int last_file_error(void) { return file_other_error; }

void exit_program(int code) {
  fflush(stdout);
  fflush(stderr);
  exit(code & 0xFF);
}

int open_for_reading(const char* path) {
  for (int h = 0; h < int(sizeof open_files / sizeof *open_files); h++) {
    if (open_files[h]) continue;
    open_files[h] = open_binary(path);
    return open_files[h] ? h : no_handle;
  }
  return no_handle;
}

int create_new_file(const char*, int* error_kind) {
  *error_kind = file_access_denied;
  return no_handle;
}

int open_for_overwrite(const char*) { return no_handle; }

int32_t read_file(int handle, void* buffer, uint32_t count) {
  FILE* f = file_of(handle);
  if (!f) return -1;
  size_t n = fread(buffer, 1, count, f);
  return n == 0 && ferror(f) ? -1 : int32_t(n);
}

int32_t read_file_ahead(int handle, void* buffer, uint32_t count) { return read_file(handle, buffer, count); }

int32_t write_file(int, const void*, uint32_t) { return 0; }

int seek_file(int handle, uint32_t offset) {
  FILE* f = file_of(handle);
#ifdef _WIN32
  return f && _fseeki64(f, (long long)offset, SEEK_SET) == 0 ? 0 : 1;
#else
  return f && fseeko(f, (off_t)offset, SEEK_SET) == 0 ? 0 : 1;
#endif
}

void close_file(int handle) {
  FILE* f = file_of(handle);
  if (!f) return;
  fclose(f);
  open_files[handle] = nullptr;
}

void abandon_file(int handle) { close_file(handle); }

void set_file_time(int, uint16_t, uint16_t) {}

int make_dir(const char*) { return file_other_error; }

int names_device(const char*) { return 0; }

int enter_directory(const char*) { return 1; }

int run_command(const char*) { return -1; }

void* allocate_memory(uint32_t size) { return malloc(size); }

void release_memory(void* block) { free(block); }

const char* get_environment(const char* name) { return getenv(name); }
