// The POSIX backend: the raw platform services on a Unix host, for the host
// build that the tests and benchmarks run. Console output goes straight to
// write(2), unbuffered, so it is also safe in the SIGINT handler.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "../platform.h"
#include "posix_hooks.h"

int32_t allocation_budget = -1;
void (*memory_hook)(void* block, int allocated);
int32_t write_budget = -1;
void (*exit_hook)(int code);
int (*input_hook)(void);
int (*device_hook)(const char* path);
int (*disk_fault_hook)(int call, int* drive);
int (*command_hook)(const char* command);
int console_output = -1;
namespace {
// An LF right after a CR is the rest of the same line end (a CR LF file)
// and is dropped; a key's read-ahead byte is given back to the next read.
struct console_input_fields {
  int line_feed_pending = 0;
  int held_byte = -1;  // none
  int prompt_echoed = 0;  // standard output copied to standard error (set_prompt)
} console_input;
}  // namespace

void reset_console_input(void) { console_input = {}; }

namespace {
void write_all(int fd, const char* text, uint32_t count) {
  while (count > 0) {
    ssize_t n = write(fd, text, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    count -= (uint32_t)n;
  }
}
}  // namespace

void write_console(int stream, const char* text, uint32_t count) {
  // While a prompt is echoed, standard output's text goes to standard
  // error first.
  if (stream == stream_err || console_input.prompt_echoed) write_all(2, text, count);
  if (stream != stream_err) write_all(1, text, count);
}

namespace {

// What standard input is, found once: a terminal, a file or pipe, or
// another character device (such as /dev/null or /dev/zero), which is
// taken as the end of input from the start, as DOS's NUL is.
enum { input_unknown, input_file, input_console, input_other_device };
int input_kind = input_unknown;
int kind_of_input(void) {
  if (input_hook) return input_file;
  if (input_kind == input_unknown) {
    struct stat info;
    if (isatty(0))
      input_kind = input_console;
    else if (fstat(0, &info) == 0 && S_ISCHR(info.st_mode))
      input_kind = input_other_device;
    else
      input_kind = input_file;
  }
  return input_kind;
}

// One byte from standard input, or -1 at its end.
int read_input_byte(void) {
  if (console_input.held_byte >= 0) {
    int c = console_input.held_byte;
    console_input.held_byte = -1;
    return c;
  }
  for (;;) {
    int c;
    unsigned char b;
    if (input_hook) {
      c = input_hook();
    } else if (kind_of_input() == input_other_device) {
      c = -1;
    } else {
      ssize_t n = read(0, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      c = n == 1 ? b : -1;
    }
    if (c == '\n' && console_input.line_feed_pending) {
      console_input.line_feed_pending = 0;
      continue;
    }
    console_input.line_feed_pending = c == '\r';
    return c;
  }
}

void (*break_handler)(void);
void (*disk_error_handler)(int drive, int code, int own_file);

// The error kind of the last file call that failed.
int last_error_kind = file_ok;

// The test hooks' fault for a disk call, taken as the DOS backend takes a
// critical error: a critical error, a sharing violation or a failed read
// of the archive stream goes to the disk-error handler, which returns for
// the call to be tried again (the hook is asked once more). 1 when the
// call is to fail (no handler armed, or an error that is the caller's to
// report), with errno set; 0 when it is to run.
int disk_fault(int call, int own_file) {
  while (disk_fault_hook) {
    int drive = 2;
    int code = disk_fault_hook(call, &drive);
    if (code < 0) return 0;
    if (code >= disk_fault_plain) {
      code -= disk_fault_plain;
      if (code != disk_sharing_violation) {
        if (!own_file) {
          errno = EIO;
          return 1;
        }
        code = disk_read_failed;
      }
    }
    if (!disk_error_handler) {
      errno = EIO;
      return 1;
    }
    disk_error_handler(drive, code, own_file);
  }
  return 0;
}

void on_interrupt(int) {
  // The handler prints with write(2) and leaves with _exit: both are
  // async-signal-safe.
  if (break_handler) break_handler();
  _exit(2);
}

}  // namespace

int read_key(void) {
  int c;
  struct termios saved;
  int console = kind_of_input() == input_console;
  if (console && tcgetattr(0, &saved) == 0) {
    struct termios raw = saved;
    raw.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
    c = read_input_byte();
    tcsetattr(0, TCSANOW, &saved);
  } else {
    c = read_input_byte();
  }
  if (c < 0) return key_end_of_input;
  if (!console && c != '\r' && c != '\n') {
    // The line end after the key belongs to it; after a CR the pending
    // flag drops the LF that may follow.
    int next = read_input_byte();
    if (next >= 0 && next != '\r' && next != '\n') console_input.held_byte = next;
  }
  char echo = (char)c;
  write_console(stream_out, &echo, 1);  // and to standard error with the prompt
  return c == '\n' ? key_enter : c;
}

int read_line(char* buffer, uint32_t capacity) {
  int echo = kind_of_input() != input_console;  // a terminal echoes the line itself
  uint32_t length = 0;
  int c = read_input_byte();
  if (c < 0) return 1;
  // A CR or an LF ends the line; a backspace takes back the character
  // before it.
  while (c >= 0 && c != '\n' && c != '\r') {
    if (c == '\b') {
      if (length != 0) length--;
    } else if (length + 1 < capacity) {
      buffer[length++] = (char)c;
    }
    c = read_input_byte();
  }
  buffer[length] = 0;
  if (echo) {
    write_console(stream_out, buffer, length);
    write_console(stream_out, "\n", 1);
  }
  return 0;
}

int output_is_console(void) { return console_output >= 0 ? console_output : isatty(1); }

void set_prompt(int on) {
  int console = kind_of_input() == input_console;
  if (on && console) tcflush(0, TCIFLUSH);
  console_input.prompt_echoed = on && console && !output_is_console();
}

void check_for_break(void) {}

void set_break_handler(void (*handler)(void)) {
  break_handler = handler;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, 0);
}

void set_disk_error_handler(void (*handler)(int drive, int code, int own_file)) {
  disk_error_handler = handler;
}

void exit_program(int code) {
  if (exit_hook) exit_hook(code & 0xFF);
  _exit(code & 0xFF);
}

namespace {
int error_kind_of(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
      return file_too_many_open;
    case ENOENT:
    case ENOTDIR:
      return file_not_found;
    case EEXIST:
      return file_exists;
    case EACCES:
    case EPERM:
    case EROFS:
      return file_access_denied;
    default:
      return file_other_error;
  }
}

// No DOS holds a path longer than 100 characters (they end at 80 from the
// drive's root); the host refuses one as DOS refuses a path too deep, as a
// path through a missing directory.
bool too_long_for_dos(const char* path) { return strlen(path) > 100; }

// A handle, or no_handle with the error kind kept for last_file_error.
int opened(int fd) {
  if (fd >= 0) return fd;
  last_error_kind = error_kind_of(errno);
  return no_handle;
}
}  // namespace

