// volpar-pack: packs a folder into a self-extracting DOS program.
//
// The output is the DOS program's image (exactly as much of the stub file as
// its MZ header describes) followed by either a gzip member or a zip file of
// one entry, whose data is a ustar archive of the folder's contents. The
// folder is listed first (names, sizes, times); then each file is read in
// pieces, up to the size it was listed with, into the tar stream, which goes
// through the packer's own deflate compressor (deflate.cpp, the same bytes
// on every system) straight into the output file: memory stays bounded
// whatever the folder holds. The CRC-32 and the sizes are counted on the
// way; the zip entry's local header gets them written over its placeholder
// at the end (or a data descriptor after the data, when the output is a
// pipe).
//
// Everything that goes into the output is derived from the input alone
// (names, sizes, modification times; modes are 0644 for files and 0755 for
// directories), so the same folder always gives the same bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "deflate.h"
#include "common/crc32.h"
#include "common/mz.h"
#include "common/text.h"
#include "extract_backend.h"
#include "host.h"
#include "tar/tar.h"

namespace {

#ifndef VOLPAR_VERSION
#define VOLPAR_VERSION "unknown"
#endif

const char usage_text[] =
    "usage: volpar-pack [--zip] [--stub FILE] [--exclude PATTERN]... [--mtime SECONDS]\n"
    "                   [--name NAME] [--keep-names] [--quiet] [--run COMMAND]\n"
    "                   [--dest FOLDER] [--message FILE] FOLDER OUT.EXE\n"
    "       volpar-pack --list SFX | --test SFX\n";

const char help_text[] =
    "Packs the contents of FOLDER into OUT.EXE, a DOS program that unpacks\n"
    "them under the current directory when it is run. OUT.EXE \"-\" is standard\n"
    "output.\n"
    "\n"
    "  --zip              carry the archive in a zip entry instead of a gzip member\n"
    "  --stub FILE        the DOS program to put in front\n"
    "  --exclude PATTERN  leave out what PATTERN matches (repeatable; see below)\n"
    "  --mtime SECONDS    no stored time later than SECONDS since 1970 (UTC), and\n"
    "                     the archive dated then; SOURCE_DATE_EPOCH does the same\n"
    "  --name NAME        the archive's name, which the DOS program shows (the gzip\n"
    "                     member's file name, the zip entry's name); without it,\n"
    "                     FOLDER's last name and \".tar\"\n"
    "  --keep-names       store names whose DOS paths clash as they are (see below)\n"
    "  --quiet            one line per kind of warning, with its count; no summary\n"
    "  --run COMMAND      a DOS command line (at most 120 bytes) that the program runs\n"
    "                     through COMSPEC in the folder extracted to, once everything\n"
    "                     is extracted intact (not with its option /E); its exit code\n"
    "                     becomes the program's\n"
    "  --dest FOLDER      the DOS folder (at most 64 bytes) to extract to when the\n"
    "                     command line names none; made with its parents\n"
    "  --message FILE     a text (at most 4096 bytes) shown before anything is\n"
    "                     extracted, with the question whether to go on\n"
    "  --list SFX         list what SFX holds, as the DOS program's /L does\n"
    "  --test SFX         decompress SFX and check it, as the DOS program's /T does\n"
    "  --version          show the version\n"
    "  -h, --help         show this text\n"
    "\n"
    "Without --stub, the DOS program is volpar.exe beside volpar-pack, or else\n"
    "share/volpar/volpar.exe in the folder above it (where an installed\n"
    "volpar-pack, PREFIX/bin/volpar-pack, finds PREFIX/share/volpar/volpar.exe).\n"
    "\n"
    "The archive is a tar of FOLDER's contents (not of FOLDER itself), in a\n"
    "fixed order: each folder's names sorted bytewise, a directory before its\n"
    "contents. Modification times are kept; owners are not, and modes are\n"
    "0644 for files and 0755 for directories on every system (DOS has none).\n"
    "A symbolic link to a file in FOLDER is stored as a copy of that file, as\n"
    "a hard link is (DOS has no links). A file is stored with the size it had\n"
    "when the folder was listed. The same input gives the same output, on Linux\n"
    "and on Windows.\n"
    "\n"
    "The DOS program maps each name onto a DOS 8.3 name (case-insensitive). A\n"
    "file whose DOS path an earlier entry has taken is stored under the first\n"
    "free DOS name with a numeric tail in place of its last name, such as\n"
    "INSTAL~1.TXT (~1 to ~9999; left out when all are taken), with a warning;\n"
    "so is a folder whose DOS path a file has taken, with everything in it.\n"
    "Folders that meet on one DOS path are merged. With --keep-names the names\n"
    "stay and a warning tells: on DOS the later file then meets the overwrite\n"
    "prompt.\n"
    "\n"
    "PATTERN is a shell pattern (* and ? match any characters but \"/\", [...]\n"
    "one of a set, \\ quotes) on the path inside FOLDER, such as \"src/*.o\".\n"
    "A pattern without \"/\" is matched against every name at any depth, such\n"
    "as \".git\" or \"*.bak\"; a leading \"/\" ties one to the top of FOLDER\n"
    "(\"/build\"); one ending in \"/\" matches directories only. A directory\n"
    "left out is left out with everything in it.\n"
    "\n"
    "Warnings, printed before anything is written, about what the DOS program\n"
    "would not restore as expected:\n"
    "  - an entry whose name in the archive is longer than 256 bytes, or cannot\n"
    "    be split at a \"/\" into the tar header's 155-byte prefix and 100-byte\n"
    "    name, is left out, and with a directory everything in it;\n"
    "  - names stored under a DOS name with a numeric tail, folders merged, and\n"
    "    with --keep-names names that share a DOS path;\n"
    "  - names that map to no DOS name at all (such as \"...\");\n"
    "  - DOS paths longer than 64 characters, which DOS may refuse (its paths\n"
    "    end at 80 from the drive's root, the folder run in included);\n"
    "  - symbolic links to directories or to files outside FOLDER, dangling\n"
    "    links, and special files, which are left out; files of 4 GiB or more,\n"
    "    which are left out.\n"
    "A file that grows while it is packed is stored with its listed size; one\n"
    "that shrinks is filled up with zero bytes; both with a warning.\n"
    "\n"
    "--run, --dest and --message are stored as the keys VOLPAR.run, VOLPAR.dest\n"
    "and VOLPAR.message of a pax global header, the archive's first entry\n"
    "(other tar programs pass over it).\n"
    "\n"
    "--list and --test run the DOS program's own code over SFX and print what\n"
    "it prints for /L and /T (its heading left out): the archive's line, then\n"
    "for --list one line per entry with its size, its date as the DOS program\n"
    "stamps it (in the zone in TZ, 5 hours west with daylight saving when TZ\n"
    "is unset) and its name, with \"to\" and the DOS path where that differs;\n"
    "for --test a line per entry and whether the archive is intact. Both check\n"
    "the CRC-32; neither writes anything.\n"
    "\n"
    "Exit status: 0 when OUT.EXE was written (warnings or not), 1 on a usage\n"
    "or I/O error, in which case OUT.EXE is left as it was. OUT.EXE is written\n"
    "under a temporary name beside it and renamed at the end; an interruption\n"
    "removes the temporary file. A symbolic link is followed (the file it names\n"
    "is replaced so); a device, a FIFO or standard output is written straight\n"
    "through, and a zip entry there gets a data descriptor after its data (it\n"
    "cannot be written over). With --list or --test: 0 when SFX is intact,\n"
    "1 when it is damaged, holds no archive the DOS program reads, or cannot\n"
    "be read.\n";

const uint32_t tar_block = 512;
const size_t tar_name_size = 100;
const size_t tar_prefix_size = 155;
const size_t longest_name = tar_prefix_size + 1 + tar_name_size;  // 256
const size_t longest_dos_path = 64;

// ---- Warnings ---------------------------------------------------------------

// Each warning is of a kind, named as a plural phrase. With --quiet only the
// count of each kind is shown, one line a kind, in the order first met.
struct WarningCounts {
  bool quiet = false;
  std::vector<std::pair<std::string, size_t>> counts;
};
WarningCounts warning_counts;

void warn(const char* kind, const std::string& text) {
  if (!warning_counts.quiet) {
    std::fprintf(stderr, "volpar-pack: warning - %s\n", text.c_str());
    return;
  }
  for (auto& count : warning_counts.counts)
    if (count.first == kind) {
      count.second++;
      return;
    }
  warning_counts.counts.push_back({kind, 1});
}

void show_warning_counts() {
  for (const auto& count : warning_counts.counts)
    std::fprintf(stderr, "volpar-pack: warning - %s: %zu\n", count.first.c_str(), count.second);
  warning_counts.counts.clear();
}

const char dangling_links[] = "symbolic links to nothing, left out";
const char links_to_others[] = "symbolic links to something other than a file, left out";
const char links_outside[] = "symbolic links to files outside the folder, left out";
const char special_files[] = "entries neither files nor directories, left out";
const char long_names[] = "names that do not fit the tar header, left out";
const char huge_files[] = "files of 4 GiB or more, left out";
const char long_dos_paths[] = "DOS paths longer than 64 characters";
const char no_dos_names[] = "names that map to no DOS name";
const char numbered_names[] = "names stored under a DOS name with a numeric tail";
const char unnamed_files[] = "names with no DOS name with a numeric tail free, left out";
const char shared_dos_paths[] = "groups of names that map to one DOS path";
const char changed_files[] = "files that changed size while they were packed";
const char long_stubs[] = "stubs with bytes after their image";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// ---- The folder -----------------------------------------------------------

struct Entry {
  std::string name;    // name in the archive, "/"-separated, no "/" after a directory
  std::string listed;  // name in the folder, the same but for a DOS name given in its place
  std::string source;  // path to read the data from
  bool directory = false;
  uint64_t size = 0;   // as listed: what is stored, whatever the file does later
  int64_t mtime = 0;
  size_t prefix = 0;   // bytes of name in the prefix field (0: none), the "/" after them not stored
};

std::vector<std::string> sorted_directory(const std::string& path) {
  std::vector<std::string> names = list_directory(path);
  std::sort(names.begin(), names.end());  // char_traits compares bytes unsigned
  return names;
}

// ---- Patterns ---------------------------------------------------------------

// Whether one path component matches one component of a pattern: "*" any
// run of characters, "?" any one, "[...]" one of a set ("[!...]" or
// "[^...]" one outside it, "a-z" a range), "\\" the next character itself.
// A "[" without its "]" is an ordinary character.
bool match_component(const char* p, const char* p_end, const char* t, const char* t_end) {
  const char *star_p = nullptr, *star_t = nullptr;
  while (t < t_end) {
    if (p < p_end && *p == '*') {
      star_p = ++p;
      star_t = t;
      continue;
    }
    bool matched = false;
    const char* next = p + 1;
    if (p < p_end) {
      uint8_t c = uint8_t(*t);
      if (*p == '?') {
        matched = true;
      } else if (*p == '[') {
        const char* q = p + 1;
        bool negated = q < p_end && (*q == '!' || *q == '^');
        if (negated) q++;
        bool in_set = false;
        const char* first = q;
        while (q < p_end && (*q != ']' || q == first)) {
          uint8_t low = uint8_t(*q), high = low;
          if (q + 2 < p_end && q[1] == '-' && q[2] != ']') {
            high = uint8_t(q[2]);
            q += 2;
          }
          if (c >= low && c <= high) in_set = true;
          q++;
        }
        if (q < p_end) {
          matched = in_set != negated;
          next = q + 1;
        } else {
          matched = c == '[';
        }
      } else if (*p == '\\' && p + 1 < p_end) {
        matched = *t == p[1];
        next = p + 2;
      } else {
        matched = *t == *p;
      }
    }
    if (matched) {
      p = next;
      t++;
    } else if (star_p) {
      p = star_p;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < p_end && *p == '*') p++;
  return p == p_end;
}

// Whether a "/"-separated path matches a pattern of as many components.
bool match_path(const std::string& pattern, const std::string& path) {
  size_t p = 0, t = 0;
  for (;;) {
    size_t p_end = std::min(pattern.find('/', p), pattern.size());
    size_t t_end = std::min(path.find('/', t), path.size());
    if (!match_component(pattern.data() + p, pattern.data() + p_end, path.data() + t, path.data() + t_end))
      return false;
    if (p_end == pattern.size() || t_end == path.size()) return p_end == pattern.size() && t_end == path.size();
    p = p_end + 1;
    t = t_end + 1;
  }
}

// Whether an --exclude pattern leaves out the entry: a pattern with a "/"
// is matched against the whole path inside the folder (a leading "/" or
// "./" ties it to the top without being part of it), one without against
// its last component; a final "/" limits it to directories.
bool is_excluded(const std::vector<std::string>& patterns, const std::string& name, const std::string& leaf,
                 bool directory) {
  for (std::string pattern : patterns) {
    if (pattern.size() > 1 && pattern.back() == '/') {
      if (!directory) continue;
      while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    }
    bool whole = pattern.find('/') != std::string::npos;
    while (pattern.compare(0, 2, "./") == 0) pattern.erase(0, 2);
    while (!pattern.empty() && pattern[0] == '/') pattern.erase(0, 1);
    if (match_path(pattern, whole ? name : leaf)) return true;
  }
  return false;
}

// ---- The folder -----------------------------------------------------------

struct Scan {
  std::vector<Entry> entries;
  std::string root;                     // the folder, its links resolved
  std::vector<std::string> skip_paths;  // the output file and what it links to, when inside the folder
  std::vector<std::string> excludes;
  std::optional<int64_t> latest_time;  // --mtime or SOURCE_DATE_EPOCH
};

// Where a name of more than 100 bytes goes into the prefix field: the
// longest run before a "/" that fits in it and leaves at most 100 bytes
// after the "/" (0 when there is none).
size_t prefix_split(const std::string& name) {
  if (name.size() <= tar_name_size) return 0;
  size_t slash = name.rfind('/', tar_prefix_size);
  if (slash == std::string::npos || slash == 0 || name.size() - slash - 1 > tar_name_size) return 0;
  return slash;
}

// Why a name does not fit the tar header, or "" when it does.
std::string misfit_reason(const std::string& name) {
  if (name.size() > longest_name)
    return "its name is " + std::to_string(name.size()) + " bytes long, and the DOS program reads at most 256";
  if (name.size() > tar_name_size && prefix_split(name) == 0)
    return "its name of " + std::to_string(name.size()) +
           " bytes has no \"/\" that parts it into at most 155 and 100 bytes (the tar header's fields)";
  return "";
}

// Whether path lies below folder (both with their links resolved).
bool is_inside(const std::string& path, const std::string& folder) {
  std::string prefix = join_path(folder, "");
  return path.size() > prefix.size() && same_path(path.substr(0, prefix.size()), prefix);
}

void scan_directory(Scan& scan, const std::string& path, const std::string& prefix) {
  for (const std::string& leaf : sorted_directory(path)) {
    std::string source = join_path(path, leaf);
    std::string name = prefix + leaf;
    if (std::any_of(scan.skip_paths.begin(), scan.skip_paths.end(),
                    [&](const std::string& skipped) { return same_path(source, skipped); }))
      continue;
    FileInfo st = inspect(source);
    bool directory = st.kind == Kind::directory;
    if (!scan.excludes.empty() && is_excluded(scan.excludes, name, leaf, directory)) continue;
    if (st.kind == Kind::link_to_nothing) {
      warn(dangling_links, "leaving out " + quoted(name) + ": a symbolic link to nothing");
      continue;
    }
    if (st.kind == Kind::link_to_other) {
      warn(links_to_others, "leaving out " + quoted(name) + ": a symbolic link to something other than a file");
      continue;
    }
    if (!directory && st.kind != Kind::file) {
      warn(special_files, "leaving out " + quoted(name) + ": neither a file nor a directory");
      continue;
    }
    // A link to a file is stored as a copy of it, DOS having no links;
    // only of a file in the folder, though, so that nothing from outside
    // comes in unasked.
    if (st.link && !is_inside(resolved_path(source), scan.root)) {
      warn(links_outside, "leaving out " + quoted(name) + ": a symbolic link to a file outside the folder");
      continue;
    }
    std::string misfit = misfit_reason(name);
    if (!misfit.empty()) {
      warn(long_names, "leaving out " + quoted(name) + (directory ? " and everything in it" : "") + ": " + misfit);
      continue;
    }
    if (!directory && st.size > 0xFFFFFFFFu) {
      warn(huge_files, "leaving out " + quoted(name) + ": 4 GiB or more, too big for the DOS program");
      continue;
    }
    Entry e;
    e.name = name;
    e.listed = name;
    e.source = source;
    e.directory = directory;
    e.size = directory ? 0 : st.size;
    e.mtime = scan.latest_time ? std::min(st.mtime, *scan.latest_time) : st.mtime;
    e.prefix = prefix_split(name);
    scan.entries.push_back(e);
    if (directory) scan_directory(scan, source, name + "/");
  }
}

// ---- What the DOS program would make of the names ----------------------------

// A name as shown: a directory's with a "/" after it.
std::string shown_name(const std::string& name, bool directory) { return directory ? name + "/" : name; }

// The DOS path of an archive name, through the DOS program's own mapping.
std::string dos_path(const std::string& name) {
  // The mapping writes no more characters than the name holds.
  char path[std::max<size_t>(out_path_size, longest_name + 2)] = {0};
  map_tar_name(name.c_str(), path);
  path[sizeof path - 1] = 0;
  return path;
}

// The file a DOS path ends up as: upper case (DOS file names are), without
// the "." and empty components that lead nowhere, no trailing "/".
std::string dos_identity(const std::string& path) {
  std::string out, part;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
      part.clear();
    } else {
      part += upper_case(path[i]);
    }
  }
  return out;
}

