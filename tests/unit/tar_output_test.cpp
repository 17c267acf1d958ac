// Directories and output files through the tar reader, with the overwrite
// dialogue: each case is an exact transcript of standard output (the keys
// echo as they are read) and the files it leaves.
#include <functional>

#include "tar_support.h"

namespace {

using namespace tar_support;

using TarOutput = TarTest;

const char prompt[] = " [YNASRQ] Y\b";
const char help[] = "\nYes, No, Always, Skip, Rename or Quit\a";
const char aborted[] = "\nvolpar: error - aborted, file may be corrupt.\nvolpar: found ";

std::string exists_line(const std::string& path) {
  return "\nvolpar: file " + path + " exists - overwrite";
}

struct Dialogue {
  const char* title;
  std::vector<Entry> entries;
  std::function<void()> prepare;
  std::string keys;
  std::string out;
  std::vector<std::pair<std::string, std::string>> files;  // path, bytes
  int exit_code = -1;
  int errors = 0;
};

void make_old(const std::string& path) { write_file_text(path, "old " + path); }

// Names that drivers installed, as DOS takes them: in any directory, with
// any extension.
int installed_device(const char* path) {
  std::string base = std::filesystem::path(path).stem().string();
  for (char& c : base) c = (char)toupper((unsigned char)c);
  return base == "EMMXXXX0" || base == "MSCD001";
}

TEST_F(TarOutput, Dialogues) {
  const std::string f = " Extracting f.txt ";
  const std::string g = " Extracting g.txt ";
  const std::vector<Entry> fg = {{"f.txt", "new f"}, {"g.txt", "new g"}};
  auto old_fg = [] {
    make_old("f.txt");
    make_old("g.txt");
  };
  const Dialogue cases[] = {
      {"new file, the same name and another",
       {{"plain.txt", "p"}, {"longfilename.txt", "l"}},
       nullptr,
       "",
       " Extracting plain.txt OK   \n Extracting longfilename.txt to longfile.txt OK   \n",
       {{"plain.txt", "p"}, {"longfile.txt", "l"}}},
      {"missing directories a and a/b",
       {{"a/b/c.txt", "c"}},
       nullptr,
       "",
       " Extracting a/b/c.txt - missing directory!\n Auto-creating directories for a/b/c.txt\n"
       " Creating directory: a OK\n Creating directory: a/b OK\n"
       " Directories created, extracting a/b/c.txt OK   \n",
       {{"a/b/c.txt", "c"}}},
      {"missing directories below the folder's own \"./\": nothing said of \".\"",
       {{"./a/c.txt", "c"}},
       nullptr,
       "",
       " Extracting ./a/c.txt - missing directory!\n Auto-creating directories for ./a/c.txt\n"
       " Creating directory: ./a OK\n Directories created, extracting ./a/c.txt OK   \n",
       {{"a/c.txt", "c"}}},
      {"parent directories partly there",
       {{"a/b/c.txt", "c"}},
       [] { mkdir("a", 0777); },
       "",
       " Extracting a/b/c.txt - missing directory!\n Auto-creating directories for a/b/c.txt\n"
       " Creating directory: a \nvolpar: warning - duplicate directory name\nOK\n"
       " Creating directory: a/b OK\n Directories created, extracting a/b/c.txt OK   \n",
       {{"a/b/c.txt", "c"}}},
      {"Y, then the next file is asked about again",
       fg,
       old_fg,
       "yN",
       f + exists_line("f.txt") + prompt + "y\n Overwritig f.txt OK   \n" + g + exists_line("g.txt") +
           prompt + "N\n Skipping g.txt OK   \n",
       {{"f.txt", "new f"}, {"g.txt", "old g.txt"}}},
      {"Always remembered",
       fg,
       old_fg,
       "a",
       f + exists_line("f.txt") + prompt + "a\n Overwritig f.txt OK   \n" + g + exists_line("g.txt") +
           "\n Overwritig g.txt OK   \n",
       {{"f.txt", "new f"}, {"g.txt", "new g"}}},
      {"Skip remembered",
       fg,
       old_fg,
       "S",
       f + exists_line("f.txt") + prompt + "S\n Skipping f.txt OK   \n" + g + exists_line("g.txt") +
           " skipped\n Skipping g.txt OK   \n",
       {{"f.txt", "old f.txt"}, {"g.txt", "old g.txt"}}},
      {"Enter and Esc hold for one file each",
       {{"f.txt", "new f"}, {"g.txt", "new g"}, {"h.txt", "new h"}},
       [] {
         make_old("f.txt");
         make_old("g.txt");
         make_old("h.txt");
       },
       // The first LF ends Esc's line; the second is Enter for h.txt.
       "\r\x1b\n\n",
       f + exists_line("f.txt") + prompt + "\r\n Overwritig f.txt OK   \n" + g + exists_line("g.txt") +
           prompt + "\x1b\n Skipping g.txt OK   \n Extracting h.txt " + exists_line("h.txt") + prompt +
           "\n\n Overwritig h.txt OK   \n",
       {{"f.txt", "new f"}, {"g.txt", "old g.txt"}, {"h.txt", "new h"}}},
      {"an unknown key gives the help line and the prompt again",
       {{"f.txt", "new f"}},
       [] { make_old("f.txt"); },
       "x y",
       f + exists_line("f.txt") + prompt + "x" + help + prompt + " " + help + prompt +
           "y\n Overwritig f.txt OK   \n",
       {{"f.txt", "new f"}}},
      {"Rename to a name that exists too, then to a new one",
       {{"f.txt", "new f"}},
       old_fg,
       "rg.txt\nRh.txt\n",
       f + exists_line("f.txt") + prompt + "r\nEnter new name:g.txt\n" + f + "to g.txt " +
           exists_line("g.txt") + prompt + "R\nEnter new name:h.txt\n" + f + "to h.txt OK   \n",
       {{"f.txt", "old f.txt"}, {"g.txt", "old g.txt"}, {"h.txt", "new f"}}},
      {"Rename lines ended by CR, CR LF and LF, each followed by a key",
       {{"f.txt", "new f"}, {"k.txt", "new k"}},
       [] {
         for (const char* name : {"f.txt", "g.txt", "h.txt", "k.txt"}) make_old(name);
       },
       "rg.txt\rRh.txt\r\nri.txt\ny",
       f + exists_line("f.txt") + prompt + "r\nEnter new name:g.txt\n" + f + "to g.txt " +
           exists_line("g.txt") + prompt + "R\nEnter new name:h.txt\n" + f + "to h.txt " +
           exists_line("h.txt") + prompt + "r\nEnter new name:i.txt\n" + f + "to i.txt OK   \n" +
           " Extracting k.txt " + exists_line("k.txt") + prompt + "y\n Overwritig k.txt OK   \n",
       {{"f.txt", "old f.txt"},
        {"g.txt", "old g.txt"},
        {"h.txt", "old h.txt"},
        {"i.txt", "new f"},
        {"k.txt", "new k"}}},
      {"a backspace in the new name takes back the character before it",
       {{"f.txt", "new f"}},
       old_fg,
       "r\bh.tq\bxt\r",
       f + exists_line("f.txt") + prompt + "r\nEnter new name:h.txt\n" + f + "to h.txt OK   \n",
       {{"f.txt", "old f.txt"}, {"g.txt", "old g.txt"}, {"h.txt", "new f"}}},
      {"a typed name longer than 99 characters: the rest is dropped",
       {{"f.txt", "new f"}, {"g.txt", "new g"}},
       old_fg,
       "r" + std::string(99, 'n') + "REST\n" + "y",
       f + exists_line("f.txt") + prompt + "r\nEnter new name:" + std::string(99, 'n') + "\n" + f +
           "to " + std::string(99, 'n') + " OK   \n" + g + exists_line("g.txt") + prompt +
           "y\n Overwritig g.txt OK   \n",
       {{std::string(99, 'n'), "new f"}, {"f.txt", "old f.txt"}, {"g.txt", "new g"}}},
      {"file cannot be created",
       {{"loop/x.txt", "x"}, {"ok.txt", "ok"}},
       [] { symlink("loop", "loop"); },
       "",
       " Extracting loop/x.txt \nvolpar: error - can't create file, skipping loop/x.txt OK   \n"
       " Extracting ok.txt OK   \n",
       {{"ok.txt", "ok"}},
       -1,
       1},
      {"Y on a name that cannot be opened for writing",
       {{"d.txt", "x"}},
       [] { mkdir("d.txt", 0777); },
       "Y",
       " Extracting d.txt " + exists_line("d.txt") + prompt +
           "Y\n Overwritig d.txt \nvolpar: error - can't create file, skipping d.txt OK   \n",
       {},
       -1,
       1},
      {"directory entry, one that exists, and the current directory (no line)",
       {{"d/", "", '5'}, {"e", "", '5'}, {".", "", '5'}, {"./", "", '5'}},
       [] { mkdir("e", 0777); },
       "",
       " Creating directory: d OK   \n"
       " Creating directory: e \nvolpar: warning - duplicate directory name\nOK   \n",
       {}},
      {"Quit after one directory failed",
       {{"blocker/sub/", "", '5'}, {"f.txt", "new f"}, {"g.txt", "new g"}},
       [] {
         make_old("blocker");
         make_old("f.txt");
       },
       "q",
       " Creating directory: blocker/sub - missing directory!\n Auto-creating directories for"
       " blocker/sub\n Creating directory: blocker \nvolpar: error - unable to create directory\nOK\n"
       " Directories created, extracting blocker/sub \nvolpar: error - unable to create directory\nOK   \n" +
           f + exists_line("f.txt") + prompt + "q" + aborted + "3 errors\n",
       {{"f.txt", "old f.txt"}},
       2,
       3},
      {"end of input at the prompt: Skip, for this and every later file",
       fg,
       old_fg,
       "",
       f + exists_line("f.txt") + prompt + "S\n Skipping f.txt OK   \n" + g + exists_line("g.txt") +
           " skipped\n Skipping g.txt OK   \n",
       {{"f.txt", "old f.txt"}, {"g.txt", "old g.txt"}}},
      {"names that drivers installed: the first letter becomes \"_\", nothing is asked",
       {{"emmxxxx0.txt", "e"}, {"MSCD001", "m"}},
       [] {
         device_hook = installed_device;
         make_old("emmxxxx0.txt");  // DOS would open the device all the same
       },
       "",
       " Extracting emmxxxx0.txt to _mmxxxx0.txt OK   \n Extracting MSCD001 to _SCD001 OK   \n",
       {{"_mmxxxx0.txt", "e"}, {"_SCD001", "m"}}},
      {"a new name typed at the prompt that names a device",
       {{"f.txt", "new f"}},
       [] {
         device_hook = installed_device;
         make_old("f.txt");
       },
       "remmxxxx0.txt\n",
       f + exists_line("f.txt") + prompt + "r\nEnter new name:emmxxxx0.txt\n Extracting f.txt to _mmxxxx0.txt OK   \n",
       {{"f.txt", "old f.txt"}, {"_mmxxxx0.txt", "new f"}}},
      {"a device in the folder (a link to /dev/null) is not written to",
       {{"null.txt", "n"}},
       [] { ASSERT_EQ(symlink("/dev/null", "null.txt"), 0); },
       "",
       " Extracting null.txt to _ull.txt OK   \n",
       {{"_ull.txt", "n"}}},
      {"end of input at the new name: the question again, then Skip",
       {{"f.txt", "new f"}},
       [] { make_old("f.txt"); },
       "r",
       f + exists_line("f.txt") + prompt + "r\nEnter new name:" + exists_line("f.txt") + prompt +
           "S\n Skipping f.txt OK   \n",
       {{"f.txt", "old f.txt"}}},
      {"an empty and a blank new name: the question again for the same file",
       {{"f.txt", "new f"}},
       [] { make_old("f.txt"); },
       "r\n\nr\n  \t\ny",
       f + exists_line("f.txt") + prompt + "r\nEnter new name:\n" + exists_line("f.txt") + prompt +
           "r\nEnter new name:  \t\n" + exists_line("f.txt") + prompt + "y\n Overwritig f.txt OK   \n",
       {{"f.txt", "new f"}}},
  };
  for (const Dialogue& c : cases) {
    SCOPED_TRACE(c.title);
    clear_folder();
    reset_tar_reader();
    error_count = 0;
    device_hook = nullptr;
    if (c.prepare) c.prepare();
    Outcome run = feed(archive(c.entries), c.keys);
    device_hook = nullptr;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(error_count, c.errors);
    for (const auto& file : c.files) EXPECT_EQ(read_file_text(file.first), file.second) << file.first;
    // Every file below the folder is one of those listed (or was made by
    // prepare and is still as it was).
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder_)) {
      if (e.is_symlink() || !e.is_regular_file()) continue;
      std::string rel = std::filesystem::relative(e.path(), folder_).string();
      bool listed = false;
      for (const auto& file : c.files) listed = listed || file.first == rel;
      if (!listed) {
        EXPECT_EQ(read_file_text(rel), "old " + rel) << rel;
      }
    }
  }
}

