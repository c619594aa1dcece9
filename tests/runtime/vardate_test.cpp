// DATE <-> SYSTEMTIME against hand-checked dates and Python's calendar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "ovplatform.h"

namespace {

// Checks VariantTimeToSystemTime and SystemTimeToVariantTime on a table of known dates, at the
// range limits, on rounding, on invalid fields and against Python's datetime. A DATE counts days
// from 1899-12-30: the part before the point, cut toward zero, is the day, and the size of the
// fraction is the time of day, whatever the sign. So -1.25 is day -1 at 06:00, which is 1899-12-29
// 06:00. Most cases convert one way, compare the fields, then convert back.
struct Known {
  double date;
  int y, mo, d, h, mi, s, dow;  // dow: 0 = Sunday
};

// Weekdays from the calendar: 1899-12-30 was a Saturday, 2000-01-01 too.
const Known kKnown[] = {
    {0.0, 1899, 12, 30, 0, 0, 0, 6},
    {2.5, 1900, 1, 1, 12, 0, 0, 1},
    {-1.25, 1899, 12, 29, 6, 0, 0, 5},
    {-1.0, 1899, 12, 29, 0, 0, 0, 5},
    {-0.25, 1899, 12, 30, 6, 0, 0, 6},
    {36526.0, 2000, 1, 1, 0, 0, 0, 6},
    {36585.0, 2000, 2, 29, 0, 0, 0, 2},
    {-657434.0, 100, 1, 1, 0, 0, 0, 5},
    {-657434.5, 100, 1, 1, 12, 0, 0, 5},
    {2958465.0, 9999, 12, 31, 0, 0, 0, 5},
    {2958465.0 + 86399.0 / 86400.0, 9999, 12, 31, 23, 59, 59, 5},
};

TEST(VariantTime, KnownDatesBothWays) {
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.date);
    SYSTEMTIME st{};
    // Preset so that the zero expected below has to come from the conversion.
    st.wMilliseconds = 999;
    ASSERT_TRUE(VariantTimeToSystemTime(k.date, &st));
    EXPECT_EQ(st.wYear, k.y);
    EXPECT_EQ(st.wMonth, k.mo);
    EXPECT_EQ(st.wDay, k.d);
    EXPECT_EQ(st.wHour, k.h);
    EXPECT_EQ(st.wMinute, k.mi);
    EXPECT_EQ(st.wSecond, k.s);
    EXPECT_EQ(st.wDayOfWeek, k.dow);
    EXPECT_EQ(st.wMilliseconds, 0);
    double back = 123;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &back));
    // The day part of such a date is 0, which has no sign to keep: -0.25 reads as 1899-12-30 06:00
    // and comes back as 0.25.
    if (k.date > -1 && k.date < 0)
      EXPECT_EQ(back, -k.date);  // -0.25 and 0.25 are the same moment
    else
      EXPECT_DOUBLE_EQ(back, k.date);
  }
}