// What comes before a name's last "/" ("" for none), and what after it.
std::string parent_name(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}
std::string last_component(const std::string& name) { return name.substr(name.rfind('/') + 1); }

// A DOS name with a numeric tail, made from the DOS form of a component
// ("install-.txt"): its base cut so that "~" and the number fit in 8
// characters, its extension kept, in upper case ("INSTAL~1.TXT").
std::string numbered_name(const std::string& dos_component, unsigned number) {
  size_t dot = dos_component.find('.');
  std::string base = dos_component.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : dos_component.substr(dot);
  std::string tail = "~" + std::to_string(number);
  std::string out = base.substr(0, std::min(base.size(), 8 - tail.size())) + tail + extension;
  for (char& c : out) c = upper_case(c);
  return out;
}

// Gives each entry its name in the archive. An entry whose DOS path an
// earlier entry has already taken gets, in place of its last component,
// the first free DOS name with a numeric tail, as long names get a short
// one on Windows, and what lies in a folder renamed so goes with it;
// folders that meet on one DOS path are merged instead (their files then
// meet this rule). With keep_names the names stay and a warning tells.
// Warns, too, about names that map to no DOS name and DOS paths too long.
void assign_dos_names(std::vector<Entry>& entries, bool keep_names) {
  std::vector<Entry> stored;
  std::map<std::string, size_t> first_on_path;         // DOS identity -> stored entry that took it
  std::map<std::string, std::string> moved_folders;    // listed name -> name in the archive, where they differ
  std::set<std::string> dropped_folders;               // listed names of folders left out
  std::map<size_t, std::vector<size_t>> sharing_path;  // stored entry -> later ones on its DOS path
  // Per folder and DOS name, the numeric tail it last got: the ones below
  // stay taken, so the next one with that name looks on from there.
  std::map<std::string, unsigned> last_numbers;
  for (Entry& e : entries) {
    std::string parent = parent_name(e.listed);
    if (dropped_folders.count(parent)) {
      if (e.directory) dropped_folders.insert(e.listed);
      continue;
    }
    auto moved = moved_folders.find(parent);
    std::string name = moved == moved_folders.end() ? e.listed : moved->second + "/" + last_component(e.listed);
    std::string path = dos_path(shown_name(name, e.directory));
    std::string id = dos_identity(path);
    auto taken = id.empty() ? first_on_path.end() : first_on_path.find(id);
    if (taken != first_on_path.end()) {
      const Entry& earlier = stored[taken->second];
      if (keep_names || (e.directory && earlier.directory)) {
        sharing_path[taken->second].push_back(stored.size());
      } else {
        std::string dos_leaf = path;
        if (!dos_leaf.empty() && dos_leaf.back() == '/') dos_leaf.pop_back();
        dos_leaf = last_component(dos_leaf);
        std::string renamed, renamed_id;
        unsigned& number = last_numbers[parent_name(name) + '\0' + dos_leaf];
        while (number < 9999 && renamed.empty()) {
          std::string candidate = parent_name(name);
          candidate += (candidate.empty() ? "" : "/") + numbered_name(dos_leaf, ++number);
          std::string candidate_id = dos_identity(dos_path(candidate));
          if (!candidate_id.empty() && !first_on_path.count(candidate_id)) {
            renamed = candidate;
            renamed_id = candidate_id;
          }
        }
        std::string misfit = renamed.empty() ? "no DOS name with a numeric tail is free" : misfit_reason(renamed);
        if (!misfit.empty()) {
          warn(renamed.empty() ? unnamed_files : long_names,
               "leaving out " + quoted(shown_name(e.listed, e.directory)) + (e.directory ? " and everything in it" : "") +
                   ": its DOS path " + quoted(path) + " is taken by " +
                   quoted(shown_name(earlier.listed, earlier.directory)) + ", and " + misfit);
          if (e.directory) dropped_folders.insert(e.listed);
          continue;
        }
        warn(numbered_names, quoted(shown_name(e.listed, e.directory)) + " is stored as " +
                                 quoted(shown_name(renamed, e.directory)) + ": its DOS path " + quoted(path) +
                                 " is taken by " + quoted(shown_name(earlier.listed, earlier.directory)));
        name = renamed;
        path = dos_path(shown_name(name, e.directory));
        id = renamed_id;
      }
    }
    if (e.directory && name != e.listed) moved_folders[e.listed] = name;
    std::string shown = path;
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    if (shown.size() > longest_dos_path)
      warn(long_dos_paths, quoted(shown_name(e.listed, e.directory)) + " maps to the DOS path " + quoted(shown) +
                               " of " + std::to_string(shown.size()) +
                               " characters: DOS may refuse paths longer than 64 (they end at 80 from the drive's"
                               " root, the folder the program is run in included)");
    if (id.empty())
      warn(no_dos_names, quoted(shown_name(e.listed, e.directory)) + " maps to the DOS path " + quoted(path) +
                             (e.directory ? ", the current folder: its contents go there"
                                          : ", which names no file: it would not be restored"));
    else if (!first_on_path.count(id))
      first_on_path[id] = stored.size();
    e.name = name;
    e.prefix = prefix_split(name);
    stored.push_back(e);
  }
  for (const auto& group : sharing_path) {
    const Entry& first = stored[group.first];
    std::string text = std::to_string(group.second.size() + 1) + " names map to the same DOS path " +
                       quoted(dos_path(first.name)) + ":\n  " + shown_name(first.listed, first.directory);
    for (size_t i : group.second) text += "\n  " + shown_name(stored[i].listed, stored[i].directory);
    warn(shared_dos_paths, text);
  }
  entries.swap(stored);
}