int last_file_error(void) { return last_error_kind; }

int open_for_reading(const char* path) {
  if (disk_fault(disk_call_open, 0)) return opened(-1);
  int fd = open(path, O_RDONLY);
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    // DOS opens no directory as a file.
    close(fd);
    errno = EACCES;
    fd = -1;
  }
  return opened(fd);
}

int create_new_file(const char* path, int* error_kind) {
  if (too_long_for_dos(path)) {
    *error_kind = last_error_kind = file_not_found;
    return no_handle;
  }
  int fd = disk_fault(disk_call_create, 0) ? -1 : open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    *error_kind = last_error_kind = error_kind_of(errno);
    return no_handle;
  }
  *error_kind = file_ok;
  return fd;
}

int open_for_overwrite(const char* path) {
  if (too_long_for_dos(path)) {
    last_error_kind = file_not_found;
    return no_handle;
  }
  if (disk_fault(disk_call_create, 0)) return opened(-1);
  return opened(open(path, O_WRONLY | O_TRUNC));
}

namespace {
int32_t read_disk(int handle, void* buffer, uint32_t count, int own_file) {
  if (disk_fault(disk_call_read, own_file)) return -1;
  for (;;) {
    ssize_t n = read(handle, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && own_file && disk_error_handler) disk_error_handler(2, disk_read_failed, 1);
    return (int32_t)n;
  }
}
}  // namespace