TEST(VariantTime, RangeIsYears100To9999) {
  SYSTEMTIME st;
  // The first value is the day before 100-01-01, and 2958466.0 is 10000-01-01. With 86399.9
  // seconds the last day rounds up to 86400, which carries into year 10000 and is refused as well.
  for (double bad : {-657435.0, -700000.0, 2958466.0, 2958465.0 + 86399.9 / 86400.0, 1e300,
                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(VariantTimeToSystemTime(bad, &st));
  }
  // Numerically below -657434.0 yet in range, because the fraction moves time forward within the
  // day: 0.99 * 86400 = 85536 seconds. A plain comparison with the first day's number would refuse
  // it.
  EXPECT_TRUE(VariantTimeToSystemTime(-657434.99, &st));  // 100-01-01 23:45:36
  EXPECT_EQ(st.wYear, 100);
  EXPECT_EQ(st.wHour, 23);
  EXPECT_FALSE(VariantTimeToSystemTime(0, nullptr));
}

TEST(VariantTime, RoundsToTheNearestSecond) {
  SYSTEMTIME st;
  // Noon is second 43200; 43200.4 rounds back to it, while 43200.6 below gives 43201.
  ASSERT_TRUE(VariantTimeToSystemTime(0.5 + 0.4 / 86400, &st));
  EXPECT_EQ(st.wSecond, 0);
  ASSERT_TRUE(VariantTimeToSystemTime(0.5 + 0.6 / 86400, &st));
  EXPECT_EQ(st.wSecond, 1);
  // Rounding up past midnight moves to the next day, forward in time also
  // for negative dates.
  ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 0.2 / 86400, &st));
  // Day 0 at 86399.8 seconds rounds to 86400, which is 1899-12-31 00:00.
  EXPECT_EQ(st.wDay, 31);
  EXPECT_EQ(st.wHour, 0);
  // Day -1 is 1899-12-29; its 86399.8 seconds round up to a whole day, so the result is the 30th
  // and not the 28th.
  ASSERT_TRUE(VariantTimeToSystemTime(-1.0 - (1.0 - 0.2 / 86400), &st));
  EXPECT_EQ(st.wYear, 1899);
  EXPECT_EQ(st.wMonth, 12);
  EXPECT_EQ(st.wDay, 30);
  EXPECT_EQ(st.wHour, 0);
}

TEST(VariantTime, SystemTimeIsValidated) {
  // Stores the fields unchecked and leaves wDayOfWeek at 0. The valid date below is a Saturday and
  // still converts, so the weekday is not validated.
  auto make = [](int y, int mo, int d, int h, int mi, int s, int ms) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
  };
  // One field is wrong in each case. 268 is 0x10C with low byte 12, and 257 is 0x101 with low byte
  // 1, so narrowing to a byte before the check would accept both. 1900 is no leap year, being
  // divisible by 100 but not by 400.
  struct Bad {
    const char* name;
    SYSTEMTIME st;
  } bad[] = {
      {"year 99", make(99, 12, 31, 0, 0, 0, 0)},      {"year 10000", make(10000, 1, 1, 0, 0, 0, 0)},
      {"month 0", make(2000, 0, 1, 0, 0, 0, 0)},       {"month 13", make(2000, 13, 1, 0, 0, 0, 0)},
      {"day 0", make(2000, 1, 0, 0, 0, 0, 0)},         {"April 31", make(2000, 4, 31, 0, 0, 0, 0)},
      {"1900-02-29", make(1900, 2, 29, 0, 0, 0, 0)},   {"hour 24", make(2000, 1, 1, 24, 0, 0, 0)},
      {"minute 60", make(2000, 1, 1, 0, 60, 0, 0)},    {"second 60", make(2000, 1, 1, 0, 0, 60, 0)},
      // Fields whose low byte alone would be a valid month or day.
      {"month 268", make(2000, 268, 1, 0, 0, 0, 0)},   {"day 257", make(2000, 1, 257, 0, 0, 0, 0)},
      {"month 65535", make(2000, 65535, 1, 0, 0, 0, 0)},
  };
  double out = 42;
  for (auto& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(SystemTimeToVariantTime(&b.st, &out));
  }
  // Still the starting value: a refused conversion leaves the output untouched.
  EXPECT_EQ(out, 42);
  SYSTEMTIME ok = make(2000, 1, 1, 12, 0, 0, 999);  // milliseconds are ignored
  ASSERT_TRUE(SystemTimeToVariantTime(&ok, &out));
  EXPECT_EQ(out, 36526.5);
  // 2000 is divisible by 400, so it does have a February 29.
  SYSTEMTIME leap = make(2000, 2, 29, 0, 0, 0, 0);
  EXPECT_TRUE(SystemTimeToVariantTime(&leap, &out));
  EXPECT_FALSE(SystemTimeToVariantTime(nullptr, &out));
  EXPECT_FALSE(SystemTimeToVariantTime(&ok, nullptr));
}

