// Calendar arithmetic of the automation DATE, for the runtime's
// DATE <-> SYSTEMTIME functions and for clients that convert DATE values
// to their own date types (the Python client), so that both read and
// write every DATE the same way. Header-only, on std::chrono's civil
// calendar; nothing here asks the system anything.
//
// A DATE counts days from 1899-12-30 (day 0); its fraction is the time of
// day, and for negative dates that fraction still counts forward from
// midnight, so -1.25 is 1899-12-29 06:00. The calendar is the proleptic
// Gregorian one over the years 100 to 9999.
#ifndef OVOS_CALENDAR_H
#define OVOS_CALENDAR_H

#include <chrono>
#include <cmath>
#include <cstdint>

namespace ovos {

// Day 0 of a DATE.
inline constexpr std::chrono::sys_days kDateDayZero{std::chrono::year{1899} / std::chrono::December / 30};
// The first and the last day a DATE may name: 100-01-01 and 9999-12-31.
inline constexpr int64_t kDateFirstDay = -657434;
inline constexpr int64_t kDateLastDay = 2958465;

// A DATE split into its calendar day and its time of day.
struct DateParts {
  std::chrono::year_month_day day;
  std::chrono::weekday weekday;
  int64_t ticks;  // the time of day in units of 1/ticks_per_day day
};

// SplitDate splits date into its day and its time of day rounded to the
// nearest 1/ticks_per_day of a day (86400: seconds). A time that rounds up
// to midnight moves to the next day, forward in time for negative dates
// too. Returns false, leaving *parts as it was, for NaN or a date that
// rounds to outside 100-01-01 00:00 to 9999-12-31 at the last tick.
inline bool SplitDate(double date, int64_t ticks_per_day, DateParts* parts) {
  // Also keeps the conversions below in range.
  if (!(date > kDateFirstDay - 1.0 && date < kDateLastDay + 1.0)) return false;
  const double whole = std::trunc(date);
  int64_t day = static_cast<int64_t>(whole);
  int64_t ticks = static_cast<int64_t>(std::floor(std::fabs(date - whole) * static_cast<double>(ticks_per_day) + 0.5));
  if (ticks >= ticks_per_day) {  // rounded up to the next midnight
    ticks -= ticks_per_day;
    ++day;
  }
  if (day < kDateFirstDay || day > kDateLastDay) return false;
  const std::chrono::sys_days civil = kDateDayZero + std::chrono::days{day};
  parts->day = std::chrono::year_month_day{civil};
  parts->weekday = std::chrono::weekday{civil};
  parts->ticks = ticks;
  return true;
}

// DateOf returns the DATE of day at seconds past its midnight. day must be
// a valid date (day.ok()); seconds is not checked.
inline double DateOf(std::chrono::year_month_day day, double seconds) {
  const int64_t n = (std::chrono::sys_days{day} - kDateDayZero).count();
  const double fraction = seconds / 86400.0;
  return n >= 0 ? static_cast<double>(n) + fraction : static_cast<double>(n) - fraction;
}

}  // namespace ovos

#endif  // OVOS_CALENDAR_H
