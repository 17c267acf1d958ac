#include "support.h"

#include <ctype.h>
#include <stdarg.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_hooks.h"

// Standard error as it was at start: the fuzzer runs with -close_fd_mask=3,
// which sends fd 2 to /dev/null before the first input.
static const int report_fd = dup(2);

void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vdprintf(report_fd, format, args);
  va_end(args);
}

bool path_stays_inside(const char* path) {
  if (path[0] == '/') return false;
  if (strchr(path, '\\') || strchr(path, ':')) return false;
  const char* p = path;
  for (;;) {
    const char* end = strchr(p, '/');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

bool names_a_device(const char* path) {
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  const char* p = path;
  for (;;) {
    size_t n = strcspn(p, "/");
    size_t base = strcspn(p, "./");
    char part[8] = {0};
    if (base <= 6) {
      for (size_t i = 0; i < base; i++) part[i] = (char)toupper((unsigned char)p[i]);
      for (const char* d : devices)
        if (strcmp(part, d) == 0) return true;
      if (base == 4 && (memcmp(part, "COM", 3) == 0 || memcmp(part, "LPT", 3) == 0) &&
          part[3] >= '1' && part[3] <= '9')
        return true;
    }
    if (p[n] == 0) return false;
    p += n + 1;
  }
}

// ---- Live heap blocks ----------------------------------------------------------

namespace {

enum { most_blocks = 64 };
void* blocks[most_blocks];
int block_count;

void note_block(void* block, int allocated) {
  if (allocated) {
    if (block_count == most_blocks) {
      report("fuzz: more than %d live heap blocks\n", most_blocks);
      abort();
    }
    blocks[block_count++] = block;
    return;
  }
  for (int i = 0; i < block_count; i++)
    if (blocks[i] == block) {
      blocks[i] = blocks[--block_count];
      return;
    }
  report("fuzz: release_memory of a block that is not live\n");
  abort();
}

}  // namespace

int live_blocks(void) { return block_count; }

void release_live_blocks(void) {
  while (block_count > 0) {
    void* block = blocks[--block_count];
    free(block);
  }
}

// ---- Scratch folder ------------------------------------------------------------

namespace {

char top[64];         // the temporary folder: holds only "a"
char middle[80];      // top/a: holds only "out"
char scratch[96];     // top/a/out: the current folder during a run
int origin_fd = -1;   // the folder the fuzzer started in
int held_fd = -1;     // the memory file of hold_as_file

uint64_t bytes_found;

int remove_one(const char* path, const struct stat* st, int, struct FTW* where) {
  if (where->level == 0) return 0;
  if (S_ISREG(st->st_mode)) bytes_found += (uint64_t)st->st_size;
  if (remove(path) != 0) {
    // A folder the run left without write or search permission.
    chmod(path, 0700);
    if (remove(path) != 0) {
      report("fuzz: cannot remove %s\n", path);
      abort();
    }
  }
  return 0;
}

void remove_tree(const char* path) { nftw(path, remove_one, 16, FTW_DEPTH | FTW_PHYS); }

void remove_scratch_folder(void) {
  if (top[0] == 0) return;
  remove_tree(top);
  rmdir(top);
  top[0] = 0;
}

// A fuzzer that crashed left its folder behind (atexit did not run); the
// folder's name holds the process id.
void remove_folders_of_dead_fuzzers(const char* base) {
  DIR* d = opendir(base);
  if (!d) return;
  for (struct dirent* e; (e = readdir(d)) != nullptr;) {
    int pid;
    if (sscanf(e->d_name, "volpar-fuzz-%d-", &pid) != 1 || pid <= 0) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    char path[sizeof top];
    snprintf(path, sizeof path, "%s/%s", base, e->d_name);
    remove_tree(path);
    rmdir(path);
  }
  closedir(d);
}

// Aborts unless folder holds exactly the one entry name.
void check_only_entry(const char* folder, const char* name) {
  DIR* d = opendir(folder);
  if (!d) abort();
  int others = 0;
  for (struct dirent* e; (e = readdir(d)) != nullptr;) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (strcmp(e->d_name, name) != 0) {
      report("fuzz: %s appeared in %s, outside the scratch folder\n", e->d_name, folder);
      others++;
    }
  }
  closedir(d);
  if (others) abort();
}

// Aborts when a file descriptor other than the held file's own is open on
// the held file or on anything below the temporary folder: a run left its
// archive stream or an output file open. (The sanitizers' symbolizer may
// hold pipes, so a plain count of descriptors would not do.)
void check_open_files(void) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) abort();
  size_t top_length = strlen(top);
  int left_open = 0;
  for (struct dirent* e; (e = readdir(d)) != nullptr;) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd == dirfd(d) || fd == held_fd) continue;
    char link[32], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strncmp(target, "/memfd:volpar-fuzz", 18) == 0 ||
        (strncmp(target, top, top_length) == 0 && target[top_length] == '/')) {
      report("fuzz: file descriptor %d left open: %s\n", fd, target);
      left_open++;
    }
  }
  closedir(d);
  if (left_open) abort();
}

}  // namespace