// ---- The output ------------------------------------------------------------

// Bytes on their way to the output file, gathered into large writes.
Bytes output_buffer;
uint64_t output_size = 0;  // bytes emitted so far, buffered or written

void flush_output() {
  write_output(output_buffer.data(), output_buffer.size());
  output_buffer.clear();
}

void emit(const uint8_t* data, size_t size) {
  output_size += size;
  if (output_buffer.size() + size > (1u << 20)) flush_output();
  if (size >= (1u << 20)) write_output(data, size);
  else output_buffer.insert(output_buffer.end(), data, data + size);
}

void emit(const Bytes& data) { emit(data.data(), data.size()); }

void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// ---- The tar stream -----------------------------------------------------------

// The uncompressed stream: into the compressor, counted and checksummed.
struct TarStream {
  DeflateStream* deflate = nullptr;
  uint64_t size = 0;
  uint32_t crc = 0;
};
TarStream tar_stream;

void put_tar(const uint8_t* data, size_t size) {
  crc32_feed(data, uint32_t(size));  // pieces of at most a few hundred KB
  tar_stream.crc = crc32_value();
  tar_stream.deflate->write(data, size);
  tar_stream.size += size;
}

// Zero bytes up to the next block boundary.
void pad_tar() {
  static const uint8_t zeros[tar_block] = {0};
  put_tar(zeros, (tar_block - tar_stream.size % tar_block) % tar_block);
}