// Directory entries whose parents are missing, as archivers that store a
// directory without its parents write them: the parents are made as for a
// file, then the directory once more.
TEST_F(TarOutput, DirectoriesBelowMissingParents) {
  const std::string duplicate = "\nvolpar: warning - duplicate directory name\n";
  const std::string failed = "\nvolpar: error - unable to create directory\n";
  const struct {
    const char* title;
    std::vector<Entry> entries;
    std::function<void()> prepare;
    std::string out;
    std::vector<std::string> directories;
    int errors;
  } cases[] = {
      {"one level below a missing parent",
       {{"a/b/", "", '5'}},
       nullptr,
       " Creating directory: a/b - missing directory!\n Auto-creating directories for a/b\n"
       " Creating directory: a OK\n Directories created, extracting a/b OK   \n",
       {"a", "a/b"},
       0},
      {"two levels, by type flag alone, then a directory that exists and one whose parent does",
       {{"a/b/c", "", '5'}, {"a/b/", "", '5'}, {"a/d/", "", '5'}},
       nullptr,
       " Creating directory: a/b/c - missing directory!\n Auto-creating directories for a/b/c\n"
       " Creating directory: a OK\n Creating directory: a/b OK\n"
       " Directories created, extracting a/b/c OK   \n"
       " Creating directory: a/b " + duplicate + "OK   \n Creating directory: a/d OK   \n",
       {"a", "a/b", "a/b/c", "a/d"},
       0},
      {"three levels, the first parent there",
       {{"p/q/r/s/", "", '5'}, {"p/q/r/s/f.txt", "f"}},
       [] { mkdir("p", 0777); },
       " Creating directory: p/q/r/s - missing directory!\n Auto-creating directories for p/q/r/s\n"
       " Creating directory: p " + duplicate + "OK\n Creating directory: p/q OK\n"
       " Creating directory: p/q/r OK\n Directories created, extracting p/q/r/s OK   \n"
       " Extracting p/q/r/s/f.txt OK   \n",
       {"p/q/r/s"},
       0},
      {"a file in the way two levels up: each level that cannot be made counted once, the file too",
       {{"f/g/h/", "", '5'}, {"f/g/h/x.txt", "x"}, {"ok/", "", '5'}},
       [] { make_old("f"); },
       " Creating directory: f/g/h - missing directory!\n Auto-creating directories for f/g/h\n"
       " Creating directory: f " + failed + "OK\n Creating directory: f/g " + failed + "OK\n"
       " Directories created, extracting f/g/h " + failed + "OK   \n"
       " Extracting f/g/h/x.txt - missing directory!\n Auto-creating directories for f/g/h/x.txt\n"
       " Creating directory: f " + failed + "OK\n Creating directory: f/g " + failed + "OK\n"
       " Creating directory: f/g/h " + failed + "OK\n"
       " Directories created, extracting f/g/h/x.txt \nvolpar: error - can't create file, skipping "
       "f/g/h/x.txt OK   \n Creating directory: ok OK   \n",
       {"ok"},
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    clear_folder();
    reset_tar_reader();
    error_count = 0;
    if (c.prepare) c.prepare();
    Outcome run = feed(archive(c.entries));
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, -1);
    EXPECT_EQ(error_count, c.errors);
    for (const auto& d : c.directories) EXPECT_TRUE(is_directory(d)) << d;
  }
}

}  // namespace
