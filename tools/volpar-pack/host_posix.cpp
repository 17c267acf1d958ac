// volpar-pack's file access on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host.h"

std::string system_error_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::vector<std::string> list_directory(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) throw Failure(system_error_text("cannot read the folder " + path));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
    errno = 0;
  }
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
  if (S_ISLNK(st.st_mode)) {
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
  info.executable = (st.st_mode & 0111) != 0;
  return info;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

Bytes read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) throw Failure(system_error_text("cannot open " + path));
  Bytes data;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      errno = err;
      throw Failure(system_error_text("cannot read " + path));
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  close(fd);
  return data;
}

std::string absolute(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) throw Failure(system_error_text("cannot find " + path));
  return buffer;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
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
  self[n] = 0;
  return directory_of(self);
}

void write_output(const std::string& path, const Bytes& stub, const Bytes& payload) {
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd < 0) throw Failure(system_error_text("cannot create " + path));
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool ok = true;
  for (const Bytes* part : {&stub, &payload}) {
    size_t done = 0;
    while (ok && done < part->size()) {
      ssize_t n = write(fd, part->data() + done, part->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += size_t(n);
    }
  }
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(name.data());
    errno = err;
    throw Failure(system_error_text("cannot write " + path));
  }
}