void put_octal(uint8_t* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL
  for (size_t i = width - 1; i-- > 0; value >>= 3) field[i] = uint8_t('0' + (value & 7));
  field[width - 1] = 0;
}

void put_header(const Entry& e, char type = 0) {
  uint8_t h[tar_block] = {0};
  // The name, or its part after the prefix; a directory's ends in "/" where
  // the field has room for it (the type flag alone marks it otherwise).
  std::string name = e.prefix ? e.name.substr(e.prefix + 1) : e.name;
  if (e.directory && name.size() < tar_name_size) name += "/";
  std::memcpy(h, name.data(), name.size());
  std::memcpy(h + 345, e.name.data(), e.prefix);
  put_octal(h + 100, 8, e.directory ? 0755 : 0644);
  put_octal(h + 108, 8, 0);  // uid
  put_octal(h + 116, 8, 0);  // gid
  put_octal(h + 124, 12, e.size);
  const int64_t max_time = 077777777777;
  put_octal(h + 136, 12, uint64_t(std::min(std::max(e.mtime, int64_t(0)), max_time)));
  h[156] = type ? type : e.directory ? '5' : '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  put_octal(h + 329, 8, 0);  // devmajor
  put_octal(h + 337, 8, 0);  // devminor
  std::memset(h + 148, ' ', 8);
  uint32_t sum = 0;
  for (uint8_t b : h) sum += b;
  put_octal(h + 148, 7, sum);  // six digits, NUL, and the space already there
  put_tar(h, tar_block);
}

