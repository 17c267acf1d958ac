// What today's tar writers put around and into entries: pax and long-name
// records, the ustar prefix, links, sparse files, base-256 numbers, the end
// of the archive.
#include "tar/tar_internal.h"
#include "tar_support.h"

namespace {

using namespace tar_support;

using TarRecords = TarTest;

// One pax record "LEN key=value\n", its length counting its own digits.
std::string pax(const std::string& key, const std::string& value) {
  // Everything in the record but the digits of the length: the space, the key, "=", the value and
  // the line end.
  std::string body = " " + key + "=" + value + "\n";
  // Starts from a length of one digit and counts up until the digits fit. For path=late the body
  // has 11 bytes: 12 fails because 2 + 11 is 13, and 13 holds, giving "13 path=late\n".
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) length++;
  return std::to_string(length) + body;
}

// A metadata record of the given type with its data.
std::string record(char type, const std::string& data) {
  // The same name serves for every type of record, so the reader has to go by the type flag. The
  // size is that of the bare data, with no NUL added; a case that wants one puts it into the data.
  return header("././@LongLink", data.size(), type) + padded(data);
}

// Two zero blocks of 512 bytes, the usual end mark of a tar archive.
std::string end_blocks() { return std::string(1024, '\0'); }

// Hands the data over in chunks of 2048 bytes from offset on, as the write
// buffer does, after the given chunks have gone before.
std::string pattern(size_t n, int seed) {
  std::string s;
  // Steps of 7 run through all 26 letters before repeating, and the seed shifts the start: seed 0
  // begins "aho", seed 1 "bip". A run put in the wrong place therefore shows, and no byte can be
  // taken for a hole's zero.
  for (size_t i = 0; i < n; i++) s += (char)('a' + (i * 7 + seed) % 26);
  return s;
}

TEST_F(TarRecords, PaxValuesOverrideTheHeader) {
  std::string long_dir(120, 'd');
  std::string path = long_dir + "/file.txt";
  // A large record first (as xattrs are): the header spans chunks.
  std::string data = pax("SCHILY.xattr.user.big", std::string(8000, 'x')) + pax("path", path) +
                     pax("size", "5") + pax("mtime", "961091131.987654321") + pax("comment", "x=y\nz");
  ASSERT_GT(data.size(), 8192u);
  std::string archive_data = record('g', pax("path", "global")) + record('x', data) +
                             header("short", 3) + padded("12345") + end_blocks();
  Outcome run = feed(archive_data);
  EXPECT_EQ(run.out, " Extracting " + path + " to dddddddd/file.txt - missing directory!\n"
                     " Auto-creating directories for dddddddd/file.txt\n"
                     " Creating directory: dddddddd OK\n"
                     " Directories created, extracting dddddddd/file.txt OK   \n");
  EXPECT_EQ(read_file_text("dddddddd/file.txt"), "12345");
  EXPECT_FALSE(exists("short"));
  EXPECT_FALSE(exists("global"));
  // The fraction is left out: the stamp of the same second in a header.
  EXPECT_EQ(entry_stamp[0], 0x6DAF);
  EXPECT_EQ(entry_stamp[1], 0x28CF);
  EXPECT_EQ(run.incomplete, 0);
}

