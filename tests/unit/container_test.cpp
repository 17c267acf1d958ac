// The container readers and the integrity check, run on small files through
// the archive stream: results, console output on both streams, where the
// stream stands afterwards, and where the stored CRC-32 is taken from.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "common/stream.h"
#include "common/time_rules.h"
#include "container/container.h"
#include "common/crc32.h"
#include "platform/platform.h"

namespace {

struct Outcome {
  int result;  // the reader's answer
  std::string out, err;
  int next;  // the stream's next byte after the call, -1 at its end
};

// Runs reader on a stream holding bytes, from its first byte.
template <typename Reader>
Outcome run_on(Reader reader, const std::string& bytes) {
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
  close_archive_stream();
  unlink(path);
  return o;
}

std::string le32(uint32_t v) {
  return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}
std::string le16(uint32_t v) { return std::string{(char)v, (char)(v >> 8)}; }

// ---- gzip ------------------------------------------------------------------

container_answer first_gzip_header(void) { return read_gzip_header(0); }
container_answer further_gzip_header(void) { return read_gzip_header(1); }

const uint32_t june_15_2001_noon_utc = 992606400;
const char deflate_start = 'D';  // stands for the first byte of deflate data

std::string gzip_member(uint8_t method, uint8_t flags, uint8_t os, const std::string& fields,
                        uint32_t time = june_15_2001_noon_utc) {
  return std::string("\x1f\x8b") + (char)method + (char)flags + le32(time) + '\0' + (char)os +
         fields;
}

const std::string err_prefix = "\nvolpar: error - ";

// A header CRC: the low 16 bits of the CRC-32 of bytes (plus add).
std::string header_crc(const std::string& bytes, uint32_t add = 0) {
  crc32_reset();
  return le16(((crc32_feed((const uint8_t*)bytes.data(), (uint32_t)bytes.size()), crc32_value()) + add) & 0xFFFF);
}

// A header with flag 0x02, its fields, and its header CRC (plus add).
std::string with_header_crc(uint8_t flags, const std::string& fields, uint32_t add = 0) {
  std::string head = gzip_member(8, flags | 0x02, 3, fields);
  return head + header_crc(head, add);
}

// An extra field: XLEN, then its bytes.
std::string extra_field(const std::string& bytes) { return le16(bytes.size()) + bytes; }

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
      {"reserved flag 0x40", gzip_member(8, 0x40, 3, "D"), -1, "",
       err_prefix + "don't know how to handle extended gzip header.\n"},
      {"reserved flag 0x80 with a comment", gzip_member(8, 0x90, 3, std::string("c\0D", 3)), -1, "",
       err_prefix + "don't know how to handle extended gzip header.\n"},
      {"flag 0x20", gzip_member(8, 0x20, 3, "D"), -1, "", err_prefix + "file is encrypted.\n"},
      {"end of file in the extra field", gzip_member(8, 0x0C, 3, le16(5) + "abc"), -1, "",
       err_prefix + "unexpected EOF\n"},
      {"end of file in XLEN", gzip_member(8, 0x04, 3, "\x05"), -1, "",
       err_prefix + "unexpected EOF\n"},
      {"end of file in the header CRC", gzip_member(8, 0x02, 3, "\x12"), -1, "",
       err_prefix + "unexpected EOF\n"},
      {"header CRC one off", with_header_crc(0x00, "", 1) + "D", -1, "",
       err_prefix + "gzip header checksum error\n"},
      {"header CRC of the fixed header alone, a name after it",
       gzip_member(8, 0x0A, 3, "") + std::string("n\0", 2) + header_crc(gzip_member(8, 0x0A, 3, "")) +
           "D",
       -1, "", err_prefix + "gzip header checksum error\n"},
      {"header CRC one off, after extra field, name, comment",
       with_header_crc(0x1C, extra_field("ab") + std::string("n\0c\0", 4), 0x8000) + "D", -1, "",
       "comments:\nc" + err_prefix + "gzip header checksum error\n"},
      {"encrypted with a header CRC", with_header_crc(0x20, "", 1) + "D", -1, "",
       err_prefix + "file is encrypted.\n"},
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
    Outcome o = run_on(first_gzip_header, c.bytes);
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
      {"no name", 0, 3, "D", "Archive  created 15-06-2001 08:00 on UNIX platform\n", ""},
      {"name with blanks", 0x08, 0, std::string("my old files.tar\0D", 18),
       "Archive my old files.tar created 15-06-2001 08:00 on MS-DOS platform\n", ""},
      {"empty name", 0x08, 11, std::string("\0D", 2),
       "Archive  created 15-06-2001 08:00 on Windows NT platform\n", ""},
      {"comment of several lines", 0x18, 3, std::string("t.tar\0line one\r\nline two\n\n\0D", 28),
       "Archive t.tar created 15-06-2001 08:00 on UNIX platform\n",
       "comments:\nline one\r\nline two\n\n"},
      {"empty comment", 0x10, 3, std::string("\0D", 2),
       "Archive  created 15-06-2001 08:00 on UNIX platform\n", "comments:\n"},
      {"bit 0x01 passes", 0x01, 3, "D", "Archive  created 15-06-2001 08:00 on UNIX platform\n", ""},
      {"empty extra field", 0x04, 3, extra_field("") + "D",
       "Archive  created 15-06-2001 08:00 on UNIX platform\n", ""},
      {"extra field with zero bytes, then name and comment", 0x1C, 3,
       extra_field(std::string("BC\2\0\0\0", 6)) + std::string("a.tar\0note\0D", 12),
       "Archive a.tar created 15-06-2001 08:00 on UNIX platform\n", "comments:\nnote"},
      {"extra field of 300 bytes", 0x04, 3, extra_field(std::string(300, '\xff')) + "D",
       "Archive  created 15-06-2001 08:00 on UNIX platform\n", ""},
      {"code 8", 0, 8, "D", "Archive  created 15-06-2001 08:00 on unknown (0x8) platform\n", ""},
      {"code 255", 0, 255, "D", "Archive  created 15-06-2001 08:00 on unknown (0xFF) platform\n",
       ""},
  };
  set_time_zone(nullptr);
  for (const Case& c : cases) {
    container_state.crc_location = 0;
    crc32_reset();
    crc32_feed((const uint8_t*)"x", 1);
    Outcome o = run_on(first_gzip_header, gzip_member(8, c.flags, c.os, c.fields));
    EXPECT_EQ(o.result, container_accepted) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(o.next, deflate_start) << c.what;
    EXPECT_EQ(container_state.crc_location, crc_in_gzip_trailer) << c.what;
    EXPECT_EQ(crc32_value(), 0u) << c.what << ": CRC-32 not reset";
  }
}

