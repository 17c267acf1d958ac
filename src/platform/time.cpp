// Time zone, the time shift and the conversion of Unix time stamps to DOS
// local time, shared by both builds so that they show and stamp the same
// fields. Only 32-bit division is used: the 16-bit build has no 64-bit
// division, so 64-bit values are brought into range by subtraction first.
#include "platform.h"

int32_t zone_offset = 18000;
int daylight_flag = 1;

namespace {

int is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int32_t days_from_civil(int32_t year, int32_t month, int32_t day) {
  year -= month <= 2;
  int32_t era = (year >= 0 ? year : year - 399) / 400;
  int32_t year_of_era = year - era * 400;
  int32_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int32_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void civil_from_days(int32_t days, local_time* out) {
  days += 719468;
  int32_t era = (days >= 0 ? days : days - 146096) / 146097;
  int32_t day_of_era = days - era * 146097;
  int32_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int32_t mp = (5 * day_of_year + 2) / 153;
  int32_t month = mp + (mp < 10 ? 3 : -9);
  out->day = (int16_t)(day_of_year - (153 * mp + 2) / 5 + 1);
  out->month = (int16_t)month;
  out->year = year_of_era + era * 400 + (month <= 2);
}

// Splits seconds since 1970 into whole days and the seconds of the day.
const int64_t day_block_seconds = 4294944000;  // 49710 days, below 2^32
const int32_t day_block_days = 49710;

void split_days(int64_t seconds, int32_t* days, int32_t* second_of_day) {
  int32_t whole = 0;
  while (seconds < 0) {
    seconds += day_block_seconds;
    whole -= day_block_days;
  }
  while (seconds >= day_block_seconds) {
    seconds -= day_block_seconds;
    whole += day_block_days;
  }
  uint32_t rest = (uint32_t)seconds;
  *days = whole + (int32_t)(rest / 86400);
  *second_of_day = (int32_t)(rest % 86400);
}

// Weekday of a day count from 1970-01-01 (a Thursday); 0 is Sunday.
int32_t weekday(int32_t days) {
  int32_t w = (days + 4) % 7;
  return w < 0 ? w + 7 : w;
}

// Whether a moment of local standard time lies in the daylight-saving period:
// from 2:00 on the first Sunday of April (the last Sunday of April before
// 1987) to 2:00 on the last Sunday of October.
int in_daylight_period(int32_t days, int32_t second_of_day, int32_t year) {
  int32_t start;
  if (year < 1987) {
    int32_t april30 = days_from_civil(year, 4, 30);
    start = april30 - weekday(april30);
  } else {
    int32_t april1 = days_from_civil(year, 4, 1);
    start = april1 + (7 - weekday(april1)) % 7;
  }
  int32_t october31 = days_from_civil(year, 10, 31);
  int32_t end = october31 - weekday(october31);
  if (days < start || (days == start && second_of_day < 7200)) return 0;
  if (days > end || (days == end && second_of_day >= 7200)) return 0;
  return 1;
}

void fill_fields(int64_t seconds, local_time* out, int32_t* days_out, int32_t* second_out) {
  int32_t days, second_of_day;
  split_days(seconds, &days, &second_of_day);
  civil_from_days(days, out);
  out->hour = (int16_t)(second_of_day / 3600);
  out->minute = (int16_t)(second_of_day / 60 % 60);
  out->second = (int16_t)(second_of_day % 60);
  *days_out = days;
  *second_out = second_of_day;
}

}  // namespace

void set_time_zone(const char* tz) {
  zone_offset = 18000;
  daylight_flag = 1;
  if (tz == 0) return;
  if (!is_letter(tz[0]) || !is_letter(tz[1]) || !is_letter(tz[2])) return;
  const char* p = tz + 3;
  int32_t sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  if (*p < '0' || *p > '9') return;
  int32_t hours = *p++ - '0';
  if (*p >= '0' && *p <= '9') hours = hours * 10 + (*p++ - '0');
  if (*p != 0 && !is_letter(*p)) return;
  zone_offset = sign * hours * 3600;
  daylight_flag = *p != 0;
}

void read_time_zone(void) { set_time_zone(get_environment("TZ")); }

int64_t shift_unix_time(int64_t unix_time) {
  if (zone_offset == 18000) return unix_time - 10800;
  return unix_time - 25200 + zone_offset;
}

void convert_to_local(int64_t shifted_time, local_time* out) {
  int64_t standard = shifted_time - zone_offset;
  int32_t days, second_of_day;
  fill_fields(standard, out, &days, &second_of_day);
  if (daylight_flag && in_daylight_period(days, second_of_day, out->year))
    fill_fields(standard + 3600, out, &days, &second_of_day);
}

int64_t convert_from_local(const local_time* in) {
  int32_t days = days_from_civil(in->year, in->month, in->day);
  int32_t second_of_day = in->hour * 3600 + in->minute * 60 + in->second;
  int64_t local = (int64_t)days * 86400 + second_of_day;
  if (daylight_flag) {
    // Local daylight time is an hour ahead of standard time.
    int32_t d, s;
    split_days(local - 3600, &d, &s);
    if (in_daylight_period(d, s, in->year)) local -= 3600;
  }
  return local + zone_offset;
}

void dos_stamp(const local_time* t, uint16_t* dos_time, uint16_t* dos_date) {
  if (t->year < 1980) {
    *dos_time = 0;
    *dos_date = (0 << 9) | (1 << 5) | 1;
    return;
  }
  if (t->year > 2107) {
    *dos_time = (uint16_t)((23 << 11) | (59 << 5) | 29);
    *dos_date = (uint16_t)((127 << 9) | (12 << 5) | 31);
    return;
  }
  *dos_time = (uint16_t)(((t->hour & 0x1F) << 11) | ((t->minute & 0x3F) << 5) |
                         ((t->second / 2) & 0x1F));
  *dos_date = (uint16_t)((((t->year - 1980) & 0x7F) << 9) | ((t->month & 0x0F) << 5) |
                         (t->day & 0x1F));
}

void dos_unstamp(uint16_t dos_time, uint16_t dos_date, local_time* out) {
  out->year = 1980 + (dos_date >> 9);
  out->month = (int16_t)((dos_date >> 5) & 0x0F);
  out->day = (int16_t)(dos_date & 0x1F);
  out->hour = (int16_t)(dos_time >> 11);
  out->minute = (int16_t)((dos_time >> 5) & 0x3F);
  out->second = (int16_t)((dos_time & 0x1F) * 2);
}
