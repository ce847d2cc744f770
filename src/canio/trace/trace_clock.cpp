/*
 * Turns microsecond epoch times into local broken-down time and the two header forms built on it.
 * vector_date and ole_days both take a LocalTime from local_time.
 */
#include "canio/trace/trace_clock.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace corvel::canio::trace_clock {

int64_t now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

LocalTime local_time(int64_t micros) {
  // Floor arithmetic keeps ms in 0..999 for times before the epoch. For example, -1500 µs
  // truncates to -2000, so millis is -2, ms is 998 and seconds is -1.
  int64_t millis = truncate_to_millis(micros) / 1000;
  int64_t ms = millis % 1000;
  if (ms < 0) ms += 1000;
  std::time_t seconds = static_cast<std::time_t>((millis - ms) / 1000);
  std::tm tm{};
  LocalTime t;
  // If the conversion fails, the defaults are returned: 1970-01-01, a Thursday, offset 0.
  if (!localtime_r(&seconds, &tm)) return t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day_of_week = tm.tm_wday;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = static_cast<int>(ms);
  t.utc_offset = tm.tm_gmtoff;
  return t;
}

std::string vector_date(const LocalTime& t) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Hour 0 prints as 12 am, 12 as 12 pm and 13 as 1 pm.
  int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  return fmt::format("{} {} {:02} {:02}:{:02}:{:02}.{:03} {} {}", days[t.day_of_week % 7],
                     months[(t.month + 11) % 12], t.day, hour12, t.minute, t.second,
                     t.millisecond, t.hour < 12 ? "am" : "pm", t.year);
}

double ole_days(int64_t micros, const LocalTime& t) {
  // 25569 days lie between 1899-12-30 and 1970-01-01.
  double local_seconds = static_cast<double>(micros) / 1e6 + static_cast<double>(t.utc_offset);
  return 25569.0 + local_seconds / 86400.0;
}

}  // namespace corvel::canio::trace_clock