// A right header CRC is taken, over the fixed header alone or over every
// field before it.
TEST(GzipHeader, RightHeaderCrcIsTaken) {
  set_time_zone(nullptr);
  const std::string line = "Archive  created 15-06-2001 08:00 on UNIX platform\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::string out, err;
  } cases[] = {
      {"fixed header", with_header_crc(0x00, ""), line, ""},
      {"extra field, name, comment", with_header_crc(0x1C, extra_field("xy") + std::string("n\0c\0", 4)),
       "Archive n created 15-06-2001 08:00 on UNIX platform\n", "comments:\nc"},
      {"name only", with_header_crc(0x08, std::string("name 3\0", 7)),
       "Archive name 3 created 15-06-2001 08:00 on UNIX platform\n", ""},
  };
  for (const Case& c : cases) {
    Outcome o = run_on(first_gzip_header, c.bytes + "D");
    EXPECT_EQ(o.result, container_accepted) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(o.next, deflate_start) << c.what;
    EXPECT_EQ(crc32_value(), 0u) << c.what << ": CRC-32 not reset";
  }
}

// A member after another member's trailer: read without a word, the same
// fields and checks; anything but 1F 8B 08 is not a member.
TEST(GzipHeader, FurtherMemberIsReadSilently) {
  struct Case {
    const char* what;
    std::string bytes;
    container_answer result;
    std::string err;
  } cases[] = {
      {"plain", gzip_member(8, 0, 3, "D"), container_accepted, ""},
      {"every field", with_header_crc(0x1C, extra_field("BC\2") + std::string("n\0c\0", 4)) + "D", container_accepted,
       ""},
      {"a comment longer than the stage", gzip_member(8, 0x10, 3, std::string(5000, 'c') + '\0' + "D"),
       container_accepted, ""},
      {"nothing after the trailer", "", further_none, ""},
      {"zeros", std::string(16, '\0'), further_not_gzip, ""},
      {"one byte", "\x1f", further_not_gzip, ""},
      {"method 9", gzip_member(9, 0, 3, "D"), further_other_method, ""},
      {"another magic", "\x1f\x9d\x90", further_not_gzip, ""},
      {"header CRC wrong", with_header_crc(0x00, "", 1) + "D", container_refused,
       err_prefix + "gzip header checksum error\n"},
      {"encrypted", gzip_member(8, 0x20, 3, "D"), container_refused, err_prefix + "file is encrypted.\n"},
      {"reserved flag", gzip_member(8, 0x80, 3, "D"), container_refused,
       err_prefix + "don't know how to handle extended gzip header.\n"},
      {"end of file in the name", gzip_member(8, 0x08, 3, "abc"), container_refused, err_prefix + "unexpected EOF\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run_on(further_gzip_header, c.bytes);
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    if (c.result == container_accepted) {
      EXPECT_EQ(o.next, deflate_start) << c.what;
    }
  }
}

// Names of codes 0 to 15 and beyond, in the gzip reader and the zip reader:
// the two differ only at 8 and 9.
std::string gzip_platform(uint8_t code) {
  std::string out = run_on(first_gzip_header, gzip_member(8, 0, code, "D")).out;
  std::string head = "Archive  created 15-06-2001 08:00 on ";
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
  Outcome o = run_on(first_gzip_header, gzip_member(8, 0x18, 3, name + '\0' + comment + '\0' + "D"));
  EXPECT_EQ(o.result, container_accepted);
  EXPECT_EQ(o.out,
            "Archive " + name.substr(0, 259) + " created 15-06-2001 08:00 on UNIX platform\n");
  EXPECT_EQ(o.err, "comments:\n" + comment.substr(0, 4095));
  EXPECT_EQ(o.next, deflate_start);
}

TEST(GzipHeader, DateLineInEachZone) {
  struct Case {
    const char* tz;
    uint32_t time;
    const char* shown;
  } cases[] = {
      {nullptr, june_15_2001_noon_utc, "15-06-2001 08:00"},
      {"CET-1", june_15_2001_noon_utc, "15-06-2001 13:00"},
      {"CET-1CES", june_15_2001_noon_utc, "15-06-2001 14:00"},
      {"UTC0", june_15_2001_noon_utc, "15-06-2001 12:00"},
      {"EST5EDT", 1009843199, "31-12-2001 18:59"},  // 2001-12-31 23:59:59 UTC
      {"CET-1", 1009843199, "01-01-2002 00:59"},
      {nullptr, 1, "31-12-1969 19:00"},             // before 1980
      {"GMT0", 1, "01-01-1970 00:00"},
      {nullptr, 0, ""},                             // no time stored: no date shown
      {"CET-1CES", 0, ""},
  };
  for (const Case& c : cases) {
    set_time_zone(c.tz);
    Outcome o = run_on(first_gzip_header, gzip_member(8, 0, 0, "D", c.time));
    std::string date = *c.shown ? std::string(" ") + c.shown : "";
    EXPECT_EQ(o.out, "Archive  created" + date + " on MS-DOS platform\n") << (c.tz ? c.tz : "(no TZ)");
  }
  set_time_zone(nullptr);
}

// ---- zip -------------------------------------------------------------------

TEST(ZipHeader, DeclinesAndRefusals) {
  const std::string tail = " not supported, use unzip to extract\n";
  struct Case {
    const char* what;
    std::string bytes;
    container_answer result;
    std::string out, err;
  } cases[] = {
      {"empty payload", "", container_absent, "", ""},
      {"gzip member", gzip_member(8, 0, 3, "D"), container_absent, "", ""},
      {"central directory signature", "PK\1\2\x14\0\0\0\x08\0", container_absent, "", ""},
      {"three signature bytes", "PK\3", container_absent, "", ""},
      {"encrypted", zip_entry(0x0001, 8, 0, "a", ""), container_refused, "",
       err_prefix + "zip file is encrypted.\n"},
      {"encrypted before method", zip_entry(0x0009, 0, 0, "a", ""), container_refused, "",
       err_prefix + "zip file is encrypted.\n"},
      {"method 0", zip_entry(0, 0, 0, "a", ""), container_refused, err_prefix + "unstore" + tail, ""},
      {"method 1", zip_entry(0, 1, 0, "a", ""), container_refused, err_prefix + "unshrink" + tail, ""},
      {"method 2", zip_entry(0, 2, 0, "a", ""), container_refused, err_prefix + "unreduce" + tail, ""},
      {"method 3", zip_entry(0, 3, 0, "a", ""), container_refused, err_prefix + "unreduce" + tail, ""},
      {"method 4", zip_entry(0, 4, 0, "a", ""), container_refused, err_prefix + "unreduce" + tail, ""},
      {"method 5", zip_entry(0x0008, 5, 0, "a", ""), container_refused, err_prefix + "unreduce" + tail, ""},
      {"method 6", zip_entry(0, 6, 0, "a", ""), container_refused, err_prefix + "exploding" + tail, ""},
      {"method 7", zip_entry(0, 7, 0, "a", ""), container_refused, err_prefix + "untokenizing" + tail, ""},
      {"method 9", zip_entry(0, 9, 0, "a", ""), container_refused, err_prefix + "zip compression type 9" + tail,
       ""},
      {"method 99", zip_entry(0, 99, 0, "a", ""), container_refused, err_prefix + "zip compression type 99" + tail,
       ""},
      {"method 65535", zip_entry(0, 65535, 0, "a", ""), container_refused,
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
      {"descriptor, no extra field: no warning", 0x0008, 3, "-", "",
       "ZIP Archive containing - created on UNIX platform (Tar-style)\n", crc_in_zip_descriptor},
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
    container_state.crc_location = 0;
    crc32_feed((const uint8_t*)"x", 1);
    Outcome o = run_on(read_zip_header, zip_entry(c.flags, 8, c.platform, c.name, c.extra) + "D");
    EXPECT_EQ(o.result, container_accepted) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.err, "") << c.what;
    EXPECT_EQ(o.next, deflate_start) << c.what;
    EXPECT_EQ(container_state.crc_location, c.location) << c.what;
    EXPECT_EQ(crc32_value(), 0u) << c.what << ": CRC-32 not reset";
  }
}

// ---- integrity check -------------------------------------------------------

// The CRC-32 of "123456789", the standard check value.
const std::string check_data = "123456789";
const uint32_t check_crc = 0xCBF43926;

// The length check_integrity compares ISIZE with.
uint32_t checked_length;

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
      {"gzip trailer", crc_in_gzip_trailer, check_data, le32(check_crc) + le32(9) + "N", 0, integrity_intact, 'N'},
      {"gzip, wrong ISIZE", crc_in_gzip_trailer, check_data, le32(check_crc) + le32(7), 0,
       integrity_length_broken, -1},
      {"gzip, both wrong", crc_in_gzip_trailer, check_data, le32(check_crc ^ 1) + le32(7), 0,
       integrity_crc_broken | integrity_length_broken, -1},
      {"gzip, one bit off", crc_in_gzip_trailer, check_data, le32(check_crc ^ 0x80) + le32(9), 0,
       integrity_crc_broken, -1},
      {"gzip, trailer cut short", crc_in_gzip_trailer, check_data,
       le32(check_crc) + std::string("\x09\0\0", 3), 0, integrity_crc_broken, -1},
      {"gzip, no trailer", crc_in_gzip_trailer, check_data, "", 0, integrity_crc_broken, -1},
      {"gzip, empty tar stream", crc_in_gzip_trailer, "", le32(0) + le32(0), 0, integrity_intact, -1},
      {"zip header", crc_in_zip_header, check_data, "N", check_crc, integrity_intact, 'N'},
      {"zip header, wrong", crc_in_zip_header, check_data, "N", check_crc ^ 1, integrity_crc_broken, 'N'},
      {"zip header, empty tar stream", crc_in_zip_header, "", "", 0, integrity_intact, -1},
      {"descriptor with signature", crc_in_zip_descriptor, check_data,
       sig + le32(check_crc) + le32(0xFFFFFFFF) + le32(0) + "PK", 0, integrity_intact, 'P'},
      {"descriptor with signature, wrong", crc_in_zip_descriptor, check_data,
       sig + le32(check_crc ^ 0x10000) + le32(11) + le32(9), 0, integrity_crc_broken, -1},
      {"zip64 descriptor with signature", crc_in_zip_descriptor, check_data,
       sig + le32(check_crc) + le32(11) + le32(0) + le32(9) + le32(0), 0, integrity_intact, 9},
      {"descriptor without signature", crc_in_zip_descriptor, check_data,
       le32(check_crc) + le32(11) + le32(9), 0, integrity_intact, -1},
      {"descriptor without signature, then the next header", crc_in_zip_descriptor, check_data,
       le32(check_crc) + le32(11) + le32(9) + "PK\1\2ab", 0, integrity_intact, 'a'},
      {"descriptor without signature, wrong", crc_in_zip_descriptor, check_data,
       le32(11) + le32(check_crc) + le32(9), 0, integrity_crc_broken, -1},
      {"descriptor with signature cut short", crc_in_zip_descriptor, check_data,
       sig + le32(check_crc) + le32(11) + "\x09\0\0", 0, integrity_crc_broken, -1},
      {"descriptor without signature cut short", crc_in_zip_descriptor, check_data,
       le32(check_crc) + le32(11) + "\x09\0\0", 0, integrity_crc_broken, -1},
  };
  for (const Case& c : cases) {
    crc32_reset();
    crc32_feed((const uint8_t*)c.data.data(), c.data.size());
    container_state.crc_location = c.location;
    memcpy(container_state.zip_header + 14, le32(c.header_crc).data(), 4);
    checked_length = (uint32_t)c.data.size();
    Outcome o = run_on([]() { return check_integrity(checked_length); }, c.after);
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.out, "") << c.what;  // the driver warns once, at the end
    EXPECT_EQ(o.err, "") << c.what;
    EXPECT_EQ(o.next, c.next) << c.what;
  }
}

}  // namespace
