// The shared platform code: the message formatter, the time zone rule, the
// Unix-to-DOS local time conversion and the DOS packed stamp.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "common/format.h"
#include "common/time_rules.h"
#include "platform/platform.h"

namespace {

// Runs one formatting call through a 256-byte buffer and returns the text. The count is dropped,
// so a case that outgrew the buffer would show up only as a shorter string.
template <typename... Args>
std::string fmt(const char* f, Args... args) {
  char text[256];
  format_text(text, sizeof text, f, args...);
  return text;
}

TEST(Formatter, Conversions) {
  // An unknown conversion ends the output, so "a%qb" gives just "a". Zero padding goes after the
  // sign, which counts towards the width: -42 under %05i is "-0042".
  struct Case {
    std::string got, want;
  } cases[] = {
      {fmt("%s|%i|%u", "abc", (int32_t)-42, (uint32_t)4000000000u), "abc|-42|4000000000"},
      {fmt("%02i-%02i-%02i", 5, 12, 2001), "05-12-2001"},
      {fmt("unknown (0x%X)", (uint32_t)255), "unknown (0xFF)"},
      {fmt("unknown (0x%X)", (uint32_t)8), "unknown (0x8)"},
      {fmt("%X %u %%", (uint32_t)0xBEEF, (uint32_t)0), "BEEF 0 %"},
      {fmt("%5i|%05i|%3u", 42, -42, (uint32_t)7), "   42|-0042|  7"},
      {fmt("a%qb", 1), "a"},
      {fmt("%s", ""), ""},
      {fmt("%i", (int32_t)-2147483647 - 1), "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Formatter, CutsToCapacityButCountsAll) {
  // Room for three characters and the terminator. The returned 6 is the length of the uncut text,
  // so a caller can tell that it was cut.
  char text[4];
  EXPECT_EQ(format_text(text, sizeof text, "%s", "abcdef"), 6u);
  EXPECT_STREQ(text, "abc");
}

TEST(Formatter, LongTextReachesTheConsoleWhole) {
  // 5003 characters with an end marker, so text dropped in the middle or at the tail makes the
  // comparison fail.
  std::string comment(5000, 'x');
  comment += "end";
  testing::internal::CaptureStderr();
  print_err("comments:\n%s", comment.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "comments:\n" + comment);
}

struct Zone {
  const char* tz;
  // Seconds west of Greenwich: EST5 is 5 * 3600 = 18000, and a zone to the east such as CET-1 is
  // negative.
  int32_t offset;
  int daylight;
};

TEST(TimeZone, Parsing) {
  // An absent or empty string gives 18000 with daylight saving. The empty one comes right after
  // ABC12DEF, which shows that the default is set again rather than the last zone kept.
  const Zone zones[] = {
      {nullptr, 18000, 1},   {"EST5EDT", 18000, 1}, {"CET-1", -3600, 0}, {"CET-1CDT", -3600, 1},
      {"PST8PDT", 28800, 1}, {"GMT0", 0, 0},        {"XYZ+3", 10800, 0}, {"ABC12DEF", 43200, 1},
      {"", 18000, 1},        {"EST", 18000, 1},     {"E5", 18000, 1},    {"EST5:30", 18000, 1},
      {"12345", 18000, 1},   {"EST-", 18000, 1},
  };
  for (const Zone& z : zones) {
    set_time_zone(z.tz);
    EXPECT_EQ(time_zone.zone_offset, z.offset) << (z.tz ? z.tz : "(absent)");
    EXPECT_EQ(time_zone.daylight_flag, z.daylight) << (z.tz ? z.tz : "(absent)");
  }
  // The zone is global state shared by the tests, so each test that changes it puts the default
  // back.
  set_time_zone(nullptr);
}

local_time local_of(int64_t unix_time) {
  local_time t;
  convert_to_local(unix_time, &t);
  return t;
}

const uint32_t june_15_2001_noon_utc = 992606400;

TEST(LocalTime, ByTheZoneAlone) {
  struct Case {
    const char* tz;
    int hour;
  } cases[] = {{nullptr, 8}, {"EST5EDT", 8}, {"CET-1", 13}, {"CET-1CES", 14},
               {"UTC0", 12},  {"PST8PDT", 5}, {"XYZ+3", 9}};
  for (const Case& c : cases) {
    set_time_zone(c.tz);
    local_time t = local_of(june_15_2001_noon_utc);
    EXPECT_EQ(t.year, 2001);
    EXPECT_EQ(t.month, 6);
    EXPECT_EQ(t.day, 15);
    EXPECT_EQ(t.hour, c.hour) << (c.tz ? c.tz : "(absent)");
    EXPECT_EQ(t.minute, 0);
  }
  set_time_zone(nullptr);
}

// The Unix time of a local standard time, for checking the daylight edges.
int64_t standard_of(int year, int month, int day, int hour, int minute) {
  local_time t{year, (int16_t)month, (int16_t)day, (int16_t)hour, (int16_t)minute, 0};
  int saved = time_zone.daylight_flag;
  time_zone.daylight_flag = 0;
  int64_t s = convert_from_local(&t);
  time_zone.daylight_flag = saved;
  return s;
}

TEST(LocalTime, DaylightEdges) {
  set_time_zone("EST5EDT");
  // Times in local standard time; daylight saving starts at 2:00 standard
  // time and ends at 2:00 daylight time, 1:00 standard.
  struct Case {
    int year, month, day, hour, minute;
    int want_hour;
  } cases[] = {
      // 2001: the first Sunday of April is the 1st, the last of October the 28th.
      {2001, 4, 1, 1, 59, 1},
      {2001, 4, 1, 2, 0, 3},
      {2001, 10, 28, 0, 59, 1},
      {2001, 10, 28, 1, 0, 1},
      // 1986: the last Sunday of April (the 27th) starts it.
      {1986, 4, 6, 12, 0, 12},
      {1986, 4, 27, 1, 0, 1},
      {1986, 4, 27, 2, 0, 3},
      // 1987: the first Sunday of April is the 5th.
      {1987, 4, 5, 2, 0, 3},
      {1987, 4, 4, 23, 0, 23},
      {2001, 1, 15, 12, 0, 12},
      // 2006, the old rule's last year: April 2nd to October 29th.
      {2006, 3, 12, 12, 0, 12},
      {2006, 4, 2, 2, 0, 3},
      {2006, 10, 29, 0, 59, 1},
      {2006, 10, 29, 1, 0, 1},
      {2006, 11, 5, 0, 30, 0},
      // 2007: March 11th (the second Sunday; the 4th is the first) to November 4th.
      {2007, 3, 4, 12, 0, 12},
      {2007, 3, 11, 1, 59, 1},
      {2007, 3, 11, 2, 0, 3},
      {2007, 10, 28, 12, 0, 13},
      {2007, 11, 4, 0, 59, 1},
      {2007, 11, 4, 1, 0, 1},
      // 2012, a leap year: March 11th to November 4th; 2010: March 14th, November 7th.
      {2012, 3, 11, 2, 0, 3},
      {2012, 3, 10, 23, 0, 23},
      {2012, 11, 4, 0, 30, 1},
      {2010, 3, 14, 1, 59, 1},
      {2010, 3, 14, 2, 0, 3},
      {2010, 11, 7, 0, 59, 1},
      {2010, 11, 7, 1, 0, 1},
  };
  for (const Case& c : cases) {
    local_time t = local_of(standard_of(c.year, c.month, c.day, c.hour, c.minute));
    EXPECT_EQ(t.hour, c.want_hour) << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                   << ":" << c.minute;
    EXPECT_EQ(t.minute, c.minute);
  }
  set_time_zone(nullptr);
}

TEST(LocalTime, BeforeAndAfterTheDosRange) {
  set_time_zone(nullptr);
  local_time t = local_of(0);  // gzip's "no time": before 1970 in the zone
  EXPECT_EQ(t.year, 1969);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 31);
  EXPECT_EQ(t.hour, 19);
  local_time late = local_of((int64_t)1 << 36);
  EXPECT_GT(late.year, 4000);
}

TEST(DosStamp, PackingAndClamping) {
  local_time t{2000, 6, 15, 13, 45, 31};
  uint16_t time, date;
  dos_stamp(&t, &time, &date);
  // 13 << 11 | 45 << 5 | 31 / 2 = 0x6800 + 0x5A0 + 0xF.
  EXPECT_EQ(time, 0x6DAF);
  // The year counts from 1980: 20 << 9 | 6 << 5 | 15 = 0x2800 + 0xC0 + 0xF.
  EXPECT_EQ(date, 0x28CF);
  local_time back;
  dos_unstamp(time, date, &back);
  EXPECT_EQ(back.second, 30);  // odd seconds round down
  EXPECT_EQ(back.minute, 45);
  EXPECT_EQ(back.year, 2000);

  // A year out of range moves the whole stamp to the nearest end, not the year alone: March 1975
  // becomes the first moment of 1980.
  local_time early{1975, 3, 3, 3, 3, 3};
  dos_stamp(&early, &time, &date);
  dos_unstamp(time, date, &back);
  EXPECT_EQ(std::vector<int>({back.year, back.month, back.day, back.hour, back.minute, back.second}),
            std::vector<int>({1980, 1, 1, 0, 0, 0}));
  local_time late{2200, 3, 3, 3, 3, 3};
  dos_stamp(&late, &time, &date);
  dos_unstamp(time, date, &back);
  EXPECT_EQ(std::vector<int>({back.year, back.month, back.day, back.hour, back.minute, back.second}),
            std::vector<int>({2107, 12, 31, 23, 59, 58}));
}

// The fields of moment t against the C library's, for the time zone GMT0.
std::vector<int> calendar_fields(int64_t t) {
  local_time got = local_of(t);
  return {got.year, got.month, got.day, got.hour, got.minute, got.second};
}

std::vector<int> library_fields(int64_t t) {
  time_t want_time = (time_t)t;
  struct tm want;
  gmtime_r(&want_time, &want);
  return {want.tm_year + 1900, want.tm_mon + 1, want.tm_mday, want.tm_hour, want.tm_min, want.tm_sec};
}

TEST(LocalTime, CalendarAgreesWithTheCLibrary) {
  // GMT0: no daylight saving, so the fields are those of UTC.
  set_time_zone("GMT0");
  for (int64_t t = -2208988800LL; t < ((int64_t)1 << 36); t += 86400LL * 123 + 4567)
    ASSERT_EQ(calendar_fields(t), library_fields(t)) << t;
  // Each year's edges, where the count of years in fours and ones turns:
  // the last second of the year before and the first of the year, of
  // February 29th (or March 1st) and of March 1st.
  for (int year = 1901; year <= 2110; year++) {
    for (int edge = 0; edge < 4; edge++) {
      struct tm at = {};
      at.tm_year = year - 1900;
      at.tm_mon = edge < 2 ? 0 : edge == 2 ? 1 : 2;
      at.tm_mday = edge < 2 ? 1 : edge == 2 ? 29 : 1;
      int64_t t = (int64_t)timegm(&at) - (edge == 0);
      ASSERT_EQ(calendar_fields(t), library_fields(t)) << year << " edge " << edge;
    }
  }
  set_time_zone(nullptr);
}

TEST(LocalTime, RoundTripThroughTheInverse) {
  const char* zones[] = {nullptr, "CET-1", "CET-1CES", "PST8PDT", "GMT0"};
  for (const char* z : zones) {
    set_time_zone(z);
    for (uint32_t t = 315532800u + 7200; t < 4000000000u; t += 86400u * 37 + 3607) {
      local_time a = local_of(t), b = local_of(convert_from_local(&a));
      ASSERT_EQ(std::vector<int>({a.year, a.month, a.day, a.hour, a.minute, a.second}),
                std::vector<int>({b.year, b.month, b.day, b.hour, b.minute, b.second}))
          << (z ? z : "(absent)") << " " << t;
    }
  }
  set_time_zone(nullptr);
}

}  // namespace
