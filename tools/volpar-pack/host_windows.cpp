// volpar-pack's file access on Windows, through the wide-character API:
// paths arrive and names leave as UTF-8, and are UTF-16 only at the calls.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "host.h"

namespace {

// Lists folders, reads one input file and builds one output file under a temporary name that is
// renamed at the end. Paths go through api_path on their way to the file functions. Output runs
// through begin_output, then write_output and rewrite_output, then end_output, with cancel_output
// after an error. The output handle, temp_path and temp_pending are shared with a console handler
// on another thread, so output_lock guards creation, rename and removal. system_error_text reads
// the last error when called, so its value is saved across calls that could change it.
std::wstring wide(const std::string& s) {
  // The conversion call treats a length of 0 as an error, so empty strings never reach it.
  if (s.empty()) return std::wstring();
  // The first call only measures. The length is passed explicitly, so no terminator is counted or
  // written.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
  return w;
}

std::string utf8(const wchar_t* w, size_t length) {
  if (length == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w, int(length), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, int(length), &s[0], n, nullptr, nullptr);
  return s;
}

std::string utf8(const std::wstring& w) { return utf8(w.data(), w.size()); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::wstring full_path(const std::wstring& w) {
  // This call returns the size with the terminator, the second one the length without it; the
  // resize drops the difference. An empty result means failure.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
  full.resize(n);
  return full;
}

// Whether w is "X:\..." or "\\server\share\..." with "\" alone and no "."
// or ".." component: such a path goes to the system as it is.
bool is_plain_absolute(const std::wstring& w) {
  bool drive = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
  // "\\?\" and "\\.\" start device or already prefixed paths, not a server name.
  bool unc = w.size() >= 3 && w[0] == L'\\' && w[1] == L'\\' && w[2] != L'?' && w[2] != L'.';
  if (!drive && !unc) return false;
  if (w.find(L'/') != std::wstring::npos) return false;
  for (size_t i = 0; i < w.size(); i++) {
    if (w[i] != L'\\') continue;
    size_t dots = 0;
    while (i + 1 + dots < w.size() && w[i + 1 + dots] == L'.') dots++;
    // Only a whole component of one or two dots counts: "C:\a\..\b" is refused, while "C:\.git"
    // and "C:\a..b" pass.
    if ((dots == 1 || dots == 2) && (i + 1 + dots == w.size() || w[i + 1 + dots] == L'\\')) return false;
  }
  return true;
}

// The path as handed to the file functions: absolute, with the "\\?\"
// prefix that turns off the parsing of DOS device names (a file "aux.c" is
// a file, not the AUX device) and the length limit of 260.
std::wstring api_path(const std::string& path) {
  std::wstring w = wide(path);
  if (w.compare(0, 4, L"\\\\?\\") == 0) return w;
  // Plain absolute paths skip full_path, because the system's parsing can turn a reserved name
  // into a device and drops trailing dots and spaces.
  if (!is_plain_absolute(w)) w = full_path(w);
  if (w.size() >= 2 && w[0] == L'\\' && w[1] == L'\\') {
    if (w.size() >= 4 && (w[2] == L'.' || w[2] == L'?') && w[3] == L'\\') return w;  // a device
    // "\\server\share\a" becomes "\\?\UNC\server\share\a".
    return L"\\\\?\\UNC\\" + w.substr(2);
  }
  return L"\\\\?\\" + w;
}

// Where the path's root ends: after "C:\", "C:", "\\server\share\" or "\".
size_t root_length(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && is_separator(p[2]) ? 3 : 2;
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    // Stops just after the second separator that follows the leading pair: 15 for
    // "\\server\share\a", or the whole length if the path ends sooner.
    size_t i = 2, parts = 0;
    while (i < p.size() && parts < 2) {
      if (is_separator(p[i])) parts++;
      i++;
    }
    return i;
  }
  return !p.empty() && is_separator(p[0]) ? 1 : 0;
}

int64_t unix_time(const FILETIME& t) {
  // 100-nanosecond steps since 1601, floored to seconds since 1970
  int64_t ticks = int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) - 116444736000000000LL;
  // Division truncates towards zero, so times before 1970 are rounded the other way: -1 tick gives
  // -1 second, not 0.
  return ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
}

}  // namespace

