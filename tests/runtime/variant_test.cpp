// VARIANT lifetime and VariantChangeType.
#include <gtest/gtest.h>

#include <charconv>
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

// Copies the low byte of each UTF-16 unit, which is exact only for ASCII text. SysStringLen gives
// 0 for a null BSTR, so null and empty strings both come out as "", and a test that cares about
// the difference has to look at the pointer itself.
std::string Narrow(BSTR s) {
  std::string out;
  for (UINT i = 0; i < SysStringLen(s); ++i) out += static_cast<char>(s[i]);
  return out;
}

// A test value: owns its VARIANT.
struct Var {
  // Starts as VT_EMPTY and is cleared when it leaves scope, so a BSTR, array or interface stored
  // in v is released even when an ASSERT returns early. Copying is deleted because a bitwise copy
  // would leave two destructors releasing the same resource.
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// The builders return plain VARIANTs that own nothing, so they can be copied bit by bit into a
// case table. Where the member is narrower than the union, llVal is zeroed first and the member
// written after it; the other order would wipe the value.
VARIANT I4(LONG x) { VARIANT v; v.vt = VT_I4; v.llVal = 0; v.lVal = x; return v; }
VARIANT UI4(ULONG x) { VARIANT v; v.vt = VT_UI4; v.llVal = 0; v.ulVal = x; return v; }
VARIANT I8(LONGLONG x) { VARIANT v; v.vt = VT_I8; v.llVal = x; return v; }
VARIANT UI8(ULONGLONG x) { VARIANT v; v.vt = VT_UI8; v.ullVal = x; return v; }
VARIANT R8(double x) { VARIANT v; v.vt = VT_R8; v.dblVal = x; return v; }
VARIANT R4(float x) { VARIANT v; v.vt = VT_R4; v.llVal = 0; v.fltVal = x; return v; }
// The argument is the raw currency integer, scaled by 10000: Cy(15000) stands for 1.5 and Cy(-1)
// for -0.0001.
VARIANT Cy(LONGLONG units) { VARIANT v; v.vt = VT_CY; v.cyVal.int64 = units; return v; }
// Dates count days from 1899-12-30, with the time of day as the fraction, so 36526.5 is noon on
// 2000-01-01.
VARIANT Date(double x) { VARIANT v; v.vt = VT_DATE; v.date = x; return v; }
// VARIANT_TRUE is -1, not 1. That is why the tables expect the text "-1" and the number -1 from a
// true value.
VARIANT Bool(bool b) { VARIANT v; v.vt = VT_BOOL; v.llVal = 0; v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return v; }
// Gives a tag with a zero payload. Tests use it for types without a value, for invalid tags, and
// as a base whose pointer or small integer member they fill in afterwards.
VARIANT Tag(VARTYPE vt) { VARIANT v; v.vt = vt; v.llVal = 0; return v; }
VARIANT Error(SCODE s) { VARIANT v; v.vt = VT_ERROR; v.llVal = 0; v.scode = s; return v; }

// Text sources are built per case (they own a BSTR).
struct Case {
  // Shown through SCOPED_TRACE, so a failed expectation names its row.
  const char* name;
  VARIANT src;            // used unless text is set
  const char16_t* text;   // VT_BSTR source when non-null
  // Also decides how the result is checked: VT_BSTR is compared with want_text, every other target
  // with want.
  VARTYPE to;
  USHORT flags;
  // Compared exactly. When it is a failure code, want_text and want are not looked at, so rows
  // leave them null and empty.
  HRESULT hr;
  // Expected result (when hr is S_OK): a text for VT_BSTR, else a value.
  const char* want_text;
  // Compared by SameValue, tag included, so it must carry the target's own type.
  VARIANT want;
};

// Compares the tags first, then only the union member that the type uses, so leftover bytes beside
// a narrow value don't matter. Floating point values must match exactly: there is no tolerance, a
// NaN never equals itself, and -0.0 equals 0.0.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I1:
    case VT_UI1: return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    // A boolean has to match in all 16 bits, so a result of 1 is not accepted where VARIANT_TRUE
    // (-1) is wanted.
    case VT_BOOL: return a.iVal == b.iVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    // scode shares its storage with lVal, so error codes can be compared as 32-bit integers.
    case VT_ERROR: return a.lVal == b.lVal;
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_DATE: return a.date == b.date;
    // Takes in the 8-byte types such as VT_I8, VT_UI8 and VT_CY, and interface pointers by their
    // bits. Strings would be compared by address here, which is why RunCases checks VT_BSTR
    // results through Narrow instead.
    default: return a.llVal == b.llVal;
  }
}