// The file's data: exactly the size it was listed with. Bytes it gained
// since are left out; bytes it lost are made up by zeros, so that the
// archive stays whole.
void put_file_data(const Entry& e) {
  static uint8_t buffer[1 << 18];
  open_input(e.source);
  uint64_t left = e.size;
  while (left > 0) {
    size_t n = read_input(buffer, size_t(std::min<uint64_t>(left, sizeof buffer)));
    if (n == 0) break;
    put_tar(buffer, n);
    left -= n;
  }
  bool grew = left == 0 && read_input(buffer, 1) != 0;
  close_input();
  if (left > 0) {
    warn(changed_files, quoted(e.listed) + " shrank while it was packed: its last " + std::to_string(left) + " of " +
         std::to_string(e.size) + " bytes are stored as zero bytes");
    std::memset(buffer, 0, sizeof buffer);
    for (; left > 0; left -= std::min<uint64_t>(left, sizeof buffer))
      put_tar(buffer, size_t(std::min<uint64_t>(left, sizeof buffer)));
  }
  if (grew)
    warn(changed_files, quoted(e.listed) + " grew while it was packed: only its first " + std::to_string(e.size) +
         " bytes are stored");
  pad_tar();
}

// The installer's settings, as the records of a pax global header that
// goes before the entries ("" for none), and the header's time.
std::string settings_records;
int64_t settings_mtime = 0;

// One pax record "LEN key=value\n", LEN counting its own digits.
std::string pax_record(const std::string& key, const std::string& value) {
  std::string body = " " + key + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) length++;
  return std::to_string(length) + body;
}

void put_settings() {
  if (settings_records.empty()) return;
  Entry e;
  e.name = "pax_global_header";
  e.size = settings_records.size();
  e.mtime = settings_mtime;
  put_header(e, 'g');
  put_tar((const uint8_t*)settings_records.data(), settings_records.size());
  pad_tar();
}

// The size of the tar stream that the entries make.
uint64_t tar_size_of(const std::vector<Entry>& entries) {
  uint64_t size = 2 * tar_block;  // the end of the archive
  if (!settings_records.empty()) size += tar_block + (settings_records.size() + tar_block - 1) / tar_block * tar_block;
  for (const Entry& e : entries) size += tar_block + (e.size + tar_block - 1) / tar_block * tar_block;
  return size;
}