int32_t read_file(int handle, void* buffer, uint32_t count) { return read_disk(handle, buffer, count, 0); }

int32_t read_file_ahead(int handle, void* buffer, uint32_t count) {
  return read_disk(handle, buffer, count, 1);
}

int32_t write_file(int handle, const void* buffer, uint32_t count) {
  const char* p = (const char*)buffer;
  uint32_t done = 0;
  if (disk_fault(disk_call_write, 0)) return 0;
  if (write_budget >= 0) {
    if (count > (uint32_t)write_budget) count = (uint32_t)write_budget;
    write_budget -= (int32_t)count;
  }
  while (done < count) {
    ssize_t n = write(handle, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (uint32_t)n;
  }
  return (int32_t)done;
}

int seek_file(int handle, uint32_t offset) {
  return lseek(handle, (off_t)offset, SEEK_SET) == (off_t)offset ? 0 : 1;
}

void close_file(int handle) {
  disk_fault(disk_call_close, 0);
  close(handle);
}

void abandon_file(int handle) { close(handle); }

void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date) {
  if (disk_fault(disk_call_close, 0)) return;
  // The inverse of the DOS conversion: the stamp, read back through
  // convert_to_local, shows the same fields.
  int64_t seconds = convert_stamp_to_time(dos_time, dos_date);
  struct timespec times[2];
  times[0].tv_sec = (time_t)seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  futimens(handle, times);
}

int make_dir(const char* path) {
  if (too_long_for_dos(path)) return last_error_kind = file_not_found;
  if (disk_fault(disk_call_make_dir, 0)) return last_error_kind = file_other_error;
  if (mkdir(path, 0777) == 0) return file_ok;
  // An existing directory is reported as DOS reports it, access denied; an
  // existing file of that name, like any other failure (a protected parent
  // among them), is a real error.
  struct stat info;
  if (errno == EEXIST)
    return last_error_kind = stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? file_access_denied
                                                                            : file_other_error;
  if (errno == ENOENT || errno == ENOTDIR) return last_error_kind = file_not_found;
  return last_error_kind = file_other_error;
}

int names_device(const char* path) {
  if (device_hook) return device_hook(path);
  struct stat info;
  return stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

int enter_directory(const char* path) {
  if (disk_fault(disk_call_enter, 0)) return 1;
  return chdir(path) == 0 ? 0 : 1;
}

void* allocate_memory(uint32_t size) {
  if (allocation_budget == 0) return 0;
  if (allocation_budget > 0) allocation_budget--;
  void* block = malloc(size);
  if (block && memory_hook) memory_hook(block, 1);
  return block;
}

void release_memory(void* block) {
  if (block && memory_hook) memory_hook(block, 0);
  free(block);
}

const char* get_environment(const char* name) { return getenv(name); }

extern char** environ;

int run_command(const char* command) {
  if (command_hook) exit_program(command_hook(command));
  char shell[] = "/bin/sh", option[] = "-c";
  char* argv[] = {shell, option, const_cast<char*>(command), nullptr};
  pid_t child;
  if (posix_spawn(&child, shell, nullptr, nullptr, argv, environ) != 0) return -1;
  int status;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A command ended by a signal exits as the shell reports one.
  exit_program(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

void run_with_arguments(int argc, char** argv) {
  size_t length = 1;
  for (int i = 1; i < argc; i++) length += strlen(argv[i]) + 1;
  char* tail = (char*)calloc(length, 1);
  for (int i = 1; i < argc; i++) {
    if (i > 1) strcat(tail, " ");
    strcat(tail, argv[i]);
  }
  char* joined[3] = {argc > 0 ? argv[0] : 0, tail, 0};
  exit_program(run_extraction(argc > 1 ? 2 : argc, joined));
}
