// volpar-pack: packs a folder into a self-extracting DOS program.
//
// The output is the DOS program's image (exactly as much of the stub file as
// its MZ header describes) followed by either a gzip member or a zip file of
// one entry, whose data is a ustar archive of the folder's contents. The tar
// stream is built in memory and compressed in one piece by the packer's own
// deflate compressor (deflate.cpp), which gives the same bytes on every
// system and is tighter than gzip -9.
//
// Everything that goes into the output is derived from the input alone
// (names, sizes, modes reduced to 0644/0755, modification times), so the
// same folder always gives the same bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "deflate.h"
#include "driver/crc32.h"
#include "host.h"
#include "tar/tar.h"

namespace {

const char usage_text[] =
    "usage: volpar-pack [--zip] [--stub FILE] FOLDER OUT.EXE\n";

const char help_text[] =
    "Packs the contents of FOLDER into OUT.EXE, a DOS program that unpacks\n"
    "them under the current directory when it is run.\n"
    "\n"
    "  --zip        carry the archive in a zip entry instead of a gzip member\n"
    "  --stub FILE  the DOS program to put in front\n"
    "  --help       show this text\n"
    "\n"
    "Without --stub, the DOS program is volpar.exe beside volpar-pack, or else\n"
    "share/volpar/volpar.exe in the folder above it (where an installed\n"
    "volpar-pack, PREFIX/bin/volpar-pack, finds PREFIX/share/volpar/volpar.exe).\n"
    "\n"
    "The archive is a tar of FOLDER's contents (not of FOLDER itself), in a\n"
    "fixed order: each folder's names sorted bytewise, a directory before its\n"
    "contents. Modification times are kept; owners are not, and modes become\n"
    "0644, 0755 for executables and directories. A symbolic link to a file is\n"
    "stored as that file's contents. The same input gives the same output.\n"
    "\n"
    "Warnings, printed before anything is written, about what the DOS program\n"
    "would not restore as expected:\n"
    "  - an entry whose name in the archive is longer than 100 bytes is left\n"
    "    out (the DOS program reads only the 100-byte name field), and with a\n"
    "    directory everything in it;\n"
    "  - names that the DOS name mapping (8.3, case-insensitive) turns into\n"
    "    the same DOS path: on DOS the later file meets the overwrite prompt,\n"
    "    directories merge;\n"
    "  - names that map to no DOS name at all (such as \"...\");\n"
    "  - symbolic links to directories, dangling links, and special files,\n"
    "    which are left out; files of 4 GiB or more, which are left out.\n"
    "\n"
    "Exit status: 0 when OUT.EXE was written (warnings or not), 1 on a usage\n"
    "or I/O error, in which case OUT.EXE is left as it was.\n";

const uint32_t tar_block = 512;
const size_t tar_name_size = 100;

void warn(const std::string& text) {
  std::fprintf(stderr, "volpar-pack: warning - %s\n", text.c_str());
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// ---- The folder -----------------------------------------------------------

struct Entry {
  std::string name;    // name in the archive, "/"-separated, "/" after a directory
  std::string source;  // path to read the data from
  bool directory = false;
  uint32_t mode = 0;
  int64_t mtime = 0;
};

std::vector<std::string> sorted_directory(const std::string& path) {
  std::vector<std::string> names = list_directory(path);
  std::sort(names.begin(), names.end());  // char_traits compares bytes unsigned
  return names;
}

struct Scan {
  std::vector<Entry> entries;
  std::string skip_path;  // the output file, when it lies inside the folder
};

void scan_directory(Scan& scan, const std::string& path, const std::string& prefix) {
  for (const std::string& leaf : sorted_directory(path)) {
    std::string source = join_path(path, leaf);
    std::string name = prefix + leaf;
    if (same_path(source, scan.skip_path)) continue;
    FileInfo st = inspect(source);
    if (st.kind == Kind::link_to_nothing) {
      warn("leaving out " + quoted(name) + ": a symbolic link to nothing");
      continue;
    }
    if (st.kind == Kind::link_to_other) {
      warn("leaving out " + quoted(name) + ": a symbolic link to something other than a file");
      continue;
    }
    bool directory = st.kind == Kind::directory;
    if (!directory && st.kind != Kind::file) {
      warn("leaving out " + quoted(name) + ": neither a file nor a directory");
      continue;
    }
    if (name.size() > tar_name_size) {
      warn("leaving out " + quoted(name) + (directory ? " and everything in it" : "") +
           ": its name is " + std::to_string(name.size()) +
           " bytes long, and the DOS program reads at most 100");
      continue;
    }
    if (!directory && st.size > 0xFFFFFFFFu) {
      warn("leaving out " + quoted(name) + ": 4 GiB or more, too big for the DOS program");
      continue;
    }
    Entry e;
    e.name = name;
    e.source = source;
    e.directory = directory;
    e.mode = directory || st.executable ? 0755 : 0644;
    e.mtime = st.mtime;
    // A directory's name ends in "/" where the name field has room for it;
    // the type flag alone marks it otherwise.
    if (directory && name.size() < tar_name_size) e.name += "/";
    scan.entries.push_back(e);
    if (directory) scan_directory(scan, source, name + "/");
  }
}

// ---- What the DOS program would make of the names ----------------------------

// The DOS path of an archive name, through the DOS program's own mapping.
std::string dos_path(const std::string& name) {
  char path[out_path_size] = {0};
  map_tar_name(name.c_str(), path);
  path[out_path_size - 1] = 0;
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
      char c = path[i];
      part += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
  }
  return out;
}

void check_dos_names(const std::vector<Entry>& entries) {
  std::map<std::string, std::vector<size_t>> by_identity;
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry& e = entries[i];
    std::string path = dos_path(e.name);
    std::string id = dos_identity(path);
    if (id.empty()) {
      warn(quoted(e.name) + " maps to the DOS path " + quoted(path) +
           (e.directory ? ", the current folder: its contents go there"
                        : ", which names no file: it would not be restored"));
      continue;
    }
    by_identity[id].push_back(i);
  }
  // In archive order of the first name of each group.
  std::vector<std::vector<size_t>> groups;
  for (auto& g : by_identity)
    if (g.second.size() > 1) groups.push_back(g.second);
  std::sort(groups.begin(), groups.end());
  for (const auto& g : groups) {
    std::string shown = dos_path(entries[g[0]].name);
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    std::string text = std::to_string(g.size()) + " names map to the same DOS path " + quoted(shown) + ":";
    for (size_t i : g) text += "\n  " + entries[i].name;
    warn(text);
  }
}