// The whole tar stream, compressed, through emit. Returns the compressed size.
uint64_t put_compressed_tar(const std::vector<Entry>& entries) {
  uint64_t compressed = 0;
  DeflateStream deflate([&compressed](const uint8_t* data, size_t size) {
    compressed += size;
    emit(data, size);
  });
  tar_stream = TarStream();
  tar_stream.deflate = &deflate;
  crc32_reset();
  put_settings();
  for (const Entry& e : entries) {
    put_header(e);
    if (!e.directory) put_file_data(e);
  }
  static const uint8_t end_blocks[2 * tar_block] = {0};
  put_tar(end_blocks, sizeof end_blocks);
  deflate.finish();
  tar_stream.deflate = nullptr;
  return compressed;
}

// ---- Containers -----------------------------------------------------------

void put_gzip(const std::vector<Entry>& entries, const std::string& name, int64_t mtime) {
  Bytes g = {0x1F, 0x8B, 8, 0x08};  // deflate, a name follows
  put32(g, uint32_t(std::min(std::max(mtime, int64_t(0)), int64_t(0xFFFFFFFF))));
  g.push_back(2);  // extra flags: slowest compression
  g.push_back(3);  // made on Unix
  g.insert(g.end(), name.begin(), name.end());
  g.push_back(0);
  emit(g);
  put_compressed_tar(entries);
  Bytes trailer;
  put32(trailer, tar_stream.crc);
  put32(trailer, uint32_t(tar_stream.size));
  emit(trailer);
}

// DOS time and date words of a Unix time, taken as UTC so that the output
// does not depend on the zone of the machine that packs.
void dos_time(int64_t t, uint16_t& time_word, uint16_t& date_word) {
  if (t < 315532800) {  // before 1980: the first DOS date
    time_word = 0;
    date_word = (1 << 5) | 1;
    return;
  }
  if (t >= 4354819200) {  // 2108 and later: the last one
    time_word = (23 << 11) | (59 << 5) | 29;
    date_word = (127 << 9) | (12 << 5) | 31;
    return;
  }
  // The civil date of a day count (days from 1 March 2000, in 400-year eras),
  // computed here rather than by the C library, which differs by system.
  int64_t days = t / 86400, seconds = t % 86400;
  int64_t z = days - 11017;  // 1970-01-01 is day -11017 from 2000-03-01
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t day_of_era = z - era * 146097;
  int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 is March
  int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  int64_t year = 2000 + year_of_era + era * 400 + (month <= 2);
  time_word = uint16_t((seconds / 3600) << 11 | (seconds / 60 % 60) << 5 | (seconds % 60) / 2);
  date_word = uint16_t((year - 1980) << 9 | month << 5 | day);
}

// One zip entry, its central directory and end record. The sizes and the
// CRC-32 go into the local header, written over their placeholders once
// known; into an output that cannot be written over (a pipe), into a data
// descriptor after the data instead. The offsets count from the start of
// the output, so the SFX is itself a valid zip file.
void put_zip(const std::vector<Entry>& entries, const std::string& name, int64_t mtime) {
  if (tar_size_of(entries) > 0xFFFFFFFFu)
    throw Failure("the archive is too big for a zip entry (4 GiB); pack it without --zip");
  uint64_t offset = output_size;
  uint16_t tw, dw;
  dos_time(mtime, tw, dw);
  // Version 2.0 needed, its high byte 0 as zip tools write it; the DOS
  // program shows that byte as the platform: "MS-DOS". Flag 2: slowest
  // compression; flag 0x800: the name is UTF-8 (set when it is not ASCII).
  // Flag 8: a data descriptor follows the data.
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x80; });
  bool descriptor = !output_rewritable();
  uint32_t crc = 0, compressed = 0, size = 0;
  auto common = [&](Bytes& b) {
    put16(b, 20);
    put16(b, (ascii ? 0x0002 : 0x0802) | (descriptor ? 0x0008 : 0));
    put16(b, 8);
    put16(b, tw);
    put16(b, dw);
    put32(b, crc);
    put32(b, compressed);
    put32(b, size);
    put16(b, uint32_t(name.size()));
    put16(b, 0);  // no extra field
  };
  Bytes local;
  put32(local, 0x04034B50);
  common(local);
  local.insert(local.end(), name.begin(), name.end());
  emit(local);
  uint64_t data_size = put_compressed_tar(entries);
  if (descriptor) {
    Bytes d;
    put32(d, 0x08074B50);
    put32(d, tar_stream.crc);
    put32(d, uint32_t(data_size));
    put32(d, uint32_t(tar_stream.size));
    emit(d);
  }
  uint64_t central = output_size;
  if (central + 46 + name.size() + 22 > 0xFFFFFFFFu)
    throw Failure("the archive is too big for a zip entry (4 GiB); pack it without --zip");
  crc = tar_stream.crc;
  compressed = uint32_t(data_size);
  size = uint32_t(tar_stream.size);
  Bytes z;
  put32(z, 0x02014B50);
  put16(z, 20);  // made by: version 2.0, MS-DOS attributes
  common(z);
  put16(z, 0);  // comment length
  put16(z, 0);  // disk
  put16(z, 0);  // internal attributes
  put32(z, 0);  // external attributes
  put32(z, uint32_t(offset));
  z.insert(z.end(), name.begin(), name.end());
  uint64_t central_size = z.size();
  put32(z, 0x06054B50);
  put16(z, 0);
  put16(z, 0);
  put16(z, 1);
  put16(z, 1);
  put32(z, uint32_t(central_size));
  put32(z, uint32_t(central));
  put16(z, 0);  // comment length
  emit(z);
  flush_output();
  if (descriptor) return;
  Bytes fields;
  put32(fields, crc);
  put32(fields, compressed);
  put32(fields, size);
  rewrite_output(offset + 14, fields.data(), fields.size());
}

