// The container readers and the integrity check, run on small files through
// the archive stream: results, console output on both streams, where the
// stream stands afterwards, and where the stored CRC-32 is taken from.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "container/container.h"
#include "driver/crc32.h"
#include "platform/platform.h"

namespace {

struct Outcome {
  int16_t result;
  std::string out, err;
  int next;  // the stream's next byte after the call, -1 at its end
};

// Runs reader on a stream holding bytes, from its first byte.
Outcome run_on(int16_t (*reader)(void), const std::string& bytes) {
  char path[] = "/tmp/volpar-container-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  close(fd);
  EXPECT_EQ(open_archive_stream(path), 0);
  seek_archive(0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome o;
  o.result = reader();
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  o.next = next_archive_byte();
  unlink(path);
  return o;
}

std::string le32(uint32_t v) {
  return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}
std::string le16(uint32_t v) { return std::string{(char)v, (char)(v >> 8)}; }

// ---- gzip ------------------------------------------------------------------

const uint32_t june_15_2001_noon_utc = 992606400;
const char deflate_start = 'D';  // stands for the first byte of deflate data

std::string gzip_member(uint8_t method, uint8_t flags, uint8_t os, const std::string& fields,
                        uint32_t time = june_15_2001_noon_utc) {
  return std::string("\x1f\x8b") + (char)method + (char)flags + le32(time) + '\0' + (char)os +
         fields;
}

const std::string err_prefix = "\nvolpar: error - ";

TEST(GzipHeader, DeclinesAndRefusals) {
  struct Case {
    const char* what;
    std::string bytes;
    int16_t result;
    std::string out, err;
  } cases[] = {
      {"empty payload", "", 1, "", ""},
      {"one byte", "\x1f", 1, "", ""},
      {"wrong magic", "\x1f\x8c\x08", 1, "", ""},
      {"zip entry", "PK\3\4\x14\0\0\0\x08\0", 1, "", ""},
      {"method 0", gzip_member(0, 0, 3, "D"), -1, err_prefix + "unknown compression (0)\n", ""},
      {"method 255", gzip_member(255, 0x02, 3, "D"), -1, err_prefix + "unknown compression (255)\n",
       ""},
      {"flag 0x02", gzip_member(8, 0x02, 3, "D"), -1, "",
       err_prefix + "multi-volume archives not supported\n"},
      {"flags 0x02 and 0x04", gzip_member(8, 0x06, 3, "D"), -1, "",
       err_prefix + "multi-volume archives not supported\n"},
      {"flag 0x04", gzip_member(8, 0x04, 3, std::string("\x02\0xyD", 5)), -1, "",
       err_prefix + "don't know how to handle extended gzip header.\n"},
      {"flag 0x20", gzip_member(8, 0x20, 3, "D"), -1, "", err_prefix + "file is encrypted.\n"},
      {"encrypted with a name", gzip_member(8, 0x28, 3, std::string("a.tar\0D", 7)), -1, "",
       err_prefix + "file is encrypted.\n"},
      {"encrypted with a comment", gzip_member(8, 0x30, 3, std::string("one\ntwo\0D", 9)), -1, "",
       "comments:\none\ntwo" + err_prefix + "file is encrypted.\n"},
      {"end of file in the name", gzip_member(8, 0x08, 3, "a.tar"), -1, "",
       err_prefix + "unexpected EOF\n"},
      {"end of file right after the header", gzip_member(8, 0x18, 3, ""), -1, "",
       err_prefix + "unexpected EOF\n"},
      {"end of file in the comment", gzip_member(8, 0x38, 3, std::string("a\0note", 6)), -1, "",
       "comments:\nnote" + err_prefix + "unexpected EOF\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run_on(read_gzip_header, c.bytes);
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
  }
}

TEST(GzipHeader, AcceptedMemberIsDescribed) {
  struct Case {
    const char* what;
    uint8_t flags, os;
    std::string fields;
    std::string out, err;
  } cases[] = {
      {"no name", 0, 3, "D", "Archive  created 15-06-2001 05:00 on UNIX platform\n", ""},
      {"name with blanks", 0x08, 0, std::string("my old files.tar\0D", 18),
       "Archive my old files.tar created 15-06-2001 05:00 on MS-DOS platform\n", ""},
      {"empty name", 0x08, 11, std::string("\0D", 2),
       "Archive  created 15-06-2001 05:00 on Windows NT platform\n", ""},
      {"comment of several lines", 0x18, 3, std::string("t.tar\0line one\r\nline two\n\n\0D", 28),
       "Archive t.tar created 15-06-2001 05:00 on UNIX platform\n",
       "comments:\nline one\r\nline two\n\n"},
      {"empty comment", 0x10, 3, std::string("\0D", 2),
       "Archive  created 15-06-2001 05:00 on UNIX platform\n", "comments:\n"},
      {"bits 0x01, 0x40, 0x80 pass", 0xC1, 3, "D",
       "Archive  created 15-06-2001 05:00 on UNIX platform\n", ""},
      {"code 8", 0, 8, "D", "Archive  created 15-06-2001 05:00 on unknown (0x8) platform\n", ""},
      {"code 255", 0, 255, "D", "Archive  created 15-06-2001 05:00 on unknown (0xFF) platform\n",
       ""},
  };
  set_time_zone(nullptr);
  for (const Case& c : cases) {
    crc_location = 0;
    crc32_update(nullptr, 0);
    crc32_update((const uint8_t*)"x", 1);
    Outcome o = run_on(read_gzip_header, gzip_member(8, c.flags, c.os, c.fields));
    EXPECT_EQ(o.result, 0) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(o.next, deflate_start) << c.what;
    EXPECT_EQ(crc_location, crc_in_gzip_trailer) << c.what;
    EXPECT_EQ(crc32_update((const uint8_t*)"", 0), 0u) << c.what << ": CRC-32 not reset";
  }
}

// Names of codes 0 to 15 and beyond, in the gzip reader and the zip reader:
// the two differ only at 8 and 9.
std::string gzip_platform(uint8_t code) {
  std::string out = run_on(read_gzip_header, gzip_member(8, 0, code, "D")).out;
  std::string head = "Archive  created 15-06-2001 05:00 on ";
  EXPECT_EQ(out.substr(0, head.size()), head);
  return out.substr(head.size());
}

std::string zip_entry(uint16_t flags, uint16_t method, uint8_t platform, const std::string& name,
                      const std::string& extra, uint32_t crc = 0) {
  return std::string("PK\3\4\x14") + (char)platform + le16(flags) + le16(method) +
         le32(0x2AF35A21) + le32(crc) + le32(1234) + le32(5678) + le16(name.size()) +
         le16(extra.size()) + name + extra;
}

std::string zip_platform(uint8_t code) {
  std::string out = run_on(read_zip_header, zip_entry(0, 8, code, "n", "") + "D").out;
  std::string head = "ZIP Archive containing n created on ";
  EXPECT_EQ(out.substr(0, head.size()), head);
  return out.substr(head.size());
}

TEST(PlatformNames, BothTables) {
  const char* names[] = {
      "MS-DOS",        "Amiga",         "VAX/VMS",       "UNIX",   "unknown (0x4)", "Atari",
      "OS/2",          "Macintosh",     "Z-System",      "CP/M",   "TOPS20",        "Windows NT",
      "unknown (0xC)", "unknown (0xD)", "unknown (0xE)", "PRIMOS", "unknown (0x10)"};
  set_time_zone(nullptr);
  for (uint8_t code = 0; code <= 16; code++) {
    std::string want = names[code];
    EXPECT_EQ(zip_platform(code), want + " platform\n") << (int)code;
    if (code == 8 || code == 9) want = code == 8 ? "unknown (0x8)" : "unknown (0x9)";
    EXPECT_EQ(gzip_platform(code), want + " platform\n") << (int)code;
  }
  EXPECT_EQ(zip_platform(255), "unknown (0xFF) platform\n");
}

TEST(GzipHeader, OverlongFieldsAreCutAndConsumed) {
  std::string name(300, 'n');
  std::string comment;
  while (comment.size() < 5000) comment += "comment line\n";
  Outcome o = run_on(read_gzip_header, gzip_member(8, 0x18, 3, name + '\0' + comment + '\0' + "D"));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.out,
            "Archive " + name.substr(0, 259) + " created 15-06-2001 05:00 on UNIX platform\n");
  EXPECT_EQ(o.err, "comments:\n" + comment.substr(0, 4095));
  EXPECT_EQ(o.next, deflate_start);
}

TEST(GzipHeader, DateLineInEachZone) {
  struct Case {
    const char* tz;
    uint32_t time;
    const char* shown;
  } cases[] = {
      {nullptr, june_15_2001_noon_utc, "15-06-2001 05:00"},
      {"CET-1", june_15_2001_noon_utc, "15-06-2001 05:00"},
      {"CET-1CES", june_15_2001_noon_utc, "15-06-2001 06:00"},
      {"EST5EDT", 1009843199, "31-12-2001 15:59"},  // 2001-12-31 23:59:59 UTC
      {nullptr, 0, "31-12-1969 16:00"},             // no time stored: before 1980
      {"GMT0", 0, "31-12-1969 17:00"},
  };
  for (const Case& c : cases) {
    set_time_zone(c.tz);
    Outcome o = run_on(read_gzip_header, gzip_member(8, 0, 0, "D", c.time));
    EXPECT_EQ(o.out, std::string("Archive  created ") + c.shown + " on MS-DOS platform\n")
        << (c.tz ? c.tz : "(no TZ)");
  }
  set_time_zone(nullptr);
}

// ---- zip -------------------------------------------------------------------

TEST(ZipHeader, DeclinesAndRefusals) {
  const std::string tail = " not supported, use unzip to extract\n";
  struct Case {
    const char* what;
    std::string bytes;
    int16_t result;
    std::string out, err;
  } cases[] = {
      {"empty payload", "", 1, "", ""},
      {"gzip member", gzip_member(8, 0, 3, "D"), 1, "", ""},
      {"central directory signature", "PK\1\2\x14\0\0\0\x08\0", 1, "", ""},
      {"three signature bytes", "PK\3", 1, "", ""},
      {"encrypted", zip_entry(0x0001, 8, 0, "a", ""), -1, "",
       err_prefix + "zip file is encrypted.\n"},
      {"encrypted before method", zip_entry(0x0009, 0, 0, "a", ""), -1, "",
       err_prefix + "zip file is encrypted.\n"},
      {"method 0", zip_entry(0, 0, 0, "a", ""), -1, err_prefix + "unstore" + tail, ""},
      {"method 1", zip_entry(0, 1, 0, "a", ""), -1, err_prefix + "unshrink" + tail, ""},
      {"method 2", zip_entry(0, 2, 0, "a", ""), -1, err_prefix + "unreduce" + tail, ""},
      {"method 3", zip_entry(0, 3, 0, "a", ""), -1, err_prefix + "unreduce" + tail, ""},
      {"method 4", zip_entry(0, 4, 0, "a", ""), -1, err_prefix + "unreduce" + tail, ""},
      {"method 5", zip_entry(0x0008, 5, 0, "a", ""), -1, err_prefix + "unreduce" + tail, ""},
      {"method 6", zip_entry(0, 6, 0, "a", ""), -1, err_prefix + "exploding" + tail, ""},
      {"method 7", zip_entry(0, 7, 0, "a", ""), -1, err_prefix + "untokenizing" + tail, ""},
      {"method 9", zip_entry(0, 9, 0, "a", ""), -1, err_prefix + "zip compression type 9" + tail,
       ""},
      {"method 99", zip_entry(0, 99, 0, "a", ""), -1, err_prefix + "zip compression type 99" + tail,
       ""},
      {"method 65535", zip_entry(0, 65535, 0, "a", ""), -1,
       err_prefix + "zip compression type 65535" + tail, ""},
  };
  for (const Case& c : cases) {
    Outcome o = run_on(read_zip_header, c.bytes);
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
  }
}

TEST(ZipHeader, AcceptedEntryIsDescribed) {
  const std::string warning = "\nvolpar: warning -  ";
  struct Case {
    const char* what;
    uint16_t flags;
    uint8_t platform;
    std::string name, extra;
    std::string out;
    uint8_t location;
  } cases[] = {
      {"plain", 0, 3, "backup.tar", "",
       "ZIP Archive containing backup.tar created on UNIX platform\n", crc_in_zip_header},
      {"no name", 0, 0, "", "", "ZIP Archive containing  created on MS-DOS platform\n",
       crc_in_zip_header},
      {"extra field of 260 bytes passed over silently", 0x0006, 8, "a b", std::string(260, 'x'),
       "ZIP Archive containing a b created on Z-System platform\n", crc_in_zip_header},
      {"descriptor, no extra field", 0x0008, 3, "-", "",
       "ZIP Archive containing - created on UNIX platform (Tar-style)\n" + warning +
           "0 bytes extra field ignored\n",
       crc_in_zip_descriptor},
      {"descriptor and extra field", 0x0808, 4, "-", std::string("UT\x05\0\1abcd", 9),
       "ZIP Archive containing - created on unknown (0x4) platform (Tar-style)\n" + warning +
           "9 bytes extra field ignored\n",
       crc_in_zip_descriptor},
      {"overlong name and extra field cut, consumed whole", 0, 0, std::string(300, 'n'),
       std::string(1000, 'e'),
       "ZIP Archive containing " + std::string(259, 'n') + " created on MS-DOS platform\n",
       crc_in_zip_header},
  };
  for (const Case& c : cases) {
    crc_location = 0;
    crc32_update((const uint8_t*)"x", 1);
    Outcome o = run_on(read_zip_header, zip_entry(c.flags, 8, c.platform, c.name, c.extra) + "D");
    EXPECT_EQ(o.result, 0) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.err, "") << c.what;
    EXPECT_EQ(o.next, deflate_start) << c.what;
    EXPECT_EQ(crc_location, c.location) << c.what;
    EXPECT_EQ(crc32_update((const uint8_t*)"", 0), 0u) << c.what << ": CRC-32 not reset";
  }
}

// ---- integrity check -------------------------------------------------------

const std::string crc_warning = "\nvolpar: warning - broken file(s), crc32 error!\n";

// The CRC-32 of "123456789", the standard check value.
const std::string check_data = "123456789";
const uint32_t check_crc = 0xCBF43926;

TEST(Integrity, StoredValueWhereTheContainerKeepsIt) {
  const std::string sig = "PK\7\x08";
  struct Case {
    const char* what;
    uint8_t location;
    std::string data, after;  // decompressed bytes; what follows the deflate data
    uint32_t header_crc;
    int16_t result;
    int next;  // the byte that follows what the check should read
  } cases[] = {
      {"gzip trailer", crc_in_gzip_trailer, check_data, le32(check_crc) + le32(9) + "N", 0, 0, 'N'},
      {"gzip, wrong ISIZE", crc_in_gzip_trailer, check_data, le32(check_crc) + le32(7), 0, 0, -1},
      {"gzip, one bit off", crc_in_gzip_trailer, check_data, le32(check_crc ^ 0x80) + le32(9), 0,
       -1, -1},
      {"gzip, trailer cut short", crc_in_gzip_trailer, check_data,
       le32(check_crc) + std::string("\x09\0\0", 3), 0, -1, -1},
      {"gzip, no trailer", crc_in_gzip_trailer, check_data, "", 0, -1, -1},
      {"gzip, empty tar stream", crc_in_gzip_trailer, "", le32(0) + le32(0), 0, 0, -1},
      {"zip header", crc_in_zip_header, check_data, "N", check_crc, 0, 'N'},
      {"zip header, wrong", crc_in_zip_header, check_data, "N", check_crc ^ 1, -1, 'N'},
      {"zip header, empty tar stream", crc_in_zip_header, "", "", 0, 0, -1},
      {"descriptor with signature", crc_in_zip_descriptor, check_data,
       sig + le32(check_crc) + le32(0xFFFFFFFF) + le32(0) + "PK", 0, 0, 'P'},
      {"descriptor with signature, wrong", crc_in_zip_descriptor, check_data,
       sig + le32(check_crc ^ 0x10000) + le32(11) + le32(9), 0, -1, -1},
      {"zip64 descriptor with signature", crc_in_zip_descriptor, check_data,
       sig + le32(check_crc) + le32(11) + le32(0) + le32(9) + le32(0), 0, 0, 9},
      {"descriptor without signature", crc_in_zip_descriptor, check_data,
       le32(check_crc) + le32(11) + le32(9), 0, 0, -1},
      {"descriptor without signature, then the next header", crc_in_zip_descriptor, check_data,
       le32(check_crc) + le32(11) + le32(9) + "PK\1\2ab", 0, 0, 'a'},
      {"descriptor without signature, wrong", crc_in_zip_descriptor, check_data,
       le32(11) + le32(check_crc) + le32(9), 0, -1, -1},
      {"descriptor with signature cut short", crc_in_zip_descriptor, check_data,
       sig + le32(check_crc) + le32(11) + "\x09\0\0", 0, -1, -1},
      {"descriptor without signature cut short", crc_in_zip_descriptor, check_data,
       le32(check_crc) + le32(11) + "\x09\0\0", 0, -1, -1},
  };
  for (const Case& c : cases) {
    crc32_update(nullptr, 0);
    crc32_update((const uint8_t*)c.data.data(), c.data.size());
    crc_location = c.location;
    memcpy(zip_header + 14, le32(c.header_crc).data(), 4);
    Outcome o = run_on(check_integrity, c.after);
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.out, c.result == 0 ? "" : crc_warning) << c.what;
    EXPECT_EQ(o.err, "") << c.what;
    EXPECT_EQ(o.next, c.next) << c.what;
  }
}

}  // namespace
