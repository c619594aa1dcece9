// DATE <-> SYSTEMTIME, on the DATE calendar of calendar.h (days from
// 1899-12-30, the fraction counting forward from midnight also for
// negative dates, the years 100 to 9999).
#include <chrono>

#include "calendar.h"
#include "ovrt/api.h"

extern "C" {

INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime) {
  if (!lpSystemTime) return FALSE;
  ovos::DateParts parts;
  if (!ovos::SplitDate(vtime, 86400, &parts)) return FALSE;
  const int64_t secs = parts.ticks;
  lpSystemTime->wYear = static_cast<WORD>(static_cast<int>(parts.day.year()));
  lpSystemTime->wMonth = static_cast<WORD>(static_cast<unsigned>(parts.day.month()));
  lpSystemTime->wDayOfWeek = static_cast<WORD>(parts.weekday.c_encoding());
  lpSystemTime->wDay = static_cast<WORD>(static_cast<unsigned>(parts.day.day()));
  lpSystemTime->wHour = static_cast<WORD>(secs / 3600);
  lpSystemTime->wMinute = static_cast<WORD>(secs / 60 % 60);
  lpSystemTime->wSecond = static_cast<WORD>(secs % 60);
  lpSystemTime->wMilliseconds = 0;
  return TRUE;
}

INT SystemTimeToVariantTime(SYSTEMTIME* lpSystemTime, DOUBLE* pvtime) {
  if (!lpSystemTime || !pvtime) return FALSE;
  const SYSTEMTIME& st = *lpSystemTime;
  // Month and day are range-checked first: std::chrono keeps only their
  // low eight bits.
  if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31)
    return FALSE;
  const std::chrono::year_month_day day{std::chrono::year{st.wYear}, std::chrono::month{st.wMonth},
                                        std::chrono::day{st.wDay}};
  if (!day.ok()) return FALSE;
  if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59) return FALSE;
  // Milliseconds are ignored, as the platform does.
  *pvtime = ovos::DateOf(day, st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond);
  return TRUE;
}

}  // extern "C"