// ---- The stub and the output ---------------------------------------------------

// The DOS program beside volpar-pack, or else in ../share/volpar/ from
// there, as installed.
std::string default_stub() {
  std::string self = own_directory();
  std::string beside = join_path(self, "volpar.exe");
  std::string installed =
      join_path(join_path(join_path(directory_of(self), "share"), "volpar"), "volpar.exe");
  if (path_exists(beside)) return beside;
  if (path_exists(installed)) return installed;
  throw Failure("cannot find the DOS program: neither " + beside + " nor " + installed +
                " exists (name one with --stub FILE)");
}

// The DOS program's image: as many bytes of the stub as its MZ header says,
// which is where the DOS program looks for the payload.
Bytes read_stub(const std::string& path) {
  Bytes stub(28);
  size_t got = 0;
  uint64_t file_size = 0;
  try {
    file_size = inspect(path).size;
    open_input(path);
    while (got < stub.size()) {
      size_t n = read_input(stub.data() + got, stub.size() - got);
      if (n == 0) break;
      got += n;
    }
  } catch (const Failure& f) {
    close_input();
    throw Failure(std::string(f.what()) + " (the DOS program; name another with --stub FILE)");
  }
  if (got < 28 || stub[0] != 'M' || stub[1] != 'Z') {
    close_input();
    throw Failure(path + " is not a DOS program (no MZ header)");
  }
  uint32_t last = stub[2] | stub[3] << 8, pages = stub[4] | stub[5] << 8;
  uint64_t size = last >= mz_page_bytes || pages == 0 ? 0 : mz_file_size(last, pages);
  if (size >= 28) {
    stub.resize(size_t(size));
    while (got < stub.size()) {
      size_t n = read_input(stub.data() + got, stub.size() - got);
      if (n == 0) break;
      got += n;
    }
  }
  close_input();
  if (size < 28) throw Failure(path + " has a damaged MZ header");
  if (got < size) throw Failure(path + " is shorter than its MZ header says");
  if (file_size > size)
    warn(long_stubs, path + " holds " + std::to_string(file_size - size) +
         " bytes after its image (an archive already?); they are left out");
  return stub;
}

struct Options {
  bool zip = false;
  bool keep_names = false;  // no DOS names with numeric tails in place of clashing ones
  bool quiet = false;       // warnings counted by kind
  std::optional<std::string> name;  // the archive's name, in place of the folder's
  std::string stub, folder, out;
  std::string check_option, sfx;  // --list or --test, and the SFX it reads
  std::vector<std::string> excludes;
  std::optional<int64_t> mtime;
  std::optional<std::string> run, dest, message_file;
};

// A count of seconds since 1970: decimal digits only.
bool parse_seconds(const std::string& text, int64_t& seconds) {
  if (text.empty() || text.size() > 18) return false;
  seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    seconds = seconds * 10 + (c - '0');
  }
  return true;
}

int usage_error(const std::string& text) {
  std::fprintf(stderr, "volpar-pack: error - %s\n%s", text.c_str(), usage_text);
  return 1;
}

// 0: run; 1: usage error (reported); 2: help or version shown.
int parse_options(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  bool options_end = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // "--name VALUE" or "--name=VALUE"
    std::string value;
    auto takes = [&](const char* option) {
      size_t n = std::strlen(option);
      if (a == option && i + 1 < argc) {
        value = argv[++i];
        return true;
      }
      if (a.compare(0, n, option) == 0 && a.size() > n + 1 && a[n] == '=') {
        value = a.substr(n + 1);
        return true;
      }
      return false;
    };
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(usage_text, stdout);
      std::fputs(help_text, stdout);
      return 2;
    } else if (a == "--version") {
      std::fputs("volpar-pack " VOLPAR_VERSION "\n", stdout);
      return 2;
    } else if (a == "--zip") {
      o.zip = true;
    } else if (a == "--keep-names") {
      o.keep_names = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (takes("--name")) {
      if (value.empty() || value.size() > 259)
        return usage_error("--name takes a name of 1 to 259 bytes (what the DOS program shows)");
      o.name = value;
    } else if (takes("--list") || takes("--test")) {
      if (!o.check_option.empty()) return usage_error("only one of --list and --test, once");
      o.check_option = a.substr(0, 6);
      o.sfx = value;
    } else if (takes("--stub")) {
      o.stub = value;
    } else if (takes("--exclude")) {
      o.excludes.push_back(value);
    } else if (takes("--run")) {
      o.run = value;
    } else if (takes("--dest")) {
      o.dest = value;
    } else if (takes("--message")) {
      o.message_file = value;
    } else if (takes("--mtime")) {
      int64_t t;
      if (!parse_seconds(value, t)) return usage_error("--mtime takes a number of seconds since 1970, not " + value);
      o.mtime = t;
    } else {
      return usage_error("unknown option " + a);
    }
  }
  if (!o.check_option.empty()) {
    if (!positional.empty() || o.zip || !o.stub.empty() || !o.excludes.empty() || o.mtime || o.keep_names ||
        o.name || o.run || o.dest || o.message_file)
      return usage_error(o.check_option + " takes the SFX alone");
    return 0;
  }
  if (positional.size() != 2) return usage_error("expected a FOLDER and an OUT.EXE");
  // A command line and a path: one line of text that the DOS program keeps.
  auto one_line = [](const std::string& text) {
    return !text.empty() && text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
  };
  if (o.run && (!one_line(*o.run) || o.run->size() > 120))
    return usage_error("--run takes a command line of 1 to 120 bytes on one line");
  if (o.dest && (!one_line(*o.dest) || o.dest->size() > 64))
    return usage_error("--dest takes a DOS path of 1 to 64 bytes on one line");
  o.folder = positional[0];
  o.out = positional[1];
  if (!o.mtime) {
    // An empty SOURCE_DATE_EPOCH counts as none.
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    int64_t t;
    if (epoch && *epoch && !parse_seconds(epoch, t))
      return usage_error(std::string("SOURCE_DATE_EPOCH is not a number of seconds since 1970: ") + epoch);
    if (epoch && *epoch) o.mtime = t;
  }
  return 0;
}

