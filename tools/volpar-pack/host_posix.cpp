// volpar-pack's file access on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "host.h"

// Lists folders, examines and reads files, and builds the output under a temporary name on POSIX
// calls; failures are mostly thrown as Failure with errno's text. Output runs through
// begin_output, then write_output and rewrite_output, then end_output, with cancel_output after an
// error. The descriptors and paths are file-wide state, and pending_temp is shared with a signal
// handler, so it changes only while the signals are blocked. system_error_text reads errno when
// called, so its value is saved across calls that could alter it.
std::string system_error_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::vector<std::string> list_directory(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) throw Failure(system_error_text("cannot read the folder " + path));
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  int err = errno;
  closedir(d);
  if (err) {
    errno = err;
    throw Failure(system_error_text("cannot read the folder " + path));
  }
  return names;
}

FileInfo inspect(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) throw Failure(system_error_text("cannot read " + path));
  FileInfo info;
  info.link = S_ISLNK(st.st_mode);
  if (info.link) {
    if (stat(path.c_str(), &st) != 0) {
      info.kind = Kind::link_to_nothing;
      return info;
    }
    if (!S_ISREG(st.st_mode)) {
      info.kind = Kind::link_to_other;
      return info;
    }
  }
  info.kind = S_ISDIR(st.st_mode) ? Kind::directory : S_ISREG(st.st_mode) ? Kind::file : Kind::special;
  info.size = uint64_t(st.st_size);
  info.mtime = st.st_mtime;
  return info;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

namespace {

int input_fd = -1;
std::string input_path;

}  // namespace

void open_input(const std::string& path) {
  input_fd = open(path.c_str(), O_RDONLY);
  if (input_fd < 0) throw Failure(system_error_text("cannot open " + path));
  input_path = path;
}

size_t read_input(uint8_t* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(input_fd, buffer, size);
    // May be less than size before the end; only 0 means the end.
    if (n >= 0) return size_t(n);
    if (errno != EINTR) throw Failure(system_error_text("cannot read " + input_path));
  }
}

void close_input() {
  if (input_fd >= 0) close(input_fd);
  input_fd = -1;
}

std::string absolute(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) throw Failure(system_error_text("cannot find " + path));
  return buffer;
}

std::string resolved_path(const std::string& path) { return absolute(path); }

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/a" gives "/" and "/usr/a" gives "/usr".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leaf_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join_path(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool same_path(const std::string& a, const std::string& b) { return a == b; }

std::string own_directory() {
  char self[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", self, PATH_MAX);
  if (n <= 0) throw Failure(system_error_text("cannot find the own executable to look for volpar.exe beside it"));
  // readlink adds no terminator; the buffer has one byte spare for it.
  self[n] = 0;
  return directory_of(self);
}

// ---- The output file ------------------------------------------------------

namespace {

int output_fd = -1;
std::string output_path, temp_path, temp_target;  // as named, the temporary file, what it replaces
bool output_direct = false;   // written straight through: no temporary file
bool output_seekable = true;  // pwrite works on it
off_t output_start = 0;       // where the output began in it
// The temporary file's name while the signal handlers may remove it.
const char* volatile pending_temp = nullptr;

// previous_actions and handled use the same indexes as this list.
const int interruptions[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[3];
bool handled[3];

// Removes the temporary file, then ends the program the way the signal
// would have (the handler is reset to the default on entry; the signal,
// blocked while the handler runs, arrives on return).
void remove_temp_on_signal(int signal_number) {
  // Only calls allowed in a signal handler are made here. The pointer leads into temp_path, which
  // must stay unchanged while it is set.
  const char* temp = pending_temp;
  if (temp) unlink(temp);
  raise(signal_number);
}

void block_interruptions(sigset_t& previous) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : interruptions) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &previous);
}