// Random dates over the whole range, checked against Python's datetime.
TEST(VariantTime, AgreesWithPythonDatetime) {
  // The fixed seed makes a failing date come up again on the next run.
  std::mt19937_64 rng(2024);
  // The top fraction .999 is about 86313.6 seconds, too early for rounding to carry past
  // 9999-12-31.
  std::uniform_real_distribution<double> dist(-657434.0, 2958465.999);
  std::vector<double> dates;
  for (int i = 0; i < 400; ++i) dates.push_back(dist(rng));
  // Edge cases: -0.75 lies in the day whose sign is lost, and 59, 60 and 61 are 1900-02-27, 02-28
  // and 03-01, with no February 29 between them.
  for (double d : {-0.75, -365.5, 60.0, 61.0, 59.0, -36522.0}) dates.push_back(d);

  char path[] = "/tmp/ovrt_dates_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string input;
  for (double d : dates) {
    char buf[64];
    // Hexadecimal floats carry the exact bits, and float.fromhex reads them back unchanged;
    // rounded decimals could shift a time across a half second.
    std::snprintf(buf, sizeof buf, "%a\n", d);
    input += buf;
  }
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  // Day = integer part toward zero; the fraction's magnitude is the time.
  const char* script =
      "import sys, math, datetime\n"
      "base = datetime.datetime(1899, 12, 30)\n"
      "for line in sys.stdin:\n"
      "    d = float.fromhex(line.strip())\n"
      "    day = math.trunc(d)\n"
      "    secs = math.floor(abs(d - day) * 86400 + 0.5)\n"
      "    t = base + datetime.timedelta(days=day, seconds=secs)\n"
      "    print(t.year, t.month, t.day, t.hour, t.minute, t.second, t.isoweekday() % 7,\n"
      "          (t.date() - base.date()).days)\n";
  // The script needs a file of its own because standard input carries the dates.
  char spath[] = "/tmp/ovrt_dates_py_XXXXXX";
  int sfd = mkstemp(spath);
  ASSERT_GE(sfd, 0);
  ASSERT_EQ(write(sfd, script, std::strlen(script)), static_cast<ssize_t>(std::strlen(script)));
  close(sfd);
  FILE* py = popen((std::string(OV_PYTHON) + " " + spath + " < " + path).c_str(), "r");
  ASSERT_NE(py, nullptr);
  for (double d : dates) {
    SCOPED_TRACE(d);
    int y, mo, dd, h, mi, s, dow;
    long days;
    // One output line per date, in input order, so the two sides stay in step. The weekday is
    // taken modulo 7 to make Sunday 0, and days is the signed offset after any carry past
    // midnight.
    ASSERT_EQ(std::fscanf(py, "%d %d %d %d %d %d %d %ld", &y, &mo, &dd, &h, &mi, &s, &dow, &days), 8);
    SYSTEMTIME st;
    ASSERT_TRUE(VariantTimeToSystemTime(d, &st));
    EXPECT_EQ(st.wYear, y);
    EXPECT_EQ(st.wMonth, mo);
    EXPECT_EQ(st.wDay, dd);
    EXPECT_EQ(st.wHour, h);
    EXPECT_EQ(st.wMinute, mi);
    EXPECT_EQ(st.wSecond, s);
    EXPECT_EQ(st.wDayOfWeek, dow);
    double back;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &back));
    const double frac = (h * 3600.0 + mi * 60 + s) / 86400.0;
    // The fraction points away from zero: day -1 at 06:00 is -1 - 0.25 = -1.25. Day 0 takes the
    // plus sign, so -0.75 is expected back as 0.75.
    EXPECT_DOUBLE_EQ(back, days >= 0 ? days + frac : days - frac);
  }
  pclose(py);
  unlink(path);
  unlink(spath);
}

}  // namespace