// The tar's name in the container: the folder's name, cut to at most 250
// bytes between two UTF-8 characters, and ".tar".
std::string archive_name(const std::string& folder) {
  std::string leaf = leaf_of(folder);
  if (leaf.empty()) leaf = "archive";
  size_t end = std::min<size_t>(leaf.size(), 250);
  while (end > 0 && end < leaf.size() && (uint8_t(leaf[end]) & 0xC0) == 0x80) end--;
  return leaf.substr(0, end) + ".tar";
}

// The records of the installer's settings, in the order the DOS program's
// /L shows them: the folder, the command, then the message.
std::string settings_of(const Options& o) {
  std::string records;
  if (o.dest) records += pax_record("VOLPAR.dest", *o.dest);
  if (o.run) records += pax_record("VOLPAR.run", *o.run);
  if (o.message_file) {
    std::string text;
    uint8_t buffer[4097];
    open_input(*o.message_file);
    for (size_t n; text.size() <= 4096 && (n = read_input(buffer, sizeof buffer)) > 0;)
      text.append((const char*)buffer, n);
    close_input();
    if (text.size() > 4096)
      throw Failure("the message " + *o.message_file + " is longer than 4096 bytes");
    if (text.find('\0') != std::string::npos)
      throw Failure("the message " + *o.message_file + " holds a NUL byte: it is not a text");
    records += pax_record("VOLPAR.message", text);
  }
  return records;
}

int run(const Options& o) {
  Bytes stub = read_stub(o.stub.empty() ? default_stub() : o.stub);

  if (!path_exists(o.folder)) throw Failure(system_error_text("cannot read the folder " + o.folder));
  FileInfo st = inspect(o.folder);
  if (st.kind == Kind::link_to_other) st = inspect(absolute(o.folder));
  if (st.kind != Kind::directory) throw Failure(o.folder + " is not a folder");
  std::string folder = absolute(o.folder);
  int64_t folder_mtime = st.mtime;

  Scan scan;
  scan.root = resolved_path(folder);
  if (o.out != "-") {
    // The output is not packed into itself, through a link or not.
    scan.skip_paths.push_back(join_path(absolute(directory_of(o.out)), leaf_of(o.out)));
    if (path_exists(o.out)) {
      scan.skip_paths.push_back(resolved_path(o.out));
      if (inspect(scan.skip_paths.back()).kind == Kind::directory)
        throw Failure(o.out + " is a folder: name the file to write");
    }
  }
  scan.excludes = o.excludes;
  scan.latest_time = o.mtime;
  scan_directory(scan, folder, "");
  assign_dos_names(scan.entries, o.keep_names);

  // The archive's date: the --mtime time, or else its newest entry (the
  // folder's own for an empty one).
  int64_t newest = scan.entries.empty() ? folder_mtime : INT64_MIN;
  for (const Entry& e : scan.entries) newest = std::max(newest, e.mtime);
  int64_t date = o.mtime ? *o.mtime : newest;
  std::string name = o.name ? *o.name : archive_name(folder);
  settings_records = settings_of(o);
  settings_mtime = date;

  begin_output(o.out);
  try {
    output_size = 0;
    emit(stub);
    if (o.zip) put_zip(scan.entries, name, date);
    else put_gzip(scan.entries, name, date);
    flush_output();
    end_output();
  } catch (...) {
    close_input();
    cancel_output();
    throw;
  }
  if (o.quiet) return 0;
  // Standard output may be the output itself.
  std::fprintf(o.out == "-" ? stderr : stdout,
              "%s: %zu entries, %llu bytes of tar in %llu bytes of %s, %llu bytes in all\n", o.out.c_str(),
              scan.entries.size(), (unsigned long long)tar_stream.size,
              (unsigned long long)(output_size - stub.size()), o.zip ? "zip" : "gzip",
              (unsigned long long)output_size);
  return 0;
}

// --list or --test: the DOS program's /L or /T over the SFX, through its
// own code. 0 intact, 1 otherwise.
int check(const Options& o) {
  if (inspect(o.sfx).kind != Kind::file) throw Failure(o.sfx + " is not a file");
  open_input(o.sfx);  // a file that cannot be read is reported as such
  close_input();
  std::fflush(stdout);
  int code = run_extractor(o.sfx.c_str(), o.check_option == "--list" ? "/L" : "/T");
  return code == 0 ? 0 : 1;
}

}  // namespace

int pack_main(int argc, char** argv) {
  Options o;
  int r = parse_options(argc, argv, o);
  if (r) return r == 2 ? 0 : 1;
  warning_counts.quiet = o.quiet;
  try {
    int code = o.check_option.empty() ? run(o) : check(o);
    show_warning_counts();
    return code;
  } catch (const Failure& f) {
    show_warning_counts();
    std::fprintf(stderr, "volpar-pack: error - %s\n", f.what());
  } catch (const std::bad_alloc&) {
    show_warning_counts();
    std::fprintf(stderr, "volpar-pack: error - out of memory\n");
  }
  return 1;
}

#ifndef _WIN32
int main(int argc, char** argv) { return pack_main(argc, argv); }
#endif