// The entry point of a -municode program: the command line arrives in UTF-16
// and goes on in UTF-8; the console is set to show UTF-8 output.
extern "C" int wmain(int argc, wchar_t** wargv) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) args.push_back(utf8(wargv[i], wcslen(wargv[i])));
  // Pointers are taken only once args is complete, since a growing vector would move its strings.
  // args must outlive pack_main.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return pack_main(argc, argv.data());
}

std::string system_error_text(const std::string& what) {
  // Read first, before any other call can replace it.
  DWORD code = GetLastError();
  // FormatMessageW allocates this buffer itself, hence LocalFree. Without a text for the code the
  // reason is its number, such as "error 5".
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = n ? utf8(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  // System messages end in a full stop and a line break, which would not fit inside a longer
  // message.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.'))
    reason.pop_back();
  return what + ": " + reason;
}

std::vector<std::string> list_directory(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(api_path(join_path(path, "*")).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) throw Failure(system_error_text("cannot read the folder " + path));
  std::vector<std::string> names;
  // FindFirstFileW has already delivered one entry, so the test comes after the body.
  do {
    if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
      names.push_back(utf8(found.cFileName, wcslen(found.cFileName)));
  } while (FindNextFileW(h, &found));
  // Saved before FindClose. Running out of entries also ends the loop as a failed call, so the
  // code decides whether the listing is complete.
  DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    SetLastError(err);
    throw Failure(system_error_text("cannot read the folder " + path));
  }
  return names;
}

FileInfo inspect(const std::string& path) {
  std::wstring w = api_path(path);
  WIN32_FILE_ATTRIBUTE_DATA own;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &own))
    throw Failure(system_error_text("cannot read " + path));
  bool link = (own.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  FileInfo info;
  info.link = link;
  // Opening the entry follows a link to its target.
  HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION target;
  bool opened = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &target);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!opened) {
    if (link) {
      info.kind = Kind::link_to_nothing;
      return info;
    }
    throw Failure(system_error_text("cannot read " + path));
  }
  bool directory = (target.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (link && directory) {
    info.kind = Kind::link_to_other;
    return info;
  }
  info.kind = directory ? Kind::directory : Kind::file;
  info.size = (uint64_t(target.nFileSizeHigh) << 32) | target.nFileSizeLow;
  info.mtime = unix_time(target.ftLastWriteTime);
  return info;
}