TEST_F(TarRecords, MalformedPaxRecordEndsTheHeader) {
  // The records before the bad one count; none after it.
  struct Case {
    // Names the case in a failure message, since the record data alone would be hard to tell
    // apart.
    const char* title;
    // In the third case "13 mtime=bad!" is 13 bytes long, but the last one is "!" and not a line
    // end. The last case claims 30 bytes where only 13 are left. A path of "late" in the output
    // would mean that reading went on past the bad record.
    std::string data;
    // "first" where a good path record came before the bad one, otherwise the name in the header
    // itself.
    const char* name;
  } cases[] = {
      {"length not a number", "1x path=bad\n" + pax("path", "late"), "plain"},
      {"length too short", "3 path=bad\n" + pax("path", "late"), "plain"},
      {"no line end", pax("path", "first") + "13 mtime=bad!" + pax("path", "late"), "first"},
      {"no key", "4 =\n" + pax("path", "late"), "plain"},
      {"cut by the header's end", pax("path", "first") + "30 comment=lo", "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    clear_folder();
    reset_tar_reader();
    // The entry after the record must still be found, so a bad record may end the parsing but not
    // upset the count of its data blocks.
    Outcome run = feed(record('x', c.data) + member({"plain", "p"}) + end_blocks());
    EXPECT_EQ(run.out, std::string(" Extracting ") + c.name + " OK   \n");
    EXPECT_EQ(read_file_text(c.name), "p");
    // A malformed record is not reported as damage to the archive.
    EXPECT_EQ(run.incomplete, 0);
  }
}

TEST_F(TarRecords, LongNamesAndTheirRanks) {
  std::string l_name = std::string(150, 'n') + ".txt";
  struct Case {
    const char* title;
    std::string records;
    // name is what the reader prints, path is where the file lands after long parts are cut: 150
    // letters and ".txt" become "nnnnnnnn.txt".
    std::string name, path;
  } cases[] = {
      {"long name", record('L', l_name + std::string(1, '\0')), l_name, "nnnnnnnn.txt"},
      {"data after the NUL is not the name", record('L', std::string("ab\0cd", 5)), "ab", "ab"},
      {"pax path after L", record('L', "lname") + record('x', pax("path", "ppath")), "ppath", "ppath"},
      {"pax path before L", record('x', pax("path", "ppath")) + record('L', "lname"), "ppath", "ppath"},
      {"ustar prefix", "", std::string(130, 'p') + "/" + "hname", "pppppppp/hname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    clear_folder();
    reset_tar_reader();
    std::string h = header("hname", 1);
    // No records marks the prefix case, where the long part of the name goes into the header
    // instead.
    if (c.records.empty()) {
      // 130 bytes at offset 345, the ustar prefix field. The reader joins it to the name with a
      // "/". The checksum has to be made anew, or the bad header prompt would appear.
      h.replace(345, 130, std::string(130, 'p'));
      set_checksum(h);
    }
    Outcome run = feed(c.records + h + padded("z") + end_blocks());
    // Only the start of the line is searched for, because the rest differs: "to" with a shortened
    // name, "OK", or the notice of a missing directory. The closing space keeps a longer name from
    // matching.
    EXPECT_NE(run.out.find(" Extracting " + c.name + " "), std::string::npos) << run.out;
    EXPECT_EQ(read_file_text(c.path), "z");
  }
  // GNU's magic has no prefix field: the bytes there are not a name.
  clear_folder();
  reset_tar_reader();
  std::string gnu = header("gname", 1);
  // The length 8 is given because the text ends in a NUL, which a plain string literal would lose.
  gnu.replace(257, 8, std::string("ustar  \0", 8));
  // Read as a prefix, these bytes would turn the name into "junk/gname".
  gnu.replace(345, 4, "junk");
  set_checksum(gnu);
  EXPECT_EQ(feed(gnu + padded("g") + end_blocks()).out, " Extracting gname OK   \n");
}

TEST_F(TarRecords, NameOverTheLimit) {
  // Past the reader's limit: the transcript below shows 256 characters of it and then the error.
  std::string name(300, 'q');
  // The entry carries a data block, which has to be passed over as well; otherwise it would be
  // taken for a header before "next".
  Outcome run = feed(record('L', name) + member({"skipped", "data"}) + member({"next", "n"}) +
                     end_blocks());
  EXPECT_EQ(run.out, " Extracting " + name.substr(0, 256) +
                         " \nvolpar: error - name too long, skipping OK   \n Extracting next OK   \n");
  EXPECT_EQ(error_count, 1);
  // The reader must not fall back on the header's short name, nor, as the next check shows, on the
  // long one cut to eight letters.
  EXPECT_FALSE(exists("skipped"));
  EXPECT_FALSE(exists(name.substr(0, 8)));
  EXPECT_EQ(read_file_text("next"), "n");
}

// Listed and tested, a refused entry's line is the mode's own.
TEST_F(TarRecords, NameOverTheLimitListedAndTested) {
  std::string name(300, 'q');
  const struct {
    uint8_t mode;
    std::string line;
  } cases[] = {{mode_test, " Testing " + name.substr(0, 256) + " "},
               {mode_list, "          4 15-06-2001 08:00 " + name.substr(0, 256) + " "}};
  for (const auto& c : cases) {
    clear_folder();
    reset_tar_reader();
    error_count = 0;
    run_mode = c.mode;
    Outcome run = feed(record('L', name) + member({"skipped", "data"}) + end_blocks());
    run_mode = mode_extract;
    EXPECT_EQ(run.out.substr(0, c.line.size()), c.line);
    EXPECT_NE(run.out.find("\nvolpar: error - name too long, skipping "), std::string::npos) << run.out;
    EXPECT_EQ(error_count, 1);
    EXPECT_FALSE(exists("skipped"));
  }
}

TEST_F(TarRecords, ArchiveEndingInsideARecord) {
  std::string data = record('L', std::string(3000, 'L'));
  // The header block and 1000 of its 3000 data bytes, so the record is still open when the input
  // ends. No entry has begun, which is why the warning names none.
  Outcome run = feed(data.substr(0, 512 + 1000));
  EXPECT_EQ(run.out, "\nvolpar: warning - unexpected end of archive in a header record\n");
  EXPECT_EQ(run.incomplete, 1);
}

TEST_F(TarRecords, EndOfArchiveIsSticky) {
  // A header after the first zero block, in the same chunk and in a later
  // one, is not read.
  std::string same = member({"a", "1"}) + std::string(512, '\0') + member({"b", "2"});
  // The entry fills 1024 bytes and the zeros fill up the chunk of 2048, so c's header opens the
  // second chunk. This one fails if the end is remembered only within a single call.
  std::string later = member({"a", "1"}) + std::string(2048 - 1024, '\0') + member({"c", "3"});
  for (const std::string& data : {same, later}) {
    clear_folder();
    reset_tar_reader();
    Outcome run = feed(data + end_blocks());
    EXPECT_EQ(run.out, " Extracting a OK   \n");
    EXPECT_FALSE(exists("b"));
    EXPECT_FALSE(exists("c"));
  }
}

std::string link_entry(const std::string& name, const std::string& target, char type) {
  std::string h = header(name, 0, type);
  // Offset 157 is the link name field. The target must fit its 100 bytes, and the checksum has to
  // follow the change.
  h.replace(157, target.size(), target);
  set_checksum(h);
  return h;
}

TEST_F(TarRecords, LinksBecomeCopies) {
  std::string data = member({"dir/", "", '5'}) + member({"dir/orig.txt", "original"}) +
                     link_entry("hard", "dir/orig.txt", '1') +
                     link_entry("dir/sub/up", "../orig.txt", '2') +
                     link_entry("dir/same", "./orig.txt", '2') +
                     link_entry("absolute", "/etc/passwd", '2') +
                     link_entry("outside", "../dir/orig.txt", '2') +
                     link_entry("forward", "later.txt", '1') + member({"later.txt", "later"}) +
                     link_entry("self", "later.txt", '1') +
                     record('K', "dir/orig.txt") + link_entry("bykey", "ignored", '1') + end_blocks();
  Outcome run = feed(data);
  // A hard link's target counts from the top of the archive, a symlink's from the link's own
  // directory: "../orig.txt" in dir/sub means dir/orig.txt. For bykey the K record replaces the
  // target in the header.
  for (const char* copy : {"hard", "dir/sub/up", "dir/same", "bykey"})
    EXPECT_EQ(read_file_text(copy), "original") << copy;
  // An absolute target is not followed, "../dir/orig.txt" climbs above the folder before coming
  // back, and later.txt is not there yet when forward is read. A link left empty is not filled in
  // afterwards.
  for (const char* empty : {"absolute", "outside", "forward"}) {
    EXPECT_EQ(read_file_text(empty), "") << empty;
    EXPECT_NE(run.out.find(std::string("warning - link target not found, ") + empty + " left empty\nOK"),
              std::string::npos)
        << empty;
  }
  // A link to its own name leaves the file there alone.
  EXPECT_EQ(read_file_text("later.txt"), "later");
  EXPECT_NE(run.out.find(" Extracting later.txt OK   \n Extracting self "), std::string::npos);
  // A link to a directory stays empty.
  clear_folder();
  reset_tar_reader();
  run = feed(member({"d/", "", '5'}) + link_entry("todir", "d", '2') + end_blocks());
  EXPECT_EQ(run.out, " Creating directory: d OK   \n Extracting todir \nvolpar: warning - link target "
                     "not found, todir left empty\nOK   \n");
  // Links without a usable target bring warnings, and those leave the error count alone.
  EXPECT_EQ(error_count, 0);
}

// A sparse file's runs and its size; the expected content with zero holes.
struct Sparse {
  // Offset in the finished file and the bytes there. Kept in ascending order, as both the maps and
  // the stored data are written in the order of this list.
  std::vector<std::pair<uint32_t, std::string>> runs;
  // The real size, which may lie past the last run and so leave a hole at the end.
  uint32_t size;
  // Starts from zeros and lays the runs over them. Each run must end within size, or replace would
  // lengthen the string.
  std::string content() const {
    std::string s(size, '\0');
    for (const auto& r : runs) s.replace(r.first, r.second.size(), r.second);
    return s;
  }
  // What the archive carries: the runs one after another, without the holes.
  std::string stored() const {
    std::string s;
    for (const auto& r : runs) s += r.second;
    return s;
  }
};

Sparse six_runs() {
  Sparse s;
  // Offsets 700, 3700 up to 15700 and lengths 500, 800 up to 2000. The file starts with a hole,
  // and neither runs nor offsets fall on block edges.
  for (uint32_t i = 0; i < 6; i++) s.runs.push_back({i * 3000 + 700, pattern(500 + i * 300, i)});
  // The last run ends at 17700, so 2300 zero bytes must follow it. They are stored nowhere and
  // come only from the real size.
  s.size = 20000;
  return s;
}

std::string octal(uint64_t value, size_t width) {
  std::string block(width, '\0');
  put_octal(block, 0, width, value);
  return block;
}

TEST_F(TarRecords, SparseFormats) {
  Sparse s = six_runs();
  std::string stored = s.stored();
  // Old GNU: four runs in the header, the others in an extension block.
  std::string gnu = header("old.bin", stored.size(), 'S');
  // The run list below starts at offset 386, inside what would be the prefix field under the ustar
  // magic.
  gnu.replace(257, 8, std::string("ustar  \0", 8));
  std::string extension(512, '\0');
  for (size_t i = 0; i < s.runs.size(); i++) {
    // One map entry is 24 bytes: the offset and the length, 12 bytes each.
    std::string field = octal(s.runs[i].first, 12) + octal(s.runs[i].second.size(), 12);
    // Four entries fill bytes 386 to 481, right up to the flag at 482. Runs 4 and 5 go to offsets
    // 0 and 24 of the extension block.
    if (i < 4)
      gnu.replace(386 + 24 * i, 24, field);
    else
      extension.replace(24 * (i - 4), 24, field);
  }
  // Tells the reader that an extension block follows the header. Without it that block would be
  // read as file data.
  gnu[482] = 1;
  // The real size. The header's ordinary size field holds only the stored bytes.
  gnu.replace(483, 12, octal(s.size, 12));
  set_checksum(gnu);
  // pax 1.0: the map at the start of the data.
  std::string map = std::to_string(s.runs.size()) + "\n";
  // Decimal numbers on lines of their own, the count first: "6", "700", "500", "3700", "800" and
  // so on.
  for (const auto& r : s.runs) map += std::to_string(r.first) + "\n" + std::to_string(r.second.size()) + "\n";
  // The file is named by GNU.sparse.name, not by the member's path. The map is padded to a full
  // block before the runs start, and it counts in the entry's size.
  std::string one = record('x', pax("GNU.sparse.major", "1") + pax("GNU.sparse.minor", "0") +
                                    pax("GNU.sparse.name", "one.bin") +
                                    pax("GNU.sparse.realsize", std::to_string(s.size))) +
                    member({"./GNUSparseFile.0/one.bin", padded(map) + stored});
  // pax 0.1 and 0.0: the map in the records.
  std::string list;
  std::string pairs;
  for (const auto& r : s.runs) {
    // Offsets and lengths alternate in one value: "700,500,3700,800".
    list += (list.empty() ? "" : ",") + std::to_string(r.first) + "," + std::to_string(r.second.size());
    pairs += pax("GNU.sparse.offset", std::to_string(r.first)) +
             pax("GNU.sparse.numbytes", std::to_string(r.second.size()));
  }
  std::string zero_one = record('x', pax("GNU.sparse.size", std::to_string(s.size)) +
                                         pax("GNU.sparse.map", list) + pax("GNU.sparse.name", "zo.bin")) +
                         member({"GNUSparseFile.1/zo.bin", stored});
  // The same two keys come once for each run, so here a repeated key adds to the map instead of
  // replacing the value before. There is no sparse name, and the member's own name stands.
  std::string zero_zero =
      record('x', pax("GNU.sparse.size", std::to_string(s.size)) + pairs) + member({"zz.bin", stored});
  // The extension block sits between header and data and is not part of the header's size, so the
  // reader must step over it on its own account.
  Outcome run = feed(gnu + extension + padded(stored) + one + zero_one + zero_zero +
                     member({"after", "x"}) + end_blocks());
  EXPECT_EQ(run.out,
            " Extracting old.bin OK   \n Extracting one.bin OK   \n Extracting zo.bin OK   \n"
            " Extracting zz.bin OK   \n Extracting after OK   \n");
  // Four ways of writing the map have to give the same 20000 bytes, holes included.
  for (const char* name : {"old.bin", "one.bin", "zo.bin", "zz.bin"})
    EXPECT_EQ(read_file_text(name), s.content()) << name;
  EXPECT_EQ(read_file_text("after"), "x");
  EXPECT_EQ(error_count, 0);
}

TEST_F(TarRecords, SparseMapThatDoesNotFit) {
  std::string map = std::to_string(sparse_capacity + 1) + "\n";
  std::string list;
  // Runs up to and including sparse_capacity, one more than fits. Each is a single byte at a
  // multiple of 10, so the list begins "0,1,10,1,20,1".
  for (int i = 0; i <= sparse_capacity; i++) {
    map += std::to_string(i * 10) + "\n1\n";
    list += (i ? "," : "") + std::to_string(i * 10) + ",1";
  }
  std::string stored(sparse_capacity + 1, 's');
  std::string data =
      record('x', pax("GNU.sparse.major", "1") + pax("GNU.sparse.name", "big1.bin")) +
      member({"x/big1.bin", padded(map) + stored}) +
      record('x', pax("GNU.sparse.map", list) + pax("GNU.sparse.name", "big0.bin")) +
      member({"x/big0.bin", stored}) + member({"after", "a"}) + end_blocks();
  Outcome run = feed(data);
  EXPECT_EQ(run.out,
            " Extracting big1.bin \nvolpar: error - sparse map too large, skipping OK   \n"
            " Extracting big0.bin \nvolpar: error - sparse map too large, skipping OK   \n"
            " Extracting after OK   \n");
  EXPECT_EQ(error_count, 2);
  EXPECT_EQ(read_file_text("big1.bin"), "");
  // This map comes with the record, before the entry starts, so the reader can refuse without
  // making a file. The 1.0 map is part of the entry's data and is known only once that is read.
  EXPECT_FALSE(exists("big0.bin"));
  EXPECT_EQ(read_file_text("after"), "a");
}

// A run that lies past the file's real size (an offset near 4 GiB in a
// file of 20 bytes) is a damaged map: the error, no gigabytes of zeros.
TEST_F(TarRecords, SparseRunPastTheRealSize) {
  // The second run ends at 4294967002, still below 2^32, so it is refused for passing the size of
  // 20 and not because a sum wrapped.
  std::string data =
      record('x', pax("GNU.sparse.size", "20") + pax("GNU.sparse.map", "0,2,4294967000,2") +
                      pax("GNU.sparse.name", "far.bin")) +
      member({"x/far.bin", "abcd"}) + member({"after", "a"}) + end_blocks();
  Outcome run = feed(data);
  EXPECT_EQ(run.out,
            " Extracting far.bin \nvolpar: error - bad sparse map, skipping OK   \n"
            " Extracting after OK   \n");
  EXPECT_EQ(error_count, 1);
  // The four stored bytes of the refused entry are passed over, and the next header is found where
  // it should be.
  EXPECT_EQ(read_file_text("after"), "a");
}

TEST_F(TarRecords, BaseTwoFiftySixAndHugeSizes) {
  // Size 3 and a time before 1970 (clamped to 1980) in base 256.
  std::string h = header("b256", 0);
  std::string size_field(12, '\0');
  // The top bit of the first byte marks a base-256 number. The other bytes hold the value with the
  // highest first, so the 3 goes last.
  size_field[0] = (char)0x80;
  size_field[11] = 3;
  h.replace(124, 12, size_field);
  // A negative number in two's complement: the last byte 0xF0 makes it -16, sixteen seconds before
  // 1970.
  h.replace(136, 12, std::string(11, (char)0xFF) + std::string(1, (char)0xF0));
  set_checksum(h);
  Outcome run = feed(h + padded("abc") + end_blocks());
  EXPECT_EQ(read_file_text("b256"), "abc");
  // Year 0, month 1, day 1 in the DOS date: 1980-01-01, the earliest it can hold.
  EXPECT_EQ(entry_stamp[1], (1 << 5) | 1);
  // 4 GiB and 5 bytes: passed over whole, the next entry read after it.
  clear_folder();
  reset_tar_reader();
  std::string huge = header("huge", 0);
  // Four bytes follow this one, so it counts 2^32; with the 5 at the end the size is 4294967301.
  // Kept in 32 bits it would be 5, and the next block of "h" would be taken for a damaged header.
  size_field[7] = 1;
  size_field[11] = 5;
  huge.replace(124, 12, size_field);
  set_checksum(huge);
  // Header and first data make exactly one chunk.
  std::string first = huge + std::string(1536, 'h');
  std::string zeros(2048, 'h');
  // The chunks are handed over here and not through feed, so the same 2048 bytes can be used again
  // and 4 GiB need not be held in memory.
  testing::internal::CaptureStdout();
  tar_consume((const uint8_t*)first.data(), 2048);
  // 2^32 + 5 bytes of data: 1536 went with the header.
  uint64_t left = (1ull << 32) + 5 - 1536;
  // Leaves 517 bytes. The tail adds 507 zeros to fill their second block, so that next's header
  // starts on a block edge.
  for (; left >= 2048; left -= 2048) tar_consume((const uint8_t*)zeros.data(), 2048);
  std::string tail = std::string(left, 'h') + std::string((512 - left % 512) % 512, '\0') + member({"next", "n"}) + end_blocks();
  tar_consume((const uint8_t*)tail.data(), (uint32_t)tail.size());
  // An entry refused for its size and passed over whole does not make the archive count as
  // damaged.
  EXPECT_EQ(finish_tar_stream(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " Extracting huge \nvolpar: error - file too large, skipping OK   \n Extracting next OK   \n");
  EXPECT_EQ(read_file_text("next"), "n");
  EXPECT_FALSE(exists("huge"));
}

}  // namespace

namespace {

using namespace tar_support;
using TarSettings = TarTest;

// What a global header before the first entry sets, key by key, compared
// byte for byte; what comes elsewhere sets nothing. The command and the
// folder as kept, the output before the entry's line.
TEST_F(TarSettings, KeysOfTheFirstGlobalHeaderOnly) {
  std::string nul_key = pax("VOLPAR.run", "x");
  nul_key.insert(nul_key.find('='), std::string(1, '\0'));
  nul_key.replace(0, 2, std::to_string(nul_key.size()));
  struct Case {
    const char* title;
    std::string before;  // the records and entries before the file
    const char* command;
    const char* folder;
    std::string out;
  } cases[] = {
      {"both", record('g', pax("VOLPAR.run", "INSTALL.BAT /Q") + pax("VOLPAR.dest", "GAMES/X")), "INSTALL.BAT /Q",
       "GAMES/X",
       "\nvolpar: extracting to GAMES/X\n Auto-creating directories for GAMES/X\n Creating directory: GAMES OK\n"
       " Creating directory: GAMES/X OK\n"},
      {"other keys and spellings",
       record('g', pax("VOLPAR.ru", "a") + pax("VOLPAR.runx", "b") + pax("volpar.run", "c") + nul_key +
                       pax("path", "p") + pax("VOLPAR.dest", "")),
       "", "", ""},
      {"longest values", record('g', pax("VOLPAR.run", std::string(120, 'r')) + pax("VOLPAR.message", "")),
       "", "", ""},
      {"values too long",
       record('g', pax("VOLPAR.run", std::string(121, 'r')) + pax("VOLPAR.dest", std::string(65, 'd')) +
                       pax("VOLPAR.message", std::string(4097, 'm'))),
       "", "", "\nvolpar: warning - VOLPAR.run too long, ignored\n\nvolpar: warning - VOLPAR.dest too long, ignored\n"
               "\nvolpar: warning - VOLPAR.message too long, ignored\n"},
      {"in an extended header", record('x', pax("VOLPAR.run", "x")), "", "", ""},
      {"malformed record", record('g', "19 VOLPAR.run=abc!x\n"), "", "", ""},
      {"record cut by the header's end", record('g', "30 VOLPAR.run=abc"), "", "", ""},
      {"after the first entry", member({"first", "1"}) + record('g', pax("VOLPAR.run", "late")), "", "",
       " Extracting first OK   \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::filesystem::current_path(folder_);
    clear_folder();
    reset_tar_reader();
    destination = nullptr;
    Outcome run = feed(c.before + member({"f.txt", "f"}) + end_blocks());
    EXPECT_EQ(read_file_text("f.txt"), "f");
    if (std::string(c.title) == "longest values") {
      EXPECT_EQ(std::string(stored_command), std::string(120, 'r'));
      continue;
    }
    EXPECT_EQ(run.out, c.out + " Extracting f.txt OK   \n");
    EXPECT_EQ(std::string(stored_command), c.command);
    EXPECT_EQ(std::string(stored_destination), c.folder);
  }
  std::filesystem::current_path(folder_);
  destination = nullptr;
}

// The message is shown as it is read, its CR LF line ends as LF, and the
// question follows it before the first entry; No writes nothing.
TEST_F(TarSettings, MessageAndQuestion) {
  // Control bytes show as "?", but for a tab.
  std::string data = record('g', pax("VOLPAR.message", "Hello\r\nworld\t\x1b[2J\a\x7f\n") +
                                      pax("VOLPAR.run", "a\x1b\tb")) +
                     member({"f.txt", "f"}) + end_blocks();
  Outcome yes = feed(data, "y");
  EXPECT_EQ(yes.out, "Hello\nworld\t?[2J??\n\nvolpar: continue [YN] Y\by\n Extracting f.txt OK   \n");
  EXPECT_EQ(std::string(stored_command), "a?\tb");
  EXPECT_EQ(read_file_text("f.txt"), "f");
  clear_folder();
  reset_tar_reader();
  Outcome no = feed(data, "n");
  EXPECT_EQ(no.out, "Hello\nworld\t?[2J??\n\nvolpar: continue [YN] Y\bn\nvolpar: nothing extracted\n");
  EXPECT_EQ(no.exit_code, 2);
  EXPECT_FALSE(exists("f.txt"));
}

}  // namespace
