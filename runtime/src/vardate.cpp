// DATE <-> SYSTEMTIME. A DATE counts days from 1899-12-30 (day 0); its
// fraction is the time of day, and for negative dates that fraction still
// counts forward from midnight, so -1.25 is 1899-12-29 06:00. The calendar
// is the proleptic Gregorian one over the years 100 to 9999.
#include <cmath>

#include "ovrt/api.h"

namespace {

constexpr int64_t kDateMin = -657434;  // 100-01-01
constexpr int64_t kDateMax = 2958465;  // 9999-12-31
constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 as a DATE

// Days since 1970-01-01 of a Gregorian date (Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

extern "C" {

INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime) {
  if (!lpSystemTime) return FALSE;
  if (!(vtime > kDateMin - 1.0 && vtime < kDateMax + 1.0)) return FALSE;
  const double whole = std::trunc(vtime);
  const double frac = std::fabs(vtime - whole);
  int64_t day = static_cast<int64_t>(whole);
  int64_t secs = static_cast<int64_t>(std::floor(frac * 86400.0 + 0.5));
  if (secs >= 86400) {  // rounded up to the next midnight
    secs -= 86400;
    ++day;
  }
  if (day < kDateMin || day > kDateMax) return FALSE;
  int64_t y;
  unsigned m, d;
  const int64_t unix_day = day - kUnixEpochDay;
  CivilFromDays(unix_day, &y, &m, &d);
  const int64_t dow = ((unix_day + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  lpSystemTime->wYear = static_cast<WORD>(y);
  lpSystemTime->wMonth = static_cast<WORD>(m);
  lpSystemTime->wDayOfWeek = static_cast<WORD>(dow);
  lpSystemTime->wDay = static_cast<WORD>(d);
  lpSystemTime->wHour = static_cast<WORD>(secs / 3600);
  lpSystemTime->wMinute = static_cast<WORD>(secs / 60 % 60);
  lpSystemTime->wSecond = static_cast<WORD>(secs % 60);
  lpSystemTime->wMilliseconds = 0;
  return TRUE;
}

INT SystemTimeToVariantTime(SYSTEMTIME* lpSystemTime, DOUBLE* pvtime) {
  if (!lpSystemTime || !pvtime) return FALSE;
  const SYSTEMTIME& st = *lpSystemTime;
  if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12) return FALSE;
  if (st.wDay < 1 || st.wDay > DaysInMonth(st.wYear, st.wMonth)) return FALSE;
  if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59) return FALSE;
  // Milliseconds are ignored, as the platform does.
  const int64_t day = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kUnixEpochDay;
  const double frac = (st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond) / 86400.0;
  *pvtime = day >= 0 ? static_cast<double>(day) + frac : static_cast<double>(day) - frac;
  return TRUE;
}

}  // extern "C"
