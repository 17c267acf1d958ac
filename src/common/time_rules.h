// The time zone and the rules that turn a Unix time stamp into DOS local
// time, shared by both builds so that they show and stamp the same fields.
#ifndef VOLPAR_TIME_RULES_H
#define VOLPAR_TIME_RULES_H

#include "../platform/portab.h"

// Seconds west of UTC and the daylight flag, from TZ ("EST5EDT", "CET-1").
// Absent or malformed: 18000 with daylight saving.
struct time_zone_fields {
  int32_t zone_offset = 18000;
  int daylight_flag = 1;
};
extern time_zone_fields time_zone;
// Puts the time zone back to its start values (as for an absent TZ).
void reset_time_zone(void);
// Parses a TZ value (null for none) into zone_offset and daylight_flag.
void set_time_zone(const char* tz);
// Reads TZ from the environment; called once at start-up.
void read_time_zone(void);

struct local_time {
  int32_t year;  // full year, such as 2001
  int16_t month; // 1..12
  int16_t day;   // 1..31
  int16_t hour, minute, second;
};

// Seconds since 1970 (UTC) to local time: minus zone_offset, plus an hour
// inside the daylight-saving period when daylight_flag is set. 64-bit
// because a tar time field holds up to 36 bits; only additions,
// subtractions and comparisons are done on such values (the 16-bit build
// has no 64-bit division).
void convert_to_local(int64_t unix_time, struct local_time* out);
// Local time fields back to the Unix time that convert_to_local takes; in
// the hour that repeats when daylight saving ends, the daylight one.
int64_t convert_from_local(const struct local_time* in);

// DOS packed time and date words of a local time; years outside 1980..2107
// are clamped to 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
void dos_stamp(const struct local_time* t, uint16_t* dos_time, uint16_t* dos_date);
// The fields of DOS packed time and date words.
void dos_unstamp(uint16_t dos_time, uint16_t dos_date, struct local_time* out);

#endif