bool path_exists(const std::string& path) {
  return GetFileAttributesW(api_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

HANDLE input_handle = INVALID_HANDLE_VALUE;
std::string input_path;

}  // namespace

void open_input(const std::string& path) {
  input_handle = CreateFileW(api_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (input_handle == INVALID_HANDLE_VALUE) throw Failure(system_error_text("cannot open " + path));
  input_path = path;
}

size_t read_input(uint8_t* buffer, size_t size) {
  DWORD n = 0;
  // ReadFile takes a 32-bit count; the cap keeps a larger size from being cut by the cast. A call
  // may thus return less than asked, and only 0 means the end.
  if (!ReadFile(input_handle, buffer, DWORD(std::min<size_t>(size, 1u << 30)), &n, nullptr))
    throw Failure(system_error_text("cannot read " + input_path));
  return n;
}

void close_input() {
  if (input_handle != INVALID_HANDLE_VALUE) CloseHandle(input_handle);
  input_handle = INVALID_HANDLE_VALUE;
}

std::string absolute(const std::string& path) {
  std::wstring full = full_path(wide(path));
  // Making a path absolute does not show that it exists, so that is checked separately. An empty
  // path fails here as well.
  if (full.empty() || GetFileAttributesW(api_path(utf8(full)).c_str()) == INVALID_FILE_ATTRIBUTES)
    throw Failure(system_error_text("cannot find " + path));
  std::string s = utf8(full);
  // "C:\dir\" loses its last separator, but "C:\" keeps it, since "C:" would mean the drive's
  // current folder.
  size_t root = root_length(s);
  while (s.size() > root && is_separator(s.back())) s.pop_back();
  return s;
}

namespace {

// The path a handle's file has in the end, links followed, with the "\\?\"
// prefix; empty when the system does not tell.
std::wstring final_path(HANDLE h) {
  std::wstring w(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, &w[0], DWORD(w.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return std::wstring();
    if (n < w.size()) {
      w.resize(n);
      return w;
    }
    w.resize(n + 1);
  }
}

}  // namespace

std::string resolved_path(const std::string& path) {
  HANDLE h = CreateFileW(api_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw Failure(system_error_text("cannot find " + path));
  std::wstring w = final_path(h);
  DWORD err = GetLastError();
  CloseHandle(h);
  if (w.empty()) {
    SetLastError(err);
    throw Failure(system_error_text("cannot find " + path));
  }
  if (w.compare(0, 8, L"\\\\?\\UNC\\") == 0) w = L"\\\\" + w.substr(8);
  else if (w.compare(0, 4, L"\\\\?\\") == 0) w = w.substr(4);
  return utf8(w);
}

// "C:\a\b" gives "C:\a", "C:\b" gives "C:\", "C:b" gives "C:" and "b" gives ".".
std::string directory_of(const std::string& path) {
  size_t root = root_length(path);
  size_t end = path.size();
  while (end > root && !is_separator(path[end - 1])) end--;
  if (end == 0) return ".";
  if (end <= root) return path.substr(0, root);
  return path.substr(0, end - 1);
}

std::string leaf_of(const std::string& path) {
  size_t root = root_length(path);
  // The search stops at the root, so "C:b" gives "b" and a bare root gives an empty name.
  size_t start = path.size();
  while (start > root && !is_separator(path[start - 1])) start--;
  return path.substr(start);
}

std::string join_path(const std::string& folder, const std::string& name) {
  // After "C:" a separator would change the meaning from the drive's current folder to its root.
  if (folder.empty() || is_separator(folder.back()) || folder.size() == root_length(folder))
    return folder + name;
  return folder + "\\" + name;
}

bool same_path(const std::string& a, const std::string& b) {
  std::wstring wa = wide(a), wb = wide(b);
  // An ordinal comparison, so the result does not depend on the user's language settings.
  return CompareStringOrdinal(wa.data(), int(wa.size()), wb.data(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

std::string own_directory() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &self[0], DWORD(self.size()));
    if (n == 0) throw Failure(system_error_text("cannot find the own executable to look for volpar.exe beside it"));
    // A name that does not fit is cut and fills the buffer, so only a shorter result is complete;
    // otherwise the buffer doubles and the call is repeated.
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  return directory_of(utf8(self));
}

// ---- The output file ------------------------------------------------------

namespace {

HANDLE output_handle = INVALID_HANDLE_VALUE;
std::string output_path;
std::wstring temp_path, temp_target;  // the temporary file and what it replaces
bool output_direct = false;           // written straight through: no temporary file
bool output_seekable = true;          // rewrite_output works on it
LONGLONG output_start = 0;            // where the output began in it
// Whether the temporary file is there for the console handler to remove;
// the lock keeps the handler and the final rename apart.
bool temp_pending = false;
// Initialised by the first begin_output; nothing may enter it before then.
CRITICAL_SECTION output_lock;

// Runs on a thread of its own at Ctrl-C, Ctrl-Break or the console's
// closing: removes the temporary file (opened with FILE_SHARE_DELETE, it
// goes when the process ends and closes it) and ends the program with the
// status the system's own handler gives. The lock stays taken: the main
// thread cannot rename the file any more.
BOOL WINAPI remove_temp_on_interruption(DWORD) {
  EnterCriticalSection(&output_lock);
  if (temp_pending) DeleteFileW(temp_path.c_str());
  temp_pending = false;
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

void release_output() {
  if (output_handle != INVALID_HANDLE_VALUE) CloseHandle(output_handle);
  output_handle = INVALID_HANDLE_VALUE;
  // Cleared before the handler is withdrawn, so a handler starting in between finds nothing to
  // delete.
  temp_pending = false;
  SetConsoleCtrlHandler(remove_temp_on_interruption, FALSE);
}

// A file written straight through: whether it can be written over, and
// from where.
void take_direct_output(HANDLE h, const std::string& path) {
  output_handle = h;
  output_path = path;
  output_direct = true;
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  output_seekable = GetFileType(h) == FILE_TYPE_DISK && SetFilePointerEx(h, zero, &at, FILE_CURRENT);
  output_start = output_seekable ? at.QuadPart : 0;
}

}  // namespace

void begin_output(const std::string& path) {
  static bool initialised = false;
  if (!initialised) InitializeCriticalSection(&output_lock);
  initialised = true;
  output_direct = false;
  output_seekable = true;
  output_start = 0;
  if (path == "-") {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (h == INVALID_HANDLE_VALUE || h == nullptr) throw Failure("there is no standard output to write to");
    if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode))
      throw Failure("standard output is a terminal: redirect it, or name the file to write");
    take_direct_output(h, "standard output");
    return;
  }
  // The path as the system reads it (so that "NUL" or "\\.\pipe\name" name
  // a device or a pipe), links followed: anything but a disk file is
  // written straight through; a disk file is replaced, and through a link
  // the file it names.
  temp_target = api_path(path);
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    if (GetFileType(h) != FILE_TYPE_DISK) {
      take_direct_output(h, path);
      return;
    }
    std::wstring target = final_path(h);
    if (!target.empty()) temp_target = target;
    CloseHandle(h);
  }
  EnterCriticalSection(&output_lock);
  for (unsigned i = 0; output_handle == INVALID_HANDLE_VALUE && i < 100; i++) {
    temp_path = temp_target + wide("." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i));
    output_handle = CreateFileW(temp_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output_handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  DWORD err = GetLastError();
  if (output_handle != INVALID_HANDLE_VALUE) {
    output_path = path;
    temp_pending = true;
    SetConsoleCtrlHandler(remove_temp_on_interruption, TRUE);
  }
  LeaveCriticalSection(&output_lock);
  if (output_handle == INVALID_HANDLE_VALUE) {
    SetLastError(err);
    throw Failure(system_error_text("cannot create " + path));
  }
}

bool output_rewritable() { return output_seekable; }

void write_output(const uint8_t* data, size_t size) {
  while (size > 0) {
    DWORD n = 0;
    DWORD chunk = DWORD(std::min<size_t>(size, 1u << 30));
    // A successful call that wrote nothing counts as a failure too, or the loop would not advance.
    if (!WriteFile(output_handle, data, chunk, &n, nullptr) || n == 0)
      throw Failure(system_error_text("cannot write " + output_path));
    data += n;
    size -= n;
  }
}

void rewrite_output(uint64_t offset, const uint8_t* data, size_t size) {
  LARGE_INTEGER at;
  at.QuadPart = output_start + LONGLONG(offset);
  LARGE_INTEGER end;
  end.QuadPart = 0;
  if (!SetFilePointerEx(output_handle, at, nullptr, FILE_BEGIN))
    throw Failure(system_error_text("cannot write " + output_path));
  write_output(data, size);
  if (!SetFilePointerEx(output_handle, end, nullptr, FILE_END))
    throw Failure(system_error_text("cannot write " + output_path));
}

void end_output() {
  if (output_direct) {
    // Standard output stays open; a device or pipe opened here is closed.
    HANDLE h = output_handle;
    output_handle = INVALID_HANDLE_VALUE;
    output_direct = false;
    if (h != GetStdHandle(STD_OUTPUT_HANDLE) && !CloseHandle(h))
      throw Failure(system_error_text("cannot write " + output_path));
    return;
  }
  if (!FlushFileBuffers(output_handle)) throw Failure(system_error_text("cannot write " + output_path));
  EnterCriticalSection(&output_lock);
  bool closed = CloseHandle(output_handle) != 0;
  output_handle = INVALID_HANDLE_VALUE;
  bool renamed = closed && MoveFileExW(temp_path.c_str(), temp_target.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  DWORD err = GetLastError();
  if (renamed) temp_pending = false;
  LeaveCriticalSection(&output_lock);
  if (!renamed) {
    SetLastError(err);
    throw Failure(system_error_text("cannot write " + output_path));
  }
  release_output();
}

void cancel_output() {
  if (output_direct) {
    if (output_handle != GetStdHandle(STD_OUTPUT_HANDLE)) CloseHandle(output_handle);
    output_handle = INVALID_HANDLE_VALUE;
    output_direct = false;
    return;
  }
  if (output_handle == INVALID_HANDLE_VALUE && !temp_pending) return;
  EnterCriticalSection(&output_lock);
  if (output_handle != INVALID_HANDLE_VALUE) CloseHandle(output_handle);
  output_handle = INVALID_HANDLE_VALUE;
  if (temp_pending) DeleteFileW(temp_path.c_str());
  release_output();
  LeaveCriticalSection(&output_lock);
}
