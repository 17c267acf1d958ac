// Time zone and the conversion of Unix time stamps to DOS local time,
// shared by both builds so that they show and stamp the same fields. Only 32-bit division is used: the 16-bit build has no 64-bit
// division, so a 64-bit count of seconds is brought into range by
// subtraction first. Dates are counted from 1900-01-01, a Monday.
#include "../platform/platform.h"
#include "time_rules.h"

time_zone_fields time_zone;

void reset_time_zone(void) { time_zone = {}; }

namespace {

const int64_t seconds_1900_to_1970 = 2208988800;
const uint8_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int is_letter(char c) { return (uint8_t)((c | 0x20) - 'a') < 26; }

int is_leap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Where a moment lies in its year, for the daylight-saving rule. Days of
// the year and weekdays fit 16 bits, which keeps their arithmetic short in
// the 16-bit build.
struct day_place {
  uint16_t day_of_year;  // 0 for January 1st
  uint16_t weekday;      // 0 Sunday
  uint32_t second_of_day;
};

// Seconds since 1970 to calendar fields; moments before 1900 read as
// 1900-01-01 00:00:00.
void fill_fields(int64_t seconds, local_time* out, day_place* place) {
  seconds += seconds_1900_to_1970;
  if (seconds < 0) seconds = 0;
  uint32_t days = 0;
  while (seconds >= 0x80000000) {
    seconds -= (int64_t)24855 * 86400;
    days += 24855;
  }
  uint32_t rest = (uint32_t)seconds;
  days += rest / 86400;
  rest %= 86400;
  place->second_of_day = rest;
  place->weekday = (uint16_t)((days + 1) % 7);
  int32_t year = 1900;
  // Four years at a time from 1901 to 2096, each four with one leap year;
  // then a year at a time (1900 and 2100 are not leap years).
  if (days >= 365 + 1461) {
    days -= 365;
    year = 1901;
    do {
      days -= 1461;
      year += 4;
    } while (days >= 1461 && year < 2097);
  }
  for (;;) {
    uint32_t length = 365 + (uint32_t)is_leap(year);
    if (days < length) break;
    days -= length;
    year++;
  }
  uint16_t day = (uint16_t)days;
  place->day_of_year = day;
  uint16_t month = 0;
  for (;;) {
    uint16_t length = (uint16_t)(month_days[month] + (month == 1 && is_leap(year)));
    if (day < length) break;
    day = (uint16_t)(day - length);
    month++;
  }
  out->year = year;
  out->month = (int16_t)(month + 1);
  out->day = (int16_t)(day + 1);
  uint16_t minutes = (uint16_t)(rest / 60);
  out->hour = (int16_t)(minutes / 60);
  out->minute = (int16_t)(minutes % 60);
  out->second = (int16_t)(rest % 60);
}

// The last Sunday on or before day of the year, given January 1st's weekday.
uint16_t sunday_before(uint16_t day, uint16_t january1) {
  return (uint16_t)(day - (january1 + day) % 7);
}

// Whether a moment of local standard time lies in the daylight-saving period.
// From 2007: 2:00 on the second Sunday of March to 2:00 daylight time (1:00
// standard) on the first Sunday of November. Up to 2006: from the first
// Sunday of April (the last Sunday of April before 1987) to the last Sunday
// of October, at the same hours.
int in_daylight_period(int32_t year, const day_place* place) {
  uint16_t leap = (uint16_t)is_leap(year);
  uint16_t january1 = (uint16_t)((place->weekday + 7 - place->day_of_year % 7) % 7);
  uint16_t last_start_day, last_end_day;  // the latest day each Sunday can fall on
  if (year >= 2007) {
    last_start_day = (uint16_t)(72 + leap);   // March 14th
    last_end_day = (uint16_t)(310 + leap);    // November 7th
  } else {
    last_start_day = (uint16_t)(year < 1987 ? 119 + leap : 96 + leap);  // April 30th, 7th
    last_end_day = (uint16_t)(303 + leap);    // October 31st
  }
  uint16_t start = sunday_before(last_start_day, january1);
  uint16_t end = sunday_before(last_end_day, january1);
  uint16_t day = place->day_of_year;
  uint32_t second = place->second_of_day;
  if (day < start || (day == start && second < 7200)) return 0;
  if (day > end || (day == end && second >= 3600)) return 0;
  return 1;
}

}  // namespace

void set_time_zone(const char* tz) {
  time_zone = {};
  if (tz == 0 || !is_letter(tz[0]) || !is_letter(tz[1]) || !is_letter(tz[2])) return;
  const char* p = tz + 3;
  int32_t sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  int32_t hours = 0;
  int digits = 0;
  while (digits < 2 && (uint8_t)(*p - '0') < 10) {
    hours = hours * 10 + (*p++ - '0');
    digits++;
  }
  if (digits == 0 || (*p != 0 && !is_letter(*p))) return;
  time_zone.zone_offset = sign * hours * 3600;
  time_zone.daylight_flag = *p != 0;
}

void read_time_zone(void) { set_time_zone(get_environment("TZ")); }

void convert_to_local(int64_t unix_time, local_time* out) {
  int64_t standard = unix_time - time_zone.zone_offset;
  day_place place;
  fill_fields(standard, out, &place);
  if (time_zone.daylight_flag && in_daylight_period(out->year, &place))
    fill_fields(standard + 3600, out, &place);
}

int64_t convert_from_local(const local_time* in) {
  uint32_t days = 0;
  for (int32_t year = 1900; year < in->year; year++) days += 365 + (uint32_t)is_leap(year);
  for (int month = 1; month < in->month; month++)
    days += month_days[month - 1] + (month == 2 && is_leap(in->year));
  days += (uint32_t)(in->day - 1);
  int64_t local = (int64_t)days * 86400 + in->hour * 3600 + in->minute * 60 + in->second -
                  seconds_1900_to_1970;
  if (time_zone.daylight_flag) {
    // Local daylight time is an hour ahead of standard time.
    local_time fields;
    day_place place;
    fill_fields(local - 3600, &fields, &place);
    if (in_daylight_period(fields.year, &place)) local -= 3600;
  }
  return local + time_zone.zone_offset;
}

void dos_stamp(const local_time* t, uint16_t* dos_time, uint16_t* dos_date) {
  if (t->year < 1980) {
    *dos_time = 0;
    *dos_date = (1 << 5) | 1;  // 1980-01-01 00:00:00
  } else if (t->year > 2107) {
    *dos_time = (23 << 11) | (59 << 5) | 29;  // 2107-12-31 23:59:58
    *dos_date = (uint16_t)((127 << 9) | (12 << 5) | 31);
  } else {
    *dos_time = (uint16_t)((t->hour << 11) | (t->minute << 5) | (t->second >> 1));
    *dos_date = (uint16_t)(((t->year - 1980) << 9) | (t->month << 5) | t->day);
  }
}

void dos_unstamp(uint16_t dos_time, uint16_t dos_date, local_time* out) {
  out->year = 1980 + (dos_date >> 9);
  out->month = (int16_t)((dos_date >> 5) & 0x0F);
  out->day = (int16_t)(dos_date & 0x1F);
  out->hour = (int16_t)(dos_time >> 11);
  out->minute = (int16_t)((dos_time >> 5) & 0x3F);
  out->second = (int16_t)((dos_time & 0x1F) * 2);
}

int64_t convert_stamp_to_time(uint16_t dos_time, uint16_t dos_date) {
  local_time fields;
  dos_unstamp(dos_time, dos_date, &fields);
  return convert_from_local(&fields);
}
