// volpar-pack's view of the machine it runs on: folders, files, its own
// location and the output file. One implementation for POSIX systems
// (host_posix.cpp) and one for Windows (host_windows.cpp). One input file
// and one output file are open at a time.
//
// Paths are UTF-8 strings in the system's own spelling (on Windows "\" or
// "/" separators and a drive letter); names read from folders are UTF-8 too,
// so the archive holds the same bytes whichever system packed it.
#ifndef VOLPAR_PACK_HOST_H
#define VOLPAR_PACK_HOST_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a folder entry is, symbolic links followed.
enum class Kind { file, directory, special, link_to_nothing, link_to_other };

struct FileInfo {
  Kind kind = Kind::special;
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970 (UTC)
  bool link = false;  // a symbolic link (to a file or a directory)
};

// "what: the system's reason" for the last failed call.
std::string system_error_text(const std::string& what);

// The names in a folder, without "." and "..", in no particular order.
std::vector<std::string> list_directory(const std::string& path);
// Throws when path cannot be examined at all.
FileInfo inspect(const std::string& path);
// Whether something exists under path.
bool path_exists(const std::string& path);

// The input file: opened, read in pieces (0 at its end), closed. Errors
// throw, naming the path.
void open_input(const std::string& path);
size_t read_input(uint8_t* buffer, size_t size);
void close_input();

// path with its symbolic links and relative parts resolved; throws
// "cannot find path" when it does not exist. A folder has no trailing
// separator, except a root.
std::string absolute(const std::string& path);
// What path names in the end: absolute, every symbolic link on the way
// and at its end followed (on Windows without the "\\?\" prefix). Throws
// when it does not exist.
std::string resolved_path(const std::string& path);
// The folder that holds path ("." for a bare name) and its last component.
std::string directory_of(const std::string& path);
std::string leaf_of(const std::string& path);
// folder and name joined by the system's separator.
std::string join_path(const std::string& folder, const std::string& name);
// Whether two absolute paths name the same entry (Windows ignores case).
bool same_path(const std::string& a, const std::string& b);
// The folder that holds the running executable.
std::string own_directory();

// The program (volpar_pack.cpp), its arguments in UTF-8: main calls it, or
// on Windows wmain after converting the command line.
int pack_main(int argc, char** argv);

// The output file. A regular file (or a new one) is written as a temporary
// file in the folder of path and renamed over it by end_output: until then
// path stays as it was. A symbolic link is followed, and what it names is
// replaced so (the link stays). Anything else, a device or a FIFO, is
// written straight through, and "-" is standard output (refused when it is
// a terminal). While the temporary file exists, an interruption (SIGINT,
// SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break or the console's closing)
// removes it before the program ends; cancel_output removes it after an
// error.
void begin_output(const std::string& path);
void write_output(const uint8_t* data, size_t size);
// Whether rewrite_output can write over what was written (not so in a pipe).
bool output_rewritable();
// Writes over bytes already written, at offset from the start; later
// writes still go to the end.
void rewrite_output(uint64_t offset, const uint8_t* data, size_t size);
void end_output();
void cancel_output();

#endif
