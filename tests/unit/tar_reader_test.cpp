// The tar stream reader fed in chunks as the write buffer hands them over:
// entries across chunk ends, directories, links, the longest names, the
// header fields, the time stamps, damaged headers, a cut archive, a full disk.
#include <signal.h>
#include <sys/resource.h>

#include "common/time_rules.h"
#include "tar_support.h"

namespace {

using namespace tar_support;

using TarReader = TarTest;

TEST_F(TarReader, EntriesAcrossChunks) {
  // Sizes around the block and chunk edges: 1536 bytes after a header at a
  // chunk start end exactly on the chunk's end.
  std::vector<Entry> entries;
  std::string want;
  const size_t sizes[] = {1536, 0, 1, 511, 512, 513, 5000, 2048 * 3, 1536, 7};
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
    std::string name = "f" + std::to_string(i) + ".bin";
    std::string data;
    for (size_t k = 0; k < sizes[i]; k++) data += (char)(k * 7 + i);
    entries.push_back({name, data});
    want += " Extracting " + name + " OK   \n";
  }
  Outcome run = feed(archive(entries));
  EXPECT_EQ(run.out, want);
  EXPECT_EQ(run.incomplete, 0);
  for (const Entry& e : entries) EXPECT_EQ(read_file_text(e.name), e.data) << e.name;
}

TEST_F(TarReader, EntryEndingOnAChunkEndIsClosedInThatCall) {
  std::string data = archive({{"first.bin", std::string(1536, 'a')}, {"second", "b"}});
  testing::internal::CaptureStdout();
  tar_consume((const uint8_t*)data.data(), 2048);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Extracting first.bin OK   \n");
  EXPECT_EQ(read_file_text("first.bin"), std::string(1536, 'a'));
  testing::internal::CaptureStdout();
  tar_consume((const uint8_t*)data.data() + 2048, 2048);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Extracting second OK   \n");
}