void enter_scratch_folder(void) {
  if (top[0] != 0) {
    if (chdir(scratch) != 0) abort();
    return;
  }
  origin_fd = open(".", O_RDONLY | O_DIRECTORY);
  if (origin_fd < 0) abort();
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
  if (!base) base = "/tmp";
  remove_folders_of_dead_fuzzers(base);
  snprintf(top, sizeof top, "%s/volpar-fuzz-%d-XXXXXX", base, (int)getpid());
  if (!mkdtemp(top)) abort();
  snprintf(middle, sizeof middle, "%s/a", top);
  snprintf(scratch, sizeof scratch, "%s/out", middle);
  if (mkdir(middle, 0700) != 0 || mkdir(scratch, 0700) != 0 || chdir(scratch) != 0) abort();
  atexit(remove_scratch_folder);
  memory_hook = note_block;
}

uint64_t clean_scratch_folder(void) {
  if (fchdir(origin_fd) != 0) abort();
  bytes_found = 0;
  remove_tree(scratch);
  check_only_entry(top, "a");
  check_only_entry(middle, "out");
  check_open_files();
  return bytes_found;
}

// ---- The program's file, prompts, exit -----------------------------------------

namespace {
char held_path[40];

const uint8_t* key_bytes;
size_t keys_left;

int next_key(void) {
  if (keys_left == 0) return -1;
  keys_left--;
  uint8_t c = *key_bytes++;
  return c == '/' ? '_' : c;
}

jmp_buf exit_jump;
volatile int exit_code;

void jump_back(int code) {
  exit_code = code;
  longjmp(exit_jump, 1);
}

// A command an archive names is never run: it "exits" with the length of
// its text, so that both results are seen.
int pretend_command(const char* command) { return (int)(strlen(command) & 0xFF); }
}  // namespace

const char* hold_as_file(const uint8_t* data, size_t size) {
  if (held_fd < 0) {
    held_fd = memfd_create("volpar-fuzz", 0);
    if (held_fd < 0) abort();
    snprintf(held_path, sizeof held_path, "/proc/self/fd/%d", held_fd);
  }
  if (ftruncate(held_fd, 0) != 0) abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(held_fd, data + done, size - done, (off_t)done);
    if (n <= 0) abort();
    done += (size_t)n;
  }
  return held_path;
}

void answer_prompts_with(const uint8_t* keys, size_t count) {
  key_bytes = keys;
  keys_left = count;
  input_hook = next_key;
}

int run_catching_exit(int (*body)(void*), void* context) {
  struct sigaction saved;
  sigaction(SIGINT, nullptr, &saved);
  exit_hook = jump_back;
  command_hook = pretend_command;
  int result;
  if (setjmp(exit_jump) == 0)
    result = body(context);
  else
    result = exit_caught + exit_code;
  exit_hook = nullptr;
  sigaction(SIGINT, &saved, nullptr);
  return result;
}