// Runs each row with a fresh source and destination, so no row sees what an earlier one left
// behind. It has to return void because the ASSERT macros inside it return without a value; such a
// failure also skips the rows that follow.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Var src, dst;
    // A row with text gets its own BSTR here, and src frees it at the end of the iteration.
    if (c.text) {
      src.v.vt = VT_BSTR;
      src.v.bstrVal = SysAllocString(c.text);
    } else {
      // A bitwise copy is enough because table sources own no memory or interface. Clearing src
      // afterwards therefore doesn't disturb the row.
      src.v = c.src;
    }
    HRESULT hr = VariantChangeType(&dst.v, &src.v, c.flags, c.to);
    EXPECT_EQ(hr, c.hr);
    // The destination began as VT_EMPTY, so any other tag after a failure means that the
    // conversion wrote to it too early.
    if (FAILED(hr)) {
      EXPECT_EQ(dst.v.vt, VT_EMPTY);  // a failure leaves the destination alone
      continue;
    }
    if (c.to == VT_BSTR) {
      ASSERT_EQ(dst.v.vt, VT_BSTR);
      // Narrow turns a null string into "", so without this check the EMPTY row would accept a
      // null BSTR as an empty string.
      ASSERT_NE(dst.v.bstrVal, nullptr);
      EXPECT_EQ(Narrow(dst.v.bstrVal), c.want_text);
    } else {
      EXPECT_TRUE(SameValue(dst.v, c.want)) << "vt " << dst.v.vt;
    }
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pins the text format. Doubles use the fewest digits that read back, and switch to an exponent at
// 1E+15, while 123456789012345 stays plain; floats switch at 1E+07. Currency drops trailing zeros,
// so 15000 gives "1.5". A date omits a midnight time, and a day of 0 leaves only the time. In
// -1.25 the day is -1 (1899-12-29) and the fraction still counts forward, giving 06:00:00.
TEST(VariantChangeType, NumbersToText) {
  RunCases({
      {"I4 42", I4(42), nullptr, VT_BSTR, 0, S_OK, "42", {}},
      {"I4 -7", I4(-7), nullptr, VT_BSTR, 0, S_OK, "-7", {}},
      {"UI8 max", UI8(UINT64_MAX), nullptr, VT_BSTR, 0, S_OK, "18446744073709551615", {}},
      {"I8 min", I8(INT64_MIN), nullptr, VT_BSTR, 0, S_OK, "-9223372036854775808", {}},
      {"R8 0.1", R8(0.1), nullptr, VT_BSTR, 0, S_OK, "0.1", {}},
      {"R8 0.1+0.2", R8(0.1 + 0.2), nullptr, VT_BSTR, 0, S_OK, "0.30000000000000004", {}},
      {"R8 -2.5", R8(-2.5), nullptr, VT_BSTR, 0, S_OK, "-2.5", {}},
      {"R8 1e20", R8(1e20), nullptr, VT_BSTR, 0, S_OK, "1E+20", {}},
      {"R8 1e15", R8(1e15), nullptr, VT_BSTR, 0, S_OK, "1E+15", {}},
      {"R8 123456789012345", R8(123456789012345.0), nullptr, VT_BSTR, 0, S_OK, "123456789012345", {}},
      {"R8 1.5e-7", R8(1.5e-7), nullptr, VT_BSTR, 0, S_OK, "1.5E-07", {}},
      {"R8 1e-5", R8(1e-5), nullptr, VT_BSTR, 0, S_OK, "0.00001", {}},
      {"R8 -0", R8(-0.0), nullptr, VT_BSTR, 0, S_OK, "0", {}},
      {"R8 1e300", R8(1e300), nullptr, VT_BSTR, 0, S_OK, "1E+300", {}},
      {"R4 0.1", R4(0.1f), nullptr, VT_BSTR, 0, S_OK, "0.1", {}},
      {"R4 1234567", R4(1234567.0f), nullptr, VT_BSTR, 0, S_OK, "1234567", {}},
      {"R4 1e7", R4(1e7f), nullptr, VT_BSTR, 0, S_OK, "1E+07", {}},
      {"CY 1.2345", Cy(12345), nullptr, VT_BSTR, 0, S_OK, "1.2345", {}},
      {"CY 1.5", Cy(15000), nullptr, VT_BSTR, 0, S_OK, "1.5", {}},
      {"CY -1", Cy(-10000), nullptr, VT_BSTR, 0, S_OK, "-1", {}},
      {"CY -0.0001", Cy(-1), nullptr, VT_BSTR, 0, S_OK, "-0.0001", {}},
      {"BOOL true", Bool(true), nullptr, VT_BSTR, 0, S_OK, "-1", {}},
      {"BOOL false", Bool(false), nullptr, VT_BSTR, 0, S_OK, "0", {}},
      {"BOOL true alpha", Bool(true), nullptr, VT_BSTR, VARIANT_ALPHABOOL, S_OK, "True", {}},
      {"BOOL false alpha", Bool(false), nullptr, VT_BSTR, VARIANT_ALPHABOOL, S_OK, "False", {}},
      {"EMPTY", Tag(VT_EMPTY), nullptr, VT_BSTR, 0, S_OK, "", {}},
      {"DATE with time", Date(36526.5), nullptr, VT_BSTR, 0, S_OK, "2000-01-01 12:00:00", {}},
      {"DATE midnight", Date(36526), nullptr, VT_BSTR, 0, S_OK, "2000-01-01", {}},
      {"DATE time only", Date(0.25), nullptr, VT_BSTR, 0, S_OK, "06:00:00", {}},
      {"DATE negative", Date(-1.25), nullptr, VT_BSTR, 0, S_OK, "1899-12-29 06:00:00", {}},
      {"NULL", Tag(VT_NULL), nullptr, VT_BSTR, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"ERROR", Error(DISP_E_PARAMNOTFOUND), nullptr, VT_BSTR, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
  });
}

// Integer targets round half to even: "4.5" gives 4 and "5.5" gives 6. The range is checked after
// rounding, so "255.4" fits VT_UI1 but "255.5" becomes 256 and overflows. Currency rounds in units
// of 1/10000: "1.00015" is 10001.5 units and becomes 10002. The largest VT_I8 and VT_UI8 values
// must survive digit for digit, which a detour through a double would break. Malformed text is a
// type mismatch, while well-formed text that is too large is an overflow.
TEST(VariantChangeType, TextToNumbers) {
  RunCases({
      {"42", {}, u"42", VT_I4, 0, S_OK, nullptr, I4(42)},
      {"blanks", {}, u"  -42 ", VT_I4, 0, S_OK, nullptr, I4(-42)},
      {"plus", {}, u"+7", VT_I4, 0, S_OK, nullptr, I4(7)},
      {"4.5 half even", {}, u"4.5", VT_I4, 0, S_OK, nullptr, I4(4)},
      {"5.5 half even", {}, u"5.5", VT_I4, 0, S_OK, nullptr, I4(6)},
      {"-2.5 half even", {}, u"-2.5", VT_I4, 0, S_OK, nullptr, I4(-2)},
      {"2.5000001", {}, u"2.5000001", VT_I4, 0, S_OK, nullptr, I4(3)},
      {"0.5", {}, u"0.5", VT_I4, 0, S_OK, nullptr, I4(0)},
      {".6", {}, u".6", VT_I4, 0, S_OK, nullptr, I4(1)},
      {"exponent", {}, u"1.5e3", VT_I4, 0, S_OK, nullptr, I4(1500)},
      {"hex", {}, u"&HFF", VT_I4, 0, S_OK, nullptr, I4(255)},
      {"octal", {}, u"&o17", VT_I4, 0, S_OK, nullptr, I4(15)},
      {"I4 max", {}, u"2147483647", VT_I4, 0, S_OK, nullptr, I4(INT32_MAX)},
      {"I4 min", {}, u"-2147483648", VT_I4, 0, S_OK, nullptr, I4(INT32_MIN)},
      {"I4 over", {}, u"2147483648", VT_I4, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"I4 far over", {}, u"1e40", VT_I4, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"I8 max", {}, u"9223372036854775807", VT_I8, 0, S_OK, nullptr, I8(INT64_MAX)},
      {"I8 over", {}, u"9223372036854775808", VT_I8, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"UI8 max", {}, u"18446744073709551615", VT_UI8, 0, S_OK, nullptr, UI8(UINT64_MAX)},
      {"UI4 negative", {}, u"-1", VT_UI4, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"UI1 255.4", {}, u"255.4", VT_UI1, 0, S_OK, nullptr, [] { VARIANT v = Tag(VT_UI1); v.bVal = 255; return v; }()},
      {"UI1 255.5", {}, u"255.5", VT_UI1, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"junk", {}, u"abc", VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"trailing junk", {}, u"12x", VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"empty", {}, u"", VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"blank", {}, u"   ", VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"bad exponent", {}, u"1e", VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"two points", {}, u"1.2.3", VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"non-ASCII digit", {}, u"\u0661", VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"R8 1.5", {}, u"1.5", VT_R8, 0, S_OK, nullptr, R8(1.5)},
      {"R8 0.1", {}, u"0.1", VT_R8, 0, S_OK, nullptr, R8(0.1)},
      {"R8 D exponent", {}, u"2D-3", VT_R8, 0, S_OK, nullptr, R8(0.002)},
      {"R8 overflow", {}, u"1e400", VT_R8, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"R8 underflow", {}, u"1e-400", VT_R8, 0, S_OK, nullptr, R8(0.0)},
      {"R4 overflow", {}, u"1e39", VT_R4, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"R4 0.1", {}, u"0.1", VT_R4, 0, S_OK, nullptr, R4(0.1f)},
      {"CY", {}, u"1.23456", VT_CY, 0, S_OK, nullptr, Cy(12346)},
      {"CY half even", {}, u"1.00015", VT_CY, 0, S_OK, nullptr, Cy(10002)},
      {"BOOL True", {}, u"True", VT_BOOL, 0, S_OK, nullptr, Bool(true)},
      {"BOOL false", {}, u" false ", VT_BOOL, 0, S_OK, nullptr, Bool(false)},
      {"BOOL 0", {}, u"0", VT_BOOL, 0, S_OK, nullptr, Bool(false)},
      {"BOOL 2", {}, u"2", VT_BOOL, 0, S_OK, nullptr, Bool(true)},
      {"BOOL junk", {}, u"yes", VT_BOOL, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"DATE", {}, u"2000-01-01", VT_DATE, 0, S_OK, nullptr, Date(36526)},
      {"DATE time", {}, u"2000-01-01T12:00:00", VT_DATE, 0, S_OK, nullptr, Date(36526.5)},
      {"DATE negative", {}, u"1899-12-29 06:00", VT_DATE, 0, S_OK, nullptr, Date(-1.25)},
      {"DATE time only", {}, u"18:00:00", VT_DATE, 0, S_OK, nullptr, Date(0.75)},
      {"DATE bad day", {}, u"2001-02-29", VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"DATE number", {}, u"36526", VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
  });
}

// Rounding is half to even and comes before the range check. So 2147483647.5 rounds up to
// 2147483648 and overflows VT_I4, while -2147483648.5 rounds to -2147483648 and fits; -0.5 rounds
// to 0 and fits VT_UI1. A true boolean becomes 255 in VT_UI1, although an integer -1 overflows an
// unsigned target. Converting to currency multiplies by 10000, so the largest VT_I8 can't fit.
TEST(VariantChangeType, NumbersToNumbers) {
  // The narrow types have no builder, so these expected values start from a zeroed Tag and set the
  // one member that SameValue reads for them.
  VARIANT ui1_255 = Tag(VT_UI1);
  ui1_255.bVal = 255;
  VARIANT ui1_0 = Tag(VT_UI1);
  VARIANT ui1_254 = Tag(VT_UI1);
  ui1_254.bVal = 254;
  VARIANT i2_min = Tag(VT_I2);
  // The lowest VT_I2 value. It shows that the limit itself is accepted, next to the row where
  // 70000 overflows.
  i2_min.iVal = -32768;
  RunCases({
      {"R8 2.5 to I4", R8(2.5), nullptr, VT_I4, 0, S_OK, nullptr, I4(2)},
      {"R8 3.5 to I4", R8(3.5), nullptr, VT_I4, 0, S_OK, nullptr, I4(4)},
      {"R8 -3.5 to I4", R8(-3.5), nullptr, VT_I4, 0, S_OK, nullptr, I4(-4)},
      {"R8 2.6 to I4", R8(2.6), nullptr, VT_I4, 0, S_OK, nullptr, I4(3)},
      {"R8 edge over", R8(2147483647.5), nullptr, VT_I4, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"R8 edge under", R8(-2147483648.5), nullptr, VT_I4, 0, S_OK, nullptr, I4(INT32_MIN)},
      {"R8 NaN", R8(kNaN), nullptr, VT_I4, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"R8 huge to I8", R8(1e19), nullptr, VT_I8, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"R8 2^62 to I8", R8(4611686018427387904.0), nullptr, VT_I8, 0, S_OK, nullptr, I8(4611686018427387904LL)},
      {"R8 254.5 to UI1", R8(254.5), nullptr, VT_UI1, 0, S_OK, nullptr, ui1_254},
      {"R8 255.5 to UI1", R8(255.5), nullptr, VT_UI1, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"R8 -0.5 to UI1", R8(-0.5), nullptr, VT_UI1, 0, S_OK, nullptr, ui1_0},
      {"R8 -1 to UI1", R8(-1), nullptr, VT_UI1, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"I4 70000 to I2", I4(70000), nullptr, VT_I2, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"I4 -32768 to I2", I4(-32768), nullptr, VT_I2, 0, S_OK, nullptr, i2_min},
      {"I4 -1 to UI4", I4(-1), nullptr, VT_UI4, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"I4 -129 to I1", I4(-129), nullptr, VT_I1, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"UI4 max to I4", UI4(UINT32_MAX), nullptr, VT_I4, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"UI8 max to I8", UI8(UINT64_MAX), nullptr, VT_I8, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"I8 to R8", I8(1LL << 53), nullptr, VT_R8, 0, S_OK, nullptr, R8(9007199254740992.0)},
      {"R8 1e39 to R4", R8(1e39), nullptr, VT_R4, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"R8 to R4", R8(0.5), nullptr, VT_R4, 0, S_OK, nullptr, R4(0.5f)},
      {"BOOL to I4", Bool(true), nullptr, VT_I4, 0, S_OK, nullptr, I4(-1)},
      {"BOOL to UI1", Bool(true), nullptr, VT_UI1, 0, S_OK, nullptr, ui1_255},
      {"BOOL to R8", Bool(true), nullptr, VT_R8, 0, S_OK, nullptr, R8(-1.0)},
      {"I4 to BOOL", I4(5), nullptr, VT_BOOL, 0, S_OK, nullptr, Bool(true)},
      {"R8 0 to BOOL", R8(0.0), nullptr, VT_BOOL, 0, S_OK, nullptr, Bool(false)},
      {"CY 2.5 to I4", Cy(25000), nullptr, VT_I4, 0, S_OK, nullptr, I4(2)},
      {"CY 3.5 to I4", Cy(35000), nullptr, VT_I4, 0, S_OK, nullptr, I4(4)},
      {"CY -2.5 to I4", Cy(-25000), nullptr, VT_I4, 0, S_OK, nullptr, I4(-2)},
      {"CY -2.6 to I4", Cy(-26000), nullptr, VT_I4, 0, S_OK, nullptr, I4(-3)},
      {"R8 to CY", R8(1.23456), nullptr, VT_CY, 0, S_OK, nullptr, Cy(12346)},
      {"I4 to CY", I4(-3), nullptr, VT_CY, 0, S_OK, nullptr, Cy(-30000)},
      {"I8 max to CY", I8(INT64_MAX), nullptr, VT_CY, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"CY to R8", Cy(12345), nullptr, VT_R8, 0, S_OK, nullptr, R8(1.2345)},
      {"R8 to DATE", R8(36526.5), nullptr, VT_DATE, 0, S_OK, nullptr, Date(36526.5)},
      {"R8 to DATE over", R8(3e6), nullptr, VT_DATE, 0, DISP_E_OVERFLOW, nullptr, {}},
      {"DATE to R8", Date(-1.25), nullptr, VT_R8, 0, S_OK, nullptr, R8(-1.25)},
      {"DATE to I4", Date(36526.5), nullptr, VT_I4, 0, S_OK, nullptr, I4(36526)},
      {"EMPTY to I4", Tag(VT_EMPTY), nullptr, VT_I4, 0, S_OK, nullptr, I4(0)},
      {"EMPTY to DATE", Tag(VT_EMPTY), nullptr, VT_DATE, 0, S_OK, nullptr, Date(0)},
      {"EMPTY to BOOL", Tag(VT_EMPTY), nullptr, VT_BOOL, 0, S_OK, nullptr, Bool(false)},
  });
}

// Covers the types that carry no ordinary value. VT_NULL converts to itself or to VT_VARIANT,
// which keeps the source type, but not even to VT_EMPTY. An error code converts only to VT_ERROR,
// and a number doesn't convert to VT_ERROR. VT_EMPTY becomes a null object pointer. Unknown tags
// and by-reference targets give DISP_E_BADVARTYPE, which keeps a bad type apart from a pair of
// valid types that simply don't convert.
TEST(VariantChangeType, NullErrorEmptyAndBadTypes) {
  RunCases({
      {"NULL to I4", Tag(VT_NULL), nullptr, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"NULL to BOOL", Tag(VT_NULL), nullptr, VT_BOOL, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"NULL to DISPATCH", Tag(VT_NULL), nullptr, VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"NULL to EMPTY", Tag(VT_NULL), nullptr, VT_EMPTY, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"NULL to NULL", Tag(VT_NULL), nullptr, VT_NULL, 0, S_OK, nullptr, Tag(VT_NULL)},
      {"NULL to VARIANT", Tag(VT_NULL), nullptr, VT_VARIANT, 0, S_OK, nullptr, Tag(VT_NULL)},
      {"I4 to NULL", I4(3), nullptr, VT_NULL, 0, S_OK, nullptr, Tag(VT_NULL)},
      {"I4 to EMPTY", I4(3), nullptr, VT_EMPTY, 0, S_OK, nullptr, Tag(VT_EMPTY)},
      {"ERROR to I4", Error(E_FAIL), nullptr, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"I4 to ERROR", I4(1), nullptr, VT_ERROR, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"ERROR to ERROR", Error(E_FAIL), nullptr, VT_ERROR, 0, S_OK, nullptr, Error(E_FAIL)},
      {"EMPTY to DISPATCH", Tag(VT_EMPTY), nullptr, VT_DISPATCH, 0, S_OK, nullptr, Tag(VT_DISPATCH)},
      {"I4 to DISPATCH", I4(1), nullptr, VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, nullptr, {}},
      {"byref target", I4(1), nullptr, VT_BYREF | VT_I4, 0, DISP_E_BADVARTYPE, nullptr, {}},
      {"type 15", I4(1), nullptr, 15, 0, DISP_E_BADVARTYPE, nullptr, {}},
      {"bad source", Tag(0x77), nullptr, VT_I4, 0, DISP_E_BADVARTYPE, nullptr, {}},
      {"byref EMPTY source", Tag(VT_BYREF | VT_EMPTY), nullptr, VT_I4, 0, DISP_E_BADVARTYPE, nullptr, {}},
  });
}

TEST(VariantChangeType, FollowsByRefSources) {
  LONG l = 1234;
  // The by-reference sources are plain VARIANTs, not Var, because they only point at locals and
  // have nothing to release.
  VARIANT ref = Tag(VT_BYREF | VT_I4);
  ref.plVal = &l;
  Var out;
  ASSERT_EQ(VariantChangeType(&out.v, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Narrow(out.v.bstrVal), "1234");

  BSTR text = SysAllocString(u"77");
  VARIANT sref = Tag(VT_BYREF | VT_BSTR);
  sref.pbstrVal = &text;
  Var n;
  // Two steps in one call: the reference leads to the string "77", which is then parsed into a
  // 16-bit integer.
  ASSERT_EQ(VariantChangeType(&n.v, &sref, 0, VT_I2), S_OK);
  EXPECT_EQ(n.v.vt, VT_I2);
  EXPECT_EQ(n.v.iVal, 77);
  // The reference only borrowed the string, so it is still this test's to free. Had the conversion
  // freed it, this would be a double free.
  SysFreeString(text);

  VARIANT inner = R8(2.5);
  VARIANT vref = Tag(VT_BYREF | VT_VARIANT);
  vref.pvarVal = &inner;
  Var i;
  ASSERT_EQ(VariantChangeType(&i.v, &vref, 0, VT_I4), S_OK);
  // The value behind the reference follows the usual rounding, so 2.5 gives 2.
  EXPECT_EQ(i.v.lVal, 2);

  // A reference to a variant that is itself a reference is followed once more.
  VARIANT vref2 = Tag(VT_BYREF | VT_VARIANT);
  // The chain is vref2 to ref to l, so the result has to be the 1234 stored in the local.
  vref2.pvarVal = &ref;
  Var j;
  ASSERT_EQ(VariantChangeType(&j.v, &vref2, 0, VT_R8), S_OK);
  EXPECT_EQ(j.v.dblVal, 1234.0);

  VARIANT dangling = Tag(VT_BYREF | VT_I4);
  // A reference of a valid type with a null pointer counts as a bad argument, not as a type
  // mismatch.
  dangling.plVal = nullptr;
  Var k;
  EXPECT_EQ(VariantChangeType(&k.v, &dangling, 0, VT_I4), E_INVALIDARG);
}

// Source and destination may be the same VARIANT, so the result must be complete before the old
// content is released. On failure the destination keeps its old value, and with it the duty to
// free that value.
TEST(VariantChangeType, InPlaceAndFailureKeepOwnership) {
  Var v;
  v.v.vt = VT_BSTR;
  v.v.bstrVal = SysAllocString(u"12");
  ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_I4), S_OK);  // frees the string (ASan)
  EXPECT_EQ(v.v.vt, VT_I4);
  EXPECT_EQ(v.v.lVal, 12);

  Var dst;
  dst.v.vt = VT_BSTR;
  // A destination that already owns something shows more than an empty one: both the tag and the
  // text have to survive the failed call.
  dst.v.bstrVal = SysAllocString(u"kept");
  VARIANT bad = Tag(VT_NULL);
  EXPECT_EQ(VariantChangeType(&dst.v, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // Must hold before the next line reads bstrVal, which is only meaningful under this tag.
  ASSERT_EQ(dst.v.vt, VT_BSTR);
  EXPECT_EQ(Narrow(dst.v.bstrVal), "kept");

  Var same;
  same.v.vt = VT_BSTR;
  same.v.bstrVal = nullptr;
  Var copy;
  ASSERT_EQ(VariantChangeType(&copy.v, &same.v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(copy.v.bstrVal, nullptr);  // a null string stays null

  // Each of the two pointers is tested as null while the other one is valid, so neither check can
  // hide behind the other.
  EXPECT_EQ(VariantChangeType(nullptr, &same.v, 0, VT_I4), E_INVALIDARG);
  EXPECT_EQ(VariantChangeType(&copy.v, nullptr, 0, VT_I4), E_INVALIDARG);
}

// An array converts to exactly its own array type, which amounts to a deep copy. Neither a scalar
// target nor another element type is accepted.
TEST(VariantChangeType, ArraysConvertOnlyToTheirOwnType) {
  Var a;
  a.v.vt = VT_ARRAY | VT_UI1;
  // Two bytes starting at index 3. The unusual lower bound shows that the copy keeps the bounds
  // and isn't rebuilt from 0.
  a.v.parray = SafeArrayCreateVector(VT_UI1, 3, 2);
  Var copy, bad;
  ASSERT_EQ(VariantChangeType(&copy.v, &a.v, 0, VT_ARRAY | VT_UI1), S_OK);
  // The pointers must differ because both Vars destroy their array on leaving scope.
  EXPECT_NE(copy.v.parray, a.v.parray);
  LONG lb;
  SafeArrayGetLBound(copy.v.parray, 1, &lb);
  EXPECT_EQ(lb, 3);
  // bad can be used for both calls because a failed conversion leaves it VT_EMPTY.
  EXPECT_EQ(VariantChangeType(&bad.v, &a.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&bad.v, &a.v, 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
}

// Shortest round-trip text: every printed double reads back exactly, and
// uses as many significant digits as Python's repr (also shortest).
TEST(VariantChangeType, DoubleTextIsShortestRoundTrip) {
  // A fixed seed makes each run test the same values, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  std::vector<double> values;
  for (int i = 0; i < 300; ++i) {
    uint64_t bits = rng();
    double d;
    // Random bit patterns spread over the whole exponent range, unlike random decimals. Infinities
    // and NaNs turn up as well and are dropped below, because they have no digits to compare.
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    values.push_back(d);
  }
  // Adds values that random bits are unlikely to hit: repeating fractions, the smallest subnormal
  // 5e-324, the largest finite double and a few short decimals.
  for (double d : {1.0 / 3, 2.0 / 3, 1e-300, 5e-324, 1.7976931348623157e308, 123.456, 0.000123})
    values.push_back(d);
  // Python reads one hexadecimal float per line and prints its repr, so output line n belongs to
  // values[n].
  std::string cmd = std::string(OV_PYTHON) + " -c \"import sys\nfor l in sys.stdin: print(repr(float.fromhex(l.strip())))\"";
  std::string input;
  for (double d : values) {
    char buf[64];
    // %a writes the bits exactly in hexadecimal, so no decimal rounding happens on the way to
    // Python.
    std::snprintf(buf, sizeof buf, "%a\n", d);
    input += buf;
  }
  char tmpl[] = "/tmp/ovrt_doubles_XXXXXX";
  // Replaces the X characters in tmpl with the chosen name, which is why tmpl is a writable array
  // and is used again in the command and the cleanup.
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  // The whole input has to be in the file before Python starts. A short write would leave fewer
  // output lines than values.
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  FILE* py = popen((cmd + " < " + tmpl).c_str(), "r");
  ASSERT_NE(py, nullptr);
  char line[128];
  for (double d : values) {
    // Reads exactly one line per value, which keeps the two sequences in step.
    ASSERT_NE(std::fgets(line, sizeof line, py), nullptr);
    std::string repr(line);
    repr.erase(repr.find_last_not_of("\n") + 1);
    VARIANT src = R8(d);
    Var out;
    ASSERT_EQ(VariantChangeType(&out.v, &src, 0, VT_BSTR), S_OK);
    const std::string text = Narrow(out.v.bstrVal);
    double back = 0;
    // from_chars doesn't depend on the locale and rounds correctly, so the comparison below can
    // demand the identical double.
    auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ec, std::errc()) << text;
    EXPECT_EQ(back, d) << text;
    // Reduces a number's text to its significant digits, so the two notations can be compared. The
    // exponent, sign, point and outer zeros go: "1E+15" and Python's "1000000000000000.0" both
    // become "1", and "0.000123" becomes "123".
    auto significant = [](const std::string& s) {
      std::string m = s.substr(0, s.find_first_of("eE"));
      std::string digits;
      for (char c : m)
        if (c >= '0' && c <= '9') digits += c;
      // Leading zeros go before trailing ones. Text with no other digit becomes empty at this
      // step, and the next erase then has nothing to do.
      digits.erase(0, digits.find_first_not_of('0'));
      digits.erase(digits.find_last_not_of('0') + 1);
      return digits;
    };
    EXPECT_EQ(significant(text), significant(repr)) << text << " vs " << repr;
  }
  // Waits for Python to exit before its input file is removed.
  pclose(py);
  unlink(tmpl);
}

// --- Clear and copy ----------------------------------------------------------

struct Counted : IDispatch {
  // The initial count stands for the test's own hold on the object. Release only counts down and
  // never deletes, so a Counted can live on the stack and its count can still be read after the
  // last release.
  ULONG refs = 1;
  // When set to false, QueryInterface refuses IDispatch but still answers for IUnknown, which
  // imitates an object without automation support.
  bool dispatch = true;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || (dispatch && riid == IID_IDispatch)) {
      *ppv = this;
      // A successful query hands out a new reference, which the caller has to release. The tests
      // count on this in their totals.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // The default property is the number 7.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    // Answers only a property read of the default member. A conversion that asked for another
    // member or sent other flags would fail here.
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_I4;
    result->lVal = 7;
    return S_OK;
  }
};

// An owned interface is released and the tag reset, but a by-reference variant is only reset,
// because its target belongs to someone else. An unknown tag and a null pointer are reported with
// different codes.
TEST(Variant, ClearReleasesWhatItOwnsAndNothingByRef) {
  Counted obj;
  VARIANT v = Tag(VT_DISPATCH);
  v.pdispVal = &obj;
  // Brings the count to 2, one for the test and one for v, so a correct clear leaves 1.
  obj.AddRef();
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(v.vt, VT_EMPTY);

  BSTR s = SysAllocString(u"mine");
  VARIANT r = Tag(VT_BYREF | VT_BSTR);
  r.pbstrVal = &s;
  EXPECT_EQ(VariantClear(&r), S_OK);  // must not free s
  // Reading the text after the clear shows that the string is still alive and unchanged.
  EXPECT_EQ(Narrow(s), "mine");
  SysFreeString(s);

  VARIANT bad = Tag(0x7777);
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// VariantCopy duplicates an owned string but copies a by-reference variant as the bare pointer.
// VariantCopyInd follows the reference and returns an owned value without the VT_BYREF bit.
TEST(Variant, CopyIsDeepCopyIndFollowsReferences) {
  Var src, dst;
  src.v.vt = VT_BSTR;
  src.v.bstrVal = SysAllocString(u"abc");
  ASSERT_EQ(VariantCopy(&dst.v, &src.v), S_OK);
  // Separate allocations are needed because src and dst each free their string.
  EXPECT_NE(dst.v.bstrVal, src.v.bstrVal);
  EXPECT_EQ(Narrow(dst.v.bstrVal), "abc");
  ASSERT_EQ(VariantCopy(&dst.v, &dst.v), S_OK);  // self copy is a no-op

  VARIANT ref = Tag(VT_BYREF | VT_BSTR);
  ref.pbstrVal = &src.v.bstrVal;
  Var shallow, deep;
  ASSERT_EQ(VariantCopy(&shallow.v, &ref), S_OK);
  EXPECT_EQ(shallow.v.vt, VT_BYREF | VT_BSTR);
  // The same address shows that only the pointer was copied. Clearing shallow would therefore not
  // free the string in src.
  EXPECT_EQ(shallow.v.pbstrVal, &src.v.bstrVal);
  ASSERT_EQ(VariantCopyInd(&deep.v, &ref), S_OK);
  EXPECT_EQ(deep.v.vt, VT_BSTR);
  EXPECT_NE(deep.v.bstrVal, src.v.bstrVal);
  EXPECT_EQ(Narrow(deep.v.bstrVal), "abc");

  VARIANT vref = Tag(VT_BYREF | VT_VARIANT);
  vref.pvarVal = &src.v;
  Var viaVariant;
  // The target is a whole VARIANT here, so its type comes from src and not from the reference's
  // tag.
  ASSERT_EQ(VariantCopyInd(&viaVariant.v, &vref), S_OK);
  EXPECT_EQ(Narrow(viaVariant.v.bstrVal), "abc");

  // In place: the reference is replaced by a copy of its target.
  ASSERT_EQ(VariantCopyInd(&shallow.v, &shallow.v), S_OK);
  EXPECT_EQ(shallow.v.vt, VT_BSTR);
  EXPECT_NE(shallow.v.bstrVal, src.v.bstrVal);

  // Declared before u and u2, so it is destroyed after them and their final releases still reach a
  // live object.
  Counted obj;
  Var u, u2;
  u.v.vt = VT_UNKNOWN;
  u.v.punkVal = &obj;
  obj.AddRef();
  ASSERT_EQ(VariantCopy(&u2.v, &u.v), S_OK);
  // One reference for the test, one for u and one that VariantCopy added for u2.
  EXPECT_EQ(obj.refs, 3u);
}

TEST(VariantChangeType, ObjectsQueryForTheTargetInterfaceOrUseTheValueProperty) {
  Counted obj;
  {
    // These live in an inner scope so that their references are dropped before the count is
    // checked again below.
    Var unk, disp;
    unk.v.vt = VT_UNKNOWN;
    unk.v.punkVal = &obj;
    obj.AddRef();
    ASSERT_EQ(VariantChangeType(&disp.v, &unk.v, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(disp.v.vt, VT_DISPATCH);
    EXPECT_EQ(disp.v.pdispVal, &obj);
    // One reference each for the test, unk and disp. The conversion must pass on the reference
    // from QueryInterface without adding another or losing it.
    EXPECT_EQ(obj.refs, 3u);

    Var text;
    ASSERT_EQ(VariantChangeType(&text.v, &disp.v, 0, VT_BSTR), S_OK);
    // The object's default property yields the integer 7, which is then converted to text like any
    // other number.
    EXPECT_EQ(Narrow(text.v.bstrVal), "7");
    Var none;
    // The flag forbids reading the default property, and without it an object has no text form.
    EXPECT_EQ(VariantChangeType(&none.v, &disp.v, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
  }
  // Back to the test's own reference, so reading the property left none behind.
  EXPECT_EQ(obj.refs, 1u);
  obj.dispatch = false;
  Var unk, disp;
  unk.v.vt = VT_UNKNOWN;
  unk.v.punkVal = &obj;
  obj.AddRef();
  // The object answers E_NOINTERFACE, but the caller sees the conversion's own type mismatch code.
  EXPECT_EQ(VariantChangeType(&disp.v, &unk.v, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(disp.v.vt, VT_EMPTY);
  // The test and unk still hold one reference each, so the failed query took none.
  EXPECT_EQ(obj.refs, 2u);
}

}  // namespace