TEST_F(TarReader, DirectoriesLinksAndEmptyFiles) {
  Outcome run = feed(archive({{"./", "", '5'},
                          {"bytype", "", '5'},
                          {"byslash/", "", '0'},
                          {"byslash/empty", ""},
                          {"symlink", "", '2'},
                          {"hardlink", "", '1'},
                          {"fifo", "", '6'}}));
  // The extraction folder itself prints nothing; links without a target
  // stay empty with a warning.
  EXPECT_EQ(run.out,
            " Creating directory: bytype OK   \n"
            " Creating directory: byslash OK   \n"
            " Extracting byslash/empty OK   \n"
            " Extracting symlink \nvolpar: warning - link target not found, symlink left empty\nOK   \n"
            " Extracting hardlink \nvolpar: warning - link target not found, hardlink left empty\nOK   \n"
            " Extracting fifo OK   \n");
  EXPECT_TRUE(is_directory("bytype"));
  EXPECT_TRUE(is_directory("byslash"));
  for (const char* name : {"byslash/empty", "symlink", "hardlink", "fifo"}) {
    struct stat st;
    ASSERT_EQ(lstat(name, &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_size, 0) << name;
  }
  EXPECT_EQ(error_count, 0);
}

TEST_F(TarReader, NameFillingTheWholeField) {
  // 100 characters, no NUL: the mode field's digits follow at once and must
  // not become part of the name. The file's path maps unchanged (101 bytes
  // with its NUL); the folder's last component "123456789" is cut to eight
  // letters, and its trailing "/" in the 100th byte makes it a directory.
  std::string dir;
  for (int i = 0; i < 11; i++) dir += std::string(8, (char)('a' + i)) + "/";
  std::string file = dir + "z";
  std::string folder = dir.substr(0, 90) + "123456789/";
  ASSERT_EQ(file.size(), 100u);
  ASSERT_EQ(folder.size(), 100u);
  Outcome run = feed(archive({{file, "data"}, {folder, "", '0'}}));
  std::string want = " Extracting " + file + " - missing directory!\n Auto-creating directories for " +
                     file + "\n";
  for (size_t i = 8; i < dir.size(); i += 9) want += " Creating directory: " + dir.substr(0, i) + " OK\n";
  want += " Directories created, extracting " + file + " OK   \n";
  want += " Creating directory: " + folder.substr(0, 90) + "12345678 OK   \n";
  EXPECT_EQ(run.out, want);
  EXPECT_EQ(read_file_text(file), "data");
  EXPECT_TRUE(is_directory(folder.substr(0, 90) + "12345678"));
}

TEST_F(TarReader, NumericFieldsStayInsideTheirWidth) {
  std::string size_full = header("sizefull", 5);
  size_full.replace(124, 12, "000000000005");  // no terminator; the mtime follows
  set_checksum(size_full);
  std::string sum_full = header("sumfull", 3);
  char text[9];
  snprintf(text, sizeof text, "%08o", header_sum(sum_full));
  sum_full.replace(148, 8, text, 8);  // the typeflag "0" follows
  std::string spaced = header("spaced", 2);
  spaced.replace(124, 12, std::string("  \t2 \0\0\0\0\0\0\0", 12));
  set_checksum(spaced);
  std::string no_digit = header("nodigit", 0);
  no_digit.replace(124, 12, std::string(12, '\0'));
  no_digit.replace(136, 12, "x12345670123");
  set_checksum(no_digit);
  Outcome run = feed(size_full + padded("12345") + sum_full + padded("abc") + spaced + padded("xy") +
                 no_digit + std::string(1024, '\0'));
  EXPECT_EQ(run.out,
            " Extracting sizefull OK   \n Extracting sumfull OK   \n"
            " Extracting spaced OK   \n Extracting nodigit OK   \n");
  EXPECT_EQ(read_file_text("sizefull"), "12345");
  EXPECT_EQ(read_file_text("sumfull"), "abc");
  EXPECT_EQ(read_file_text("spaced"), "xy");
  EXPECT_EQ(read_file_text("nodigit"), "");
  // No digit in the mtime: 1970, before the DOS range.
  EXPECT_EQ(entry_stamp[0], 0);
  EXPECT_EQ(entry_stamp[1], (1 << 5) | 1);
}

TEST_F(TarReader, SizePast32BitsIsNotWrapped) {
  // 2^33 would wrap to 0 and make the data below look like the next header;
  // the entry is passed over whole.
  std::string block = header("huge", 0);
  block.replace(124, 12, "100000000000");
  set_checksum(block);
  Outcome run = feed(block + header("inner", 0) + std::string(1024, '\0'));
  EXPECT_EQ(run.out,
            " Extracting huge \nvolpar: error - file too large, skipping "
            "\nvolpar: warning - unexpected end of archive, huge is incomplete\n");
  EXPECT_EQ(run.incomplete, 1);
  EXPECT_FALSE(exists("inner"));
}

TEST_F(TarReader, TimeStamps) {
  struct Case {
    uint64_t mtime;
    uint16_t time, date;  // DOS words of the local time
  } cases[] = {
      // 2000-06-15 17:45:31 UTC is 13:45:31 local daylight time in the
      // default zone.
      {961091131, 0x6DAF, 0x28CF},
      // 2001-01-10 12:00:01 UTC: 07:00:01 local standard time, second
      // rounded down.
      {979128001, 7 << 11, (21 << 9) | (1 << 5) | 10},
      // Before 1980 and after 2107, and a time past 32 bits.
      {315489600, 0, (1 << 5) | 1},
      {0, 0, (1 << 5) | 1},
      {4354862400, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
      {0777777777777, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mtime);
    reset_tar_reader();
    Outcome run = feed(archive({{"stamped", "x", '0', c.mtime}}));
    EXPECT_EQ(entry_stamp[0], c.time);
    EXPECT_EQ(entry_stamp[1], c.date);
    // The host stamps the file with the moment whose local time shows those
    // fields, which is the entry's time with the second rounded down.
    struct stat st;
    ASSERT_EQ(stat("stamped", &st), 0);
    local_time fields;
    dos_unstamp(c.time, c.date, &fields);
    EXPECT_EQ((int64_t)st.st_mtime, convert_from_local(&fields));
    if (c.date != ((1 << 5) | 1) && c.date >> 9 != 127) {
      EXPECT_EQ((int64_t)st.st_mtime, (int64_t)c.mtime & ~(int64_t)1);
    }
    unlink("stamped");
  }
}

TEST_F(TarReader, NothingAfterTheEndOfTheArchive) {
  // The end is the first block that begins with 0: the rest of its chunk is
  // not looked at, and each later chunk of zero padding ends at once.
  std::string data = member({"only", "1"}) + std::string(512, '\0') + header("after", 0);
  data += std::string(10240 - data.size(), '\0');
  Outcome run = feed(data);
  EXPECT_EQ(run.out, " Extracting only OK   \n");
  EXPECT_FALSE(exists("after"));
  // A short last chunk whose header block would run past its end.
  reset_tar_reader();
  run = feed(header("cut", 0).substr(0, 300));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.incomplete, 0);
}

TEST_F(TarReader, ArchiveEndingInsideAnEntry) {
  std::string data = header("cut.bin", 5000) + std::string(3000, 'c');
  Outcome run = feed(archive({{"whole", "w"}}).substr(0, 1024) + data);
  EXPECT_EQ(run.out,
            " Extracting whole OK   \n Extracting cut.bin "
            "\nvolpar: warning - unexpected end of archive, cut.bin is incomplete\n");
  EXPECT_EQ(run.incomplete, 1);
  EXPECT_EQ(read_file_text("cut.bin"), std::string(3000, 'c'));
  // Not stamped: the time is the time of writing, not 2001.
  struct stat st;
  ASSERT_EQ(stat("cut.bin", &st), 0);
  EXPECT_GT((int64_t)st.st_mtime, (int64_t)default_mtime + 86400 * 365);
  // A skipped entry cut short is reported the same way.
  reset_tar_reader();
  run = feed(data, "n");
  EXPECT_EQ(run.out,
            " Extracting cut.bin \nvolpar: file cut.bin exists - overwrite [YNASRQ] Y\bn"
            "\n Skipping cut.bin "
            "\nvolpar: warning - unexpected end of archive, cut.bin is incomplete\n");
  EXPECT_EQ(run.incomplete, 1);
}

// A block of data that is no header: it fails the checksum.
std::string junk_block(char fill) { return std::string(512, fill); }

std::string damaged(const std::string& name, const std::string& data) {
  std::string block = header(name, data.size());
  block[148] = block[148] == '0' ? '1' : '0';
  return block + padded(data);
}

const char bad_warning[] =
    "\nvolpar: warning - possibly invalid tar archive, skip to next block (Y/N/A/Q) A\b";
const char searching[] = "\nvolpar: searching for valid tar header ...";

TEST_F(TarReader, BadHeaderPrompt) {
  // A good entry, a damaged header with its data, a good entry, then a junk
  // block and a last good entry.
  std::string data = member({"a.txt", "A"}) + damaged("b.txt", std::string(600, 'B')) +
                     member({"c.txt", "C"}) + junk_block('J') + member({"d.txt", "D"}) +
                     std::string(1024, '\0');
  const std::string a = " Extracting a.txt OK   \n";
  const std::string c = " Extracting c.txt OK   \n";
  const std::string d = " Extracting d.txt OK   \n";
  const std::string prompt = bad_warning;
  // A block passed over is damage: finish_tar_stream reports it (the run
  // exits 1), and nothing is counted in error_count, whose figure the abort
  // prints.
  struct Case {
    const char* keys;
    std::string out;
    int exit_code;
    bool b_written;
  } cases[] = {
      // Yes passes over one block: each of the three blocks after it is
      // asked about again.
      {"yyyyy", a + prompt + "y" + prompt + "y" + prompt + "y" + c + prompt + "y" + d, -1, false},
      // No takes the damaged header as it is.
      {"nY", a + prompt + "n Extracting b.txt OK   \n" + c + prompt + "Y" + d, -1, true},
      // Always, Enter and the end of input search on in silence for the
      // rest of the run.
      {"a", a + prompt + "a" + searching + c + d, -1, false},
      {"A", a + prompt + "A" + searching + c + d, -1, false},
      {"\r", a + prompt + "\r" + searching + c + d, -1, false},
      {"\n", a + prompt + "\n" + searching + c + d, -1, false},
      // The end of input: Always, shown as a typed "A" would be.
      {"", a + prompt + "A" + searching + c + d, -1, false},
      // Any other key: the help line with its bell, and the prompt again.
      {"x?a", a + prompt + "x\nYes, No, Always or Quit\a (Y/N/A/Q) A\b?" +
                  "\nYes, No, Always or Quit\a (Y/N/A/Q) A\ba" + searching + c + d,
       -1, false},
      {"Q", a + prompt + "Q\nvolpar: error - aborted, file may be corrupt.\nvolpar: found 1 errors\n",
       2, false},
      // A block passed over before the abort adds nothing to its count.
      {"yQ", a + prompt + "y" + prompt +
                 "Q\nvolpar: error - aborted, file may be corrupt.\nvolpar: found 1 errors\n",
       2, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(k.keys)));
    clear_folder();
    reset_tar_reader();
    error_count = 0;
    Outcome run = feed(data, k.keys);
    EXPECT_EQ(run.out, k.out);
    EXPECT_EQ(run.exit_code, k.exit_code);
    EXPECT_EQ(exists("b.txt"), k.b_written);
    if (k.b_written) {
      EXPECT_EQ(read_file_text("b.txt"), std::string(600, 'B'));
    }
    if (k.exit_code < 0) {
      EXPECT_EQ(read_file_text("d.txt"), "D");
      EXPECT_EQ(run.incomplete, 1);
      EXPECT_EQ(error_count, 0);
    }
  }
}