// ---- The tar stream -----------------------------------------------------------

void put_octal(uint8_t* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL
  for (size_t i = width - 1; i-- > 0; value >>= 3) field[i] = uint8_t('0' + (value & 7));
  field[width - 1] = 0;
}

Bytes read_entry(const std::string& path) {
  Bytes data = read_file(path);
  if (data.size() > 0xFFFFFFFFu) throw Failure(path + " grew to 4 GiB or more while being read");
  return data;
}

void append_header(Bytes& tar, const Entry& e, uint64_t size) {
  uint8_t h[tar_block] = {0};
  std::memcpy(h, e.name.data(), e.name.size());  // at most 100 bytes
  put_octal(h + 100, 8, e.mode);
  put_octal(h + 108, 8, 0);  // uid
  put_octal(h + 116, 8, 0);  // gid
  put_octal(h + 124, 12, size);
  const int64_t max_time = 077777777777;
  put_octal(h + 136, 12, uint64_t(std::min(std::max(e.mtime, int64_t(0)), max_time)));
  h[156] = e.directory ? '5' : '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  put_octal(h + 329, 8, 0);  // devmajor
  put_octal(h + 337, 8, 0);  // devminor
  std::memset(h + 148, ' ', 8);
  uint32_t sum = 0;
  for (uint8_t b : h) sum += b;
  put_octal(h + 148, 7, sum);  // six digits, NUL, and the space already there
  tar.insert(tar.end(), h, h + tar_block);
}

Bytes build_tar(const std::vector<Entry>& entries) {
  Bytes tar;
  for (const Entry& e : entries) {
    if (e.directory) {
      append_header(tar, e, 0);
      continue;
    }
    Bytes data = read_entry(e.source);
    append_header(tar, e, data.size());
    tar.insert(tar.end(), data.begin(), data.end());
    tar.resize((tar.size() + tar_block - 1) / tar_block * tar_block, 0);
  }
  tar.resize(tar.size() + 2 * tar_block, 0);  // the end of the archive
  return tar;
}

// ---- Containers -----------------------------------------------------------

uint32_t crc_of(const Bytes& data) {
  crc32_update(nullptr, 0);
  uint32_t crc = 0;
  for (size_t i = 0; i < data.size(); i += 1u << 30)
    crc = crc32_update(data.data() + i, uint32_t(std::min<size_t>(data.size() - i, 1u << 30)));
  return crc;
}

void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

