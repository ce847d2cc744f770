#pragma once
// Wall-clock helpers for the headers of the formats that record a start time (.asc, .blf, .trc).
// Such a file starts at its first frame's time truncated to the millisecond (the precision of
// those headers), and every frame's time is stored relative to that start, so a reader adding the
// two recovers the microseconds. A file that receives no frame starts when it was opened.
#include <cstdint>
#include <string>

namespace corvel::canio::trace_clock {

// Broken-down local time, the fields of a Windows SYSTEMTIME plus the zone offset.
struct LocalTime {
  int year = 1970;
  int month = 1;        // 1..12
  int day_of_week = 4;  // 0 = Sunday
  int day = 1;          // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  long utc_offset = 0;  // seconds east of UTC
};

// Now, in whole microseconds since the epoch.
int64_t now_micros();

// `micros` rounded down to a whole millisecond.
inline int64_t truncate_to_millis(int64_t micros) {
  int64_t r = micros % 1000;
  return micros - (r < 0 ? r + 1000 : r);
}

LocalTime local_time(int64_t micros);

// "Tue Nov 14 10:13:20.000 pm 2023": Vector's header date (English names, 12-hour clock).
std::string vector_date(const LocalTime& t);

// Days since 1899-12-30 in local time with the fraction of the day (PEAK's start time).
double ole_days(int64_t micros, const LocalTime& t);

}  // namespace corvel::canio::trace_clock