TEST_F(TarReader, OneDamagedHeaderInAGoodArchive) {
  // The one damaged header: passed over (its data blocks with it, each
  // failing the checksum), the run is damaged; taken as it is, it is not.
  std::string data = member({"a.txt", "A"}) + damaged("b.txt", "B") + member({"c.txt", "C"}) +
                     std::string(1024, '\0');
  const std::string a = " Extracting a.txt OK   \n";
  const std::string c = " Extracting c.txt OK   \n";
  const struct {
    const char* keys;
    std::string out;
    int damage;
  } cases[] = {
      {"yy", a + bad_warning + "y" + bad_warning + "y" + c, 1},
      {"", a + bad_warning + "A" + searching + c, 1},
      {"n", a + bad_warning + "n Extracting b.txt OK   \n" + c, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(k.keys)));
    clear_folder();
    reset_tar_reader();
    error_count = 0;
    Outcome run = feed(data, k.keys);
    EXPECT_EQ(run.out, k.out);
    EXPECT_EQ(run.incomplete, k.damage);
    EXPECT_EQ(error_count, 0);
    // The next run starts undamaged.
    reset_tar_reader();
    EXPECT_EQ(feed(member({"c.txt", "C"})).incomplete, 0);
  }
}

TEST_F(TarReader, DiskFull) {
  // The host's file-size limit makes the write come up short.
  struct rlimit old_limit, limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, SIG_IGN);
  std::string data = archive({{"small", std::string(1000, 's')}, {"big", std::string(20000, 'b')}});
  limit = old_limit;
  limit.rlim_cur = 8192;
  testing::internal::CaptureStdout();  // its file opens before the limit
  setrlimit(RLIMIT_FSIZE, &limit);
  Outcome run;
  int code = setjmp(abort_jump);
  if (code == 0) {
    for (size_t pos = 0; pos < data.size(); pos += 2048)
      tar_consume((const uint8_t*)data.data() + pos, 2048);
  } else {
    run.exit_code = code - 1;
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, SIG_DFL);
  run.out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(run.out,
            " Extracting small OK   \n Extracting big "
            "\nvolpar: error - can't write file, disk full?"
            "\nvolpar: error - aborted, file may be corrupt.\nvolpar: found 2 errors\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(read_file_text("small"), std::string(1000, 's'));
  EXPECT_EQ(read_file_text("big"), std::string(8192, 'b'));
  // The abort closed the file it was writing: no descriptor of the process
  // names it any more.
  EXPECT_EQ(out_handle, no_handle);
  std::string big = std::filesystem::absolute("big").string();
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), error).string(), big) << fd.path();
  }
}

}  // namespace