// Takes the signals back from the handler (those that were ignored before
// stayed ignored) and forgets the temporary file, signals blocked.
void release_output() {
  sigset_t previous;
  block_interruptions(previous);
  if (output_fd >= 0) close(output_fd);
  output_fd = -1;
  pending_temp = nullptr;
  // Signals that arrived meanwhile are delivered when the mask is restored, under their earlier
  // actions.
  for (int i = 0; i < 3; i++)
    if (handled[i]) sigaction(interruptions[i], &previous_actions[i], nullptr);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// The path with the symbolic links at its end followed, through as many
// as the system itself follows.
std::string follow_links(std::string path) {
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || size_t(n) >= target.size()) return path;  // changed meanwhile: open() decides
    std::string next(target.data(), size_t(n));
    path = next[0] == '/' ? next : join_path(directory_of(path), next);
  }
  errno = ELOOP;
  throw Failure(system_error_text("cannot write " + path));
}

// A file written straight through: whether it can be written over, and
// from where.
void take_direct_output(int fd, const std::string& path) {
  output_fd = fd;
  output_path = path;
  output_direct = true;
  output_start = lseek(fd, 0, SEEK_CUR);
  // In append mode pwrite appends.
  output_seekable = output_start >= 0 && !(fcntl(fd, F_GETFL) & O_APPEND);
}

}  // namespace

void begin_output(const std::string& path) {
  output_direct = false;
  output_seekable = true;
  output_start = 0;
  if (path == "-") {
    if (isatty(STDOUT_FILENO)) throw Failure("standard output is a terminal: redirect it, or name the file to write");
    take_direct_output(STDOUT_FILENO, "standard output");
    return;
  }
  std::string target = follow_links(path);
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // A device or a FIFO: opened as it is (a FIFO waits for its reader).
    int fd;
    do fd = open(target.c_str(), O_WRONLY | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Failure(system_error_text("cannot write " + path));
    take_direct_output(fd, path);
    return;
  }
  temp_path = target + ".XXXXXX";
  std::vector<char> name(temp_path.begin(), temp_path.end());
  name.push_back(0);
  sigset_t previous;
  block_interruptions(previous);
  output_fd = mkstemp(name.data());
  int err = errno;
  if (output_fd >= 0) {
    temp_path = name.data();
    pending_temp = temp_path.c_str();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temp_on_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; i++) {
      sigaction(interruptions[i], nullptr, &previous_actions[i]);
      handled[i] = previous_actions[i].sa_handler != SIG_IGN;
      if (handled[i]) sigaction(interruptions[i], &action, nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (output_fd < 0) {
    errno = err;
    throw Failure(system_error_text("cannot create " + path));
  }
  output_path = path;
  mode_t mask = umask(0);
  umask(mask);
  fchmod(output_fd, 0666 & ~mask);
  temp_target = target;
}

bool output_rewritable() { return output_seekable; }

void write_output(const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(output_fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too, or the loop could run forever.
    if (n <= 0) throw Failure(system_error_text("cannot write " + output_path));
    data += n;
    size -= size_t(n);
  }
}

void rewrite_output(uint64_t offset, const uint8_t* data, size_t size) {
  offset += uint64_t(output_start);
  while (size > 0) {
    ssize_t n = pwrite(output_fd, data, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(system_error_text("cannot write " + output_path));
    data += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
}

void end_output() {
  if (output_direct) {
    // Standard output stays open; a file opened here is closed, and its
    // last error told.
    int fd = output_fd;
    output_fd = -1;
    output_direct = false;
    if (fd != STDOUT_FILENO && close(fd) != 0 && errno != EINTR)
      throw Failure(system_error_text("cannot write " + output_path));
    return;
  }
  bool written = fsync(output_fd) == 0;
  int err = errno;
  if (close(output_fd) != 0 && written) {
    written = false;
    err = errno;
  }
  output_fd = -1;
  if (!written) {
    errno = err;
    throw Failure(system_error_text("cannot write " + output_path));
  }
  // With the signals held back, the temporary file is either still there
  // (for the handler to remove) or already renamed: never half of each.
  sigset_t previous;
  block_interruptions(previous);
  int renamed = rename(temp_path.c_str(), temp_target.c_str());
  err = errno;
  if (renamed == 0) pending_temp = nullptr;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (renamed != 0) {
    errno = err;
    throw Failure(system_error_text("cannot write " + output_path));
  }
  release_output();
}

void cancel_output() {
  if (output_direct) {
    if (output_fd != STDOUT_FILENO) close(output_fd);
    output_fd = -1;
    output_direct = false;
    return;
  }
  if (!pending_temp) return;
  unlink(temp_path.c_str());
  release_output();
}