Bytes make_gzip(const Bytes& tar, const std::string& name, int64_t mtime) {
  Bytes g = {0x1F, 0x8B, 8, 0x08};  // deflate, a name follows
  put32(g, uint32_t(std::min(std::max(mtime, int64_t(0)), int64_t(0xFFFFFFFF))));
  g.push_back(2);  // extra flags: slowest compression
  g.push_back(3);  // made on Unix
  g.insert(g.end(), name.begin(), name.end());
  g.push_back(0);
  Bytes data = deflate_compress(tar);
  g.insert(g.end(), data.begin(), data.end());
  put32(g, crc_of(tar));
  put32(g, uint32_t(tar.size()));
  return g;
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

// One zip entry without a data descriptor (sizes and CRC-32 in the local
// header), its central directory and end record. offset is where the zip
// starts in the output: the offsets count from the start of the output file,
// so the SFX is itself a valid zip file.
Bytes make_zip(const Bytes& tar, const std::string& name, int64_t mtime, uint64_t offset) {
  Bytes data = deflate_compress(tar);
  uint64_t end = offset + 30 + name.size() + data.size() + 46 + name.size() + 22;
  if (tar.size() > 0xFFFFFFFFu || end > 0xFFFFFFFFu)
    throw Failure("the archive is too big for a zip entry (4 GiB); pack it without --zip");
  uint16_t tw, dw;
  dos_time(mtime, tw, dw);
  uint32_t crc = crc_of(tar);
  // Version 2.0 needed, its high byte 0 as zip tools write it; the DOS
  // program shows that byte as the platform: "MS-DOS". Flag 2: slowest
  // compression.
  auto common = [&](Bytes& b) {
    put16(b, 20);
    put16(b, 0x0002);
    put16(b, 8);
    put16(b, tw);
    put16(b, dw);
    put32(b, crc);
    put32(b, uint32_t(data.size()));
    put32(b, uint32_t(tar.size()));
    put16(b, uint32_t(name.size()));
    put16(b, 0);  // no extra field
  };
  Bytes z;
  put32(z, 0x04034B50);
  common(z);
  z.insert(z.end(), name.begin(), name.end());
  z.insert(z.end(), data.begin(), data.end());
  uint64_t central = offset + z.size();
  put32(z, 0x02014B50);
  put16(z, 20);  // made by: version 2.0, MS-DOS attributes
  common(z);
  put16(z, 0);  // comment length
  put16(z, 0);  // disk
  put16(z, 0);  // internal attributes
  put32(z, 0);  // external attributes
  put32(z, uint32_t(offset));
  z.insert(z.end(), name.begin(), name.end());
  uint64_t central_size = offset + z.size() - central;
  put32(z, 0x06054B50);
  put16(z, 0);
  put16(z, 0);
  put16(z, 1);
  put16(z, 1);
  put32(z, uint32_t(central_size));
  put32(z, uint32_t(central));
  put16(z, 0);  // comment length
  return z;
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
  Bytes stub;
  try {
    stub = read_file(path);
  } catch (const Failure& f) {
    throw Failure(std::string(f.what()) + " (the DOS program; name another with --stub FILE)");
  }
  if (stub.size() < 28 || stub[0] != 'M' || stub[1] != 'Z')
    throw Failure(path + " is not a DOS program (no MZ header)");
  uint32_t last = stub[2] | stub[3] << 8, pages = stub[4] | stub[5] << 8;
  if (last >= 512 || pages == 0) throw Failure(path + " has a damaged MZ header");
  uint64_t size = last ? (pages - 1) * 512ull + last : pages * 512ull;
  if (size > stub.size()) throw Failure(path + " is shorter than its MZ header says");
  if (size < stub.size()) {
    warn(path + " holds " + std::to_string(stub.size() - size) +
         " bytes after its image (an archive already?); they are left out");
    stub.resize(size);
  }
  return stub;
}

struct Options {
  bool zip = false;
  std::string stub, folder, out;
};

// 0: run; 1: usage error (reported); 2: help shown.
int parse_options(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  bool options_end = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(usage_text, stdout);
      std::fputs(help_text, stdout);
      return 2;
    } else if (a == "--zip") {
      o.zip = true;
    } else if (a == "--stub" && i + 1 < argc) {
      o.stub = argv[++i];
    } else if (a.compare(0, 7, "--stub=") == 0 && a.size() > 7) {
      o.stub = a.substr(7);
    } else {
      std::fprintf(stderr, "volpar-pack: error - unknown option %s\n%s", a.c_str(), usage_text);
      return 1;
    }
  }
  if (positional.size() != 2) {
    std::fprintf(stderr, "volpar-pack: error - expected a FOLDER and an OUT.EXE\n%s", usage_text);
    return 1;
  }
  o.folder = positional[0];
  o.out = positional[1];
  return 0;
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
  scan.skip_path = join_path(absolute(directory_of(o.out)), leaf_of(o.out));
  scan_directory(scan, folder, "");
  check_dos_names(scan.entries);

  // The archive's date: its newest entry (the folder's own for an empty one).
  int64_t newest = scan.entries.empty() ? folder_mtime : INT64_MIN;
  for (const Entry& e : scan.entries) newest = std::max(newest, e.mtime);
  std::string leaf = leaf_of(folder);
  if (leaf.empty()) leaf = "archive";
  std::string name = leaf.substr(0, 250) + ".tar";

  Bytes tar = build_tar(scan.entries);
  Bytes payload = o.zip ? make_zip(tar, name, newest, stub.size()) : make_gzip(tar, name, newest);
  write_output(o.out, stub, payload);
  std::printf("%s: %zu entries, %zu bytes of tar in %zu bytes of %s, %zu bytes in all\n", o.out.c_str(),
              scan.entries.size(), tar.size(), payload.size(), o.zip ? "zip" : "gzip",
              stub.size() + payload.size());
  return 0;
}

}  // namespace

int pack_main(int argc, char** argv) {
  Options o;
  int r = parse_options(argc, argv, o);
  if (r) return r == 2 ? 0 : 1;
  try {
    return run(o);
  } catch (const Failure& f) {
    std::fprintf(stderr, "volpar-pack: error - %s\n", f.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "volpar-pack: error - out of memory\n");
  }
  return 1;
}

#ifndef _WIN32
int main(int argc, char** argv) { return pack_main(argc, argv); }
#endif
