// VARIANT lifetime and conversion.
//
// VariantChangeType works on a non-owning view of the source (VT_BYREF
// followed), builds the result in a temporary and only then replaces the
// destination, so a failed conversion leaves the destination as it was and
// the destination may be the source.
//
// Text forms, fixed and independent of the locale:
// - integers in decimal; R8 and R4 in the shortest form that reads back to
//   the same value, in exponent form ("1E+20", "1.5E-07") when the decimal
//   exponent is below -5 or at least 15 (R8) or 7 (R4), as the platform's
//   printf-style formatting switches; CY with up to four decimals;
// - BOOL as "True"/"False" with VARIANT_ALPHABOOL or VARIANT_LOCALBOOL, else
//   "-1"/"0"; reading accepts "True"/"False" in any case, or a number;
// - DATE as "YYYY-MM-DD HH:MM:SS", the date alone at midnight, the time alone
//   on day 0 (1899-12-30); reading accepts those forms and a 'T' separator.
// Numbers read from text: optional sign, digits with an optional '.', an
// optional exponent (E or D), surrounding blanks; "&H" hex and "&O" octal
// integers. Anything else is DISP_E_TYPEMISMATCH; values outside the target
// type are DISP_E_OVERFLOW. Doubles become integers rounding half to even.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "ovrt/api.h"
#include "value_size_internal.h"

namespace {

using i128 = __int128;

// Whole-day bounds. FromNum widens each by a day so that the times within the first and last day
// also pass.
constexpr double kDateMin = -657434.0;  // 100-01-01
constexpr double kDateMax = 2958465.0;  // 9999-12-31

// VT_EMPTY and VT_NULL are absent because ValidateType settles them before it asks. A base type
// not listed here, VT_RECORD for one, ends as DISP_E_BADVARTYPE.
bool IsScalarBase(VARTYPE vt) {
  switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Whether vt is a tag a variant may carry here. VT_RECORD is not supported.
HRESULT ValidateType(VARTYPE vt) {
  // VT_BYREF | VT_I4 splits into base VT_I4 and extra VT_BYREF. A flag other than VT_ARRAY and
  // VT_BYREF is refused.
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE extra = vt & ~VT_TYPEMASK;
  if (extra & ~(VT_ARRAY | VT_BYREF)) return DISP_E_BADVARTYPE;
  // These two hold no value, so there is nothing to point at or to make an array of; either flag
  // makes the tag invalid.
  if (base == VT_EMPTY || base == VT_NULL) return extra ? DISP_E_BADVARTYPE : S_OK;
  if (!IsScalarBase(base)) return DISP_E_BADVARTYPE;
  // A variant can't directly contain another one. VT_VARIANT is valid only behind a pointer or as
  // an array's element type.
  if (base == VT_VARIANT && !(extra & (VT_BYREF | VT_ARRAY))) return DISP_E_BADVARTYPE;
  return S_OK;
}

// A non-owning, non-VT_BYREF view of src's value. VT_BYREF | VT_VARIANT is
// followed to the variant it names, and once more if that is VT_BYREF.
HRESULT ViewOf(const VARIANT* src, VARIANT* view, int depth = 0) {
  // The tag is checked before any union member is read, since it decides which member is
  // meaningful.
  HRESULT hr = ValidateType(src->vt);
  if (FAILED(hr)) return hr;
  if (!(src->vt & VT_BYREF)) {
    *view = *src;
    // A bitwise copy: strings, arrays and interface pointers still belong to src. A view must
    // therefore not be passed to VariantClear, and it is usable only while src keeps its value.
    return S_OK;
  }
  if (!src->byref) return E_INVALIDARG;
  const VARTYPE base = src->vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    // One hop is allowed. A reference to a variant that is VT_BYREF | VT_I4 resolves, but a second
    // VT_BYREF | VT_VARIANT is refused, which also ends a variant that refers to itself.
    if (depth > 0) return E_INVALIDARG;
    return ViewOf(src->pvarVal, view, depth + 1);
  }
  // The union is zeroed first because a narrow value fills only part of it; a VT_I2 writes two of
  // the eight bytes.
  std::memset(view, 0, sizeof *view);
  if (base & VT_ARRAY) {
    view->parray = *src->pparray;
  } else if (base == VT_DECIMAL) {
    view->decVal = *src->pdecVal;
  } else {
    // The size is nonzero here: VT_VARIANT and VT_DECIMAL have taken other branches, and
    // ValidateType refuses VT_BYREF on VT_EMPTY and VT_NULL.
    std::memcpy(&view->llVal, src->byref, ovrt::InPlaceValueSize(base));
  }
  // Set after the value, because a DECIMAL overlays the whole variant in the platform's layout,
  // and assigning decVal would overwrite the tag.
  view->vt = base;
  return S_OK;
}

// --- Numbers ---------------------------------------------------------------

struct Num {
  // Selects which of i, u and r is meaningful. Integers that fit int64_t use kInt, so VT_UI8 alone
  // needs kUint. A currency of 12.5 is kCy with i = 125000, which keeps it exact.
  enum Kind { kInt, kUint, kReal, kCy } kind = kInt;
  int64_t i = 0;    // kInt, and kCy in units of 1/10000
  uint64_t u = 0;   // kUint
  double r = 0;     // kReal
  // Remembers that i came from a VT_BOOL, so that IntegerFromNum can tell VARIANT_TRUE from an
  // ordinary -1.
  bool from_bool = false;
};

// Reads a numeric view into a Num, with VT_EMPTY as zero and a date as its day count. Returns
// false for text, objects, VT_NULL, VT_ERROR, VT_DECIMAL and arrays, which callers report as a
// type mismatch.
bool NumOf(const VARIANT* v, Num* n) {
  *n = Num{};
  switch (v->vt) {
    case VT_EMPTY: n->i = 0; return true;
    // Plain char is unsigned on some targets. The cast makes the byte 0xFF read as -1 on all of
    // them.
    case VT_I1: n->i = static_cast<signed char>(v->cVal); return true;
    case VT_UI1: n->i = v->bVal; return true;
    case VT_I2: n->i = v->iVal; return true;
    case VT_UI2: n->i = v->uiVal; return true;
    case VT_I4: n->i = v->lVal; return true;
    case VT_UI4: n->i = v->ulVal; return true;
    case VT_INT: n->i = v->intVal; return true;
    case VT_UINT: n->i = v->uintVal; return true;
    case VT_I8: n->i = v->llVal; return true;
    case VT_UI8: n->kind = Num::kUint; n->u = v->ullVal; return true;
    case VT_BOOL: n->i = v->boolVal; n->from_bool = true; return true;
    case VT_R4: n->kind = Num::kReal; n->r = v->fltVal; return true;
    case VT_R8: n->kind = Num::kReal; n->r = v->dblVal; return true;
    case VT_DATE: n->kind = Num::kReal; n->r = v->date; return true;
    case VT_CY: n->kind = Num::kCy; n->i = v->cyVal.int64; return true;
    default: return false;
  }
}

// Works from the floor, so negative values follow the same path: 2.5 gives 2, 3.5 gives 4, and
// -1.5 has floor -2, which is even, and gives -2. NaN and infinities come out as they went in, so
// callers must test for them.
double RoundHalfEven(double x) {
  const double f = std::floor(x);
  const double diff = x - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// q = n / d rounded half to even, for d > 0.
int64_t DivRoundHalfEven(int64_t n, int64_t d) {
  // C++ division truncates toward zero, so a negative remainder is shifted to make q the floor.
  // For -25000 / 10000, q = -2 and r = -5000 become q = -3 and r = 5000; that is a tie with q odd,
  // so the result is -2.
  int64_t q = n / d;
  int64_t r = n % d;
  if (r < 0) {
    r += d;
    --q;
  }
  if (2 * r > d || (2 * r == d && (q & 1))) ++q;
  return q;
}

bool IsUnsignedType(VARTYPE vt) { return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8; }

// Bounds are 128 bits wide so that INT64_MIN and UINT64_MAX can be compared in one signed type.
// False means vt is not an integer type.
bool IntegerRange(VARTYPE vt, i128* lo, i128* hi, int* bits) {
  switch (vt) {
    case VT_I1: *lo = INT8_MIN; *hi = INT8_MAX; *bits = 8; return true;
    case VT_UI1: *lo = 0; *hi = UINT8_MAX; *bits = 8; return true;
    case VT_I2: *lo = INT16_MIN; *hi = INT16_MAX; *bits = 16; return true;
    case VT_UI2: *lo = 0; *hi = UINT16_MAX; *bits = 16; return true;
    case VT_I4:
    case VT_INT: *lo = INT32_MIN; *hi = INT32_MAX; *bits = 32; return true;
    case VT_UI4:
    case VT_UINT: *lo = 0; *hi = UINT32_MAX; *bits = 32; return true;
    case VT_I8: *lo = INT64_MIN; *hi = INT64_MAX; *bits = 64; return true;
    case VT_UI8: *lo = 0; *hi = UINT64_MAX; *bits = 64; return true;
    default: return false;
  }
}

// The casts drop high bits silently, so v must already be within IntegerRange for vt. The field is
// zeroed first so that the bytes beyond a narrow value are zero.
void StoreInteger(VARIANT* out, VARTYPE vt, i128 v) {
  out->llVal = 0;
  switch (vt) {
    case VT_I1: out->cVal = static_cast<CHAR>(static_cast<int8_t>(v)); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(v); break;
    case VT_I2: out->iVal = static_cast<SHORT>(v); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(v); break;
    case VT_I4: out->lVal = static_cast<LONG>(v); break;
    case VT_INT: out->intVal = static_cast<INT>(v); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(v); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(v); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(v); break;
    case VT_UI8: out->ullVal = static_cast<ULONGLONG>(v); break;
    default: break;
  }
  out->vt = vt;
}

// Brings each kind of number to a 128-bit integer, so a single range test serves every source and
// target. out is written only after that test passes.
HRESULT IntegerFromNum(const Num& n, VARTYPE vt, VARIANT* out) {
  i128 lo, hi;
  int bits;
  if (!IntegerRange(vt, &lo, &hi, &bits)) return DISP_E_TYPEMISMATCH;
  i128 v;
  switch (n.kind) {
    case Num::kInt: v = n.i; break;
    case Num::kUint: v = n.u; break;
    // Currency is rounded in integer arithmetic: 2.5 is stored as 25000 and becomes 2.
    case Num::kCy: v = DivRoundHalfEven(n.i, 10000); break;
    case Num::kReal: {
      // NaN would pass the magnitude test below, since its comparisons are false, and converting
      // it to an integer is undefined.
      if (std::isnan(n.r)) return DISP_E_OVERFLOW;
      const double r = RoundHalfEven(n.r);
      // Keeps the cast to i128 defined, infinities included. The bound lies above every target's
      // range, so no convertible value is lost; smaller excesses are left to the test against lo
      // and hi.
      if (std::fabs(r) >= 3.6893488147419103e19) return DISP_E_OVERFLOW;  // 2^65
      v = static_cast<i128>(r);
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  // VARIANT_TRUE read as an unsigned type is all bits set.
  if (n.from_bool && IsUnsignedType(vt) && v < 0) v &= (bits == 64 ? i128(UINT64_MAX) : (i128(1) << bits) - 1);
  // After the masking, VARIANT_TRUE reaches VT_UI2 as 65535 and passes, while a VT_I2 holding -1
  // keeps its sign and overflows.
  if (v < lo || v > hi) return DISP_E_OVERFLOW;
  StoreInteger(out, vt, v);
  return S_OK;
}

// Integers beyond 2^53 may lose low digits here, so the integer and currency targets don't use
// this function.
double DoubleOf(const Num& n) {
  switch (n.kind) {
    case Num::kInt: return static_cast<double>(n.i);
    case Num::kUint: return static_cast<double>(n.u);
    case Num::kCy: return static_cast<double>(n.i) / 10000.0;
    default: return n.r;
  }
}

// Scales to ten-thousandths and rounds there: 1.23456 becomes 12345.6, then 12346, which is the
// currency 1.2346.
HRESULT CyFromDouble(double d, VARIANT* out) {
  if (std::isnan(d)) return DISP_E_OVERFLOW;
  const double scaled = RoundHalfEven(d * 10000.0);
  // The upper bound is exclusive because 2^63 is a double but not an int64_t. The lower bound is
  // inclusive because -2^63 is both.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) return DISP_E_OVERFLOW;
  out->llVal = 0;
  out->cyVal.int64 = static_cast<LONGLONG>(scaled);
  out->vt = VT_CY;
  return S_OK;
}

// Converts a number to the type vt. In each branch the range test comes before the first write to
// out, so a failure leaves out unchanged.
HRESULT FromNum(const Num& n, VARTYPE vt, VARIANT* out) {
  switch (vt) {
    case VT_R8: {
      out->llVal = 0;
      out->dblVal = DoubleOf(n);
      out->vt = VT_R8;
      return S_OK;
    }
    case VT_R4: {
      const double d = DoubleOf(n);
      // Only finite values can overflow: 1E+39 is refused, while infinities and NaN carry over to
      // float.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out->llVal = 0;
      out->fltVal = static_cast<float>(d);
      out->vt = VT_R4;
      return S_OK;
    }
    case VT_DATE: {
      const double d = DoubleOf(n);
      // The bounds are a day wider on each side and exclusive. The fraction of a negative date
      // counts away from zero, so day -657434 extends to just above -657435. Written as a negated
      // test, it refuses NaN too.
      if (!(d > kDateMin - 1.0 && d < kDateMax + 1.0)) return DISP_E_OVERFLOW;
      out->llVal = 0;
      out->date = d;
      out->vt = VT_DATE;
      return S_OK;
    }
    case VT_CY: {
      if (n.kind == Num::kCy) {
        // Already in units of 1/10000, so the value is taken as it is; going through a double
        // could lose digits.
        out->llVal = n.i;
        out->vt = VT_CY;
        return S_OK;
      }
      if (n.kind == Num::kReal) return CyFromDouble(n.r, out);
      // Multiplied in 128 bits, where even UINT64_MAX * 10000 fits, so the range test sees the
      // true product.
      const i128 v = (n.kind == Num::kUint ? i128(n.u) : i128(n.i)) * 10000;
      if (v < INT64_MIN || v > INT64_MAX) return DISP_E_OVERFLOW;
      out->llVal = static_cast<int64_t>(v);
      out->vt = VT_CY;
      return S_OK;
    }
    case VT_BOOL: {
      bool nonzero;
      switch (n.kind) {
        case Num::kUint: nonzero = n.u != 0; break;
        // Nothing is rounded first, so 0.3 is true. NaN compares unequal to zero and is true as
        // well.
        case Num::kReal: nonzero = n.r != 0; break;
        default: nonzero = n.i != 0; break;
      }
      out->llVal = 0;
      out->boolVal = nonzero ? VARIANT_TRUE : VARIANT_FALSE;
      out->vt = VT_BOOL;
      return S_OK;
    }
    default:
      return IntegerFromNum(n, vt, out);
  }
}

// --- Text out --------------------------------------------------------------

BSTR BstrFromAscii(const char* s, size_t n) {
  // A null source makes SysAllocStringLen reserve n characters without filling them; the loop then
  // widens each byte. The caller owns the string, and null means out of memory.
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (!b) return nullptr;
  for (size_t k = 0; k < n; ++k) b[k] = static_cast<unsigned char>(s[k]);
  return b;
}

// Shortest round-trip digits, laid out as the platform's %G does.
template <typename T>
std::string FormatReal(T x, int fixed_limit) {
  // T stays float for VT_R4, because the shortest digits depend on the type: 0.1 held as a float
  // prints as "0.1", but widened to double it would need many more digits.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  // Negative zero compares equal to zero, so it prints without a sign.
  if (x == 0) return "0";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same value.
  // 1234.5 comes out as "1.2345e+03", which is split below into the digits "12345" and exp10 = 3.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  const int exp10 = std::atoi(sci.c_str() + e + 1);
  std::string sign;
  if (mant[0] == '-') {
    sign = "-";
    mant.erase(0, 1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  if (exp10 >= -5 && exp10 < fixed_limit) {
    std::string out;
    // Three cases place the point. 0.015 (digits "15", exp10 -2) gets one zero after "0."; 1500
    // (digits "15", exp10 3) gets two zeros appended; 1234.5 is cut after exp10 + 1 = 4 digits.
    if (exp10 < 0) {
      out = "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
    } else if (static_cast<size_t>(exp10) + 1 >= digits.size()) {
      out = digits + std::string(static_cast<size_t>(exp10) + 1 - digits.size(), '0');
    } else {
      out = digits.substr(0, static_cast<size_t>(exp10) + 1) + "." + digits.substr(static_cast<size_t>(exp10) + 1);
    }
    return sign + out;
  }
  std::string out = digits.substr(0, 1);
  // A single digit takes no point, which gives "1E+20" rather than "1.E+20".
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "E%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
  return sign + out + ebuf;
}

std::string FormatCy(int64_t cy) {
  const bool neg = cy < 0;
  // Negated as unsigned, because the magnitude of INT64_MIN doesn't fit a signed 64-bit integer.
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(cy) : static_cast<uint64_t>(cy);
  // Appended, not concatenated: gcc 12 at -O3 warns falsely (-Wrestrict)
  // about the temporary of "-" + text.
  std::string out = neg ? "-" : "";
  out += std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac) {
    // Padding to four digits keeps the zeros after the point: 10050 has frac 50, which becomes
    // "0050", then "005", and the result is "1.005". A nonzero frac leaves a digit that stops the
    // trimming.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

// Works on the whole seconds that VariantTimeToSystemTime returns, so fractions of a second don't
// appear in the text. A date it refuses is reported as an overflow.
HRESULT FormatDate(double d, std::string* out) {
  SYSTEMTIME st;
  if (!VariantTimeToSystemTime(d, &st)) return DISP_E_OVERFLOW;
  char buf[64];
  // Day 0 is tested before midnight, so the value 0 prints as "00:00:00" and not as a date.
  const bool day_zero = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
  const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
  if (day_zero)
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", st.wHour, st.wMinute, st.wSecond);
  else if (midnight)
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
  else
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
  *out = buf;
  return S_OK;
}

// The text is built first and out is written only once the string is allocated. VT_EMPTY leaves
// the text empty, which yields an allocated string of length zero.
HRESULT ToText(const VARIANT* v, USHORT flags, VARIANT* out) {
  std::string text;
  HRESULT hr = S_OK;
  switch (v->vt) {
    case VT_EMPTY: break;
    case VT_BOOL:
      // Any nonzero boolVal counts as true, so a stored 1 also prints as "True" or "-1".
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        text = v->boolVal ? "True" : "False";
      else
        text = v->boolVal ? "-1" : "0";
      break;
    case VT_R4: text = FormatReal(v->fltVal, 7); break;
    case VT_R8: text = FormatReal(v->dblVal, 15); break;
    case VT_CY: text = FormatCy(v->cyVal.int64); break;
    case VT_DATE: hr = FormatDate(v->date, &text); break;
    // Handled apart because NumOf reports VT_UI8 as kUint, which the default branch refuses.
    case VT_UI8: text = std::to_string(v->ullVal); break;
    default: {
      Num n;
      if (!NumOf(v, &n) || n.kind != Num::kInt) return DISP_E_TYPEMISMATCH;
      text = std::to_string(n.i);
      break;
    }
  }
  if (FAILED(hr)) return hr;
  BSTR b = BstrFromAscii(text.data(), text.size());
  if (!b) return E_OUTOFMEMORY;
  out->llVal = 0;
  out->bstrVal = b;
  out->vt = VT_BSTR;
  return S_OK;
}

// --- Text in ---------------------------------------------------------------

bool IsBlank(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0; }

// The trimmed text as ASCII; false when it holds anything else.
bool TrimmedAscii(BSTR s, std::string* out) {
  // SysStringLen gives 0 for a null BSTR, which therefore reads as empty text. It also counts
  // embedded zero characters, which the loop below refuses instead of stopping at them.
  const UINT n = SysStringLen(s);
  UINT b = 0, e = n;
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  out->clear();
  for (UINT k = b; k < e; ++k) {
    if (s[k] == 0 || s[k] > 0x7E) return false;
    *out += static_cast<char>(s[k]);
  }
  return true;
}

// Folds ASCII letters by hand, so the result doesn't depend on the C locale.
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t k = 0; k < n; ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A number read from text: value = digits * 10^exp10, or an exact integer
// for the &H and &O forms.
struct ParsedNumber {
  // Decimal text is kept as digits instead of a double so that integer and currency targets
  // convert exactly. "-12.50" gives negative = true, digits = "1250" and exp10 = -2.
  bool negative = false;
  std::string digits;  // no leading zeros; empty means zero
  int64_t exp10 = 0;
  bool is_radix = false;
  uint64_t radix_value = 0;
};

// Accepts t only if all of it is a number. The caller has trimmed it, so a blank left inside makes
// it fail.
bool ParseNumber(const std::string& t, ParsedNumber* p) {
  *p = ParsedNumber{};
  size_t k = 0;
  if (t.size() >= 2 && t[0] == '&') {
    // Setting bit 0x20 folds an ASCII letter to lower case, so "&h" and "&H" are the same.
    const char kind = static_cast<char>(t[1] | 0x20);
    unsigned base = kind == 'h' ? 16 : kind == 'o' ? 8 : 0;
    if (!base || t.size() == 2) return false;
    uint64_t v = 0;
    for (k = 2; k < t.size(); ++k) {
      char c = t[k];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
      else
        return false;
      if (d >= base) return false;
      // Tested before multiplying so that v can't wrap: sixteen hex digits F are accepted, and one
      // more digit is refused.
      if (v > (UINT64_MAX - d) / base) return false;
      v = v * base + d;
    }
    // The value is unsigned whatever the target: "&HFFFF" is 65535, which overflows a VT_I2
    // instead of becoming -1.
    p->is_radix = true;
    p->radix_value = v;
    return true;
  }
  if (k < t.size() && (t[k] == '+' || t[k] == '-')) {
    p->negative = t[k] == '-';
    ++k;
  }
  bool any_digit = false;
  int64_t frac_digits = 0;
  bool seen_point = false;
  for (; k < t.size(); ++k) {
    const char c = t[k];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      // Leading zeros are skipped on both sides of the point, so empty digits mean zero; FromText
      // and the ParsedTo functions rely on that. "0.05" keeps only "5", but frac_digits is still
      // 2, giving exp10 = -2.
      if (!(p->digits.empty() && c == '0')) p->digits += c;
      if (seen_point) ++frac_digits;
      if (p->digits.size() > 800) return false;  // absurd inputs
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  // "5." and ".5" pass, while empty text, a lone sign and a lone point fail.
  if (!any_digit) return false;
  int64_t exp = 0;
  if (k < t.size()) {
    const char c = static_cast<char>(t[k] | 0x20);
    if (c != 'e' && c != 'd') return false;
    ++k;
    bool eneg = false;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) {
      eneg = t[k] == '-';
      ++k;
    }
    if (k >= t.size()) return false;
    for (; k < t.size(); ++k) {
      if (t[k] < '0' || t[k] > '9') return false;
      // Stops growing once past 100000, so a long exponent can't overflow exp. The remaining
      // characters are still checked to be digits.
      if (exp < 100000) exp = exp * 10 + (t[k] - '0');
    }
    if (eneg) exp = -exp;
  }
  // Digits after the point that were leading zeros were dropped, but still
  // count for the scale.
  p->exp10 = exp - frac_digits;
  return true;
}

// The value of p times 10^extra rounded half to even, or false when its
// magnitude reaches 2^100 (beyond every integer type).
bool ParsedToInteger(const ParsedNumber& p, int extra, i128* out) {
  // extra is not applied to this form; a caller that needs scaling multiplies the result itself.
  if (p.is_radix) {
    *out = static_cast<i128>(p.radix_value);
    return true;
  }
  // Below this limit, v * 10 + digit still fits 127 bits, so the loop can test after each step.
  const i128 limit = i128(1) << 100;
  const int64_t exp = p.exp10 + extra;
  const std::string& d = p.digits;
  i128 v = 0;
  if (d.empty()) {
    *out = 0;
    return true;
  }
  // For currency, extra is 4: "1.23456" has six digits and exp = -5 + 4 = -1, so five digits are
  // kept as 12345, and the dropped 6 rounds it to 12346.
  const int64_t int_len = static_cast<int64_t>(d.size()) + exp;  // digits before the point
  // The first digit is never zero, so more than 40 places is far beyond the limit. This also keeps
  // the loop short for text such as "1E99999".
  if (int_len > 40) return false;
  for (int64_t k = 0; k < int_len; ++k) {
    // Places past the stored digits are zeros: "12E3" has int_len 5 and reads 1, 2, 0, 0, 0.
    const int digit = k < static_cast<int64_t>(d.size()) ? d[static_cast<size_t>(k)] - '0' : 0;
    v = v * 10 + digit;
    if (v >= limit) return false;
  }
  // Round on the dropped fraction.
  if (int_len < static_cast<int64_t>(d.size())) {
    // "0.5" has int_len 0, so its 5 is the first dropped digit. "0.05" has int_len -1, so the
    // first dropped place is a zero and the value rounds to 0.
    const int64_t first = int_len < 0 ? -1 : int_len;  // index of the first dropped digit
    int first_digit = 0;
    bool rest_nonzero = false;
    if (first >= 0) {
      first_digit = d[static_cast<size_t>(first)] - '0';
      for (size_t k = static_cast<size_t>(first) + 1; k < d.size(); ++k) rest_nonzero |= d[k] != '0';
    } else {
      rest_nonzero = true;  // all digits lie below the first fractional place
    }
    // An exact half goes to the even neighbour: "2.5" gives 2, "3.5" gives 4, and "2.51" gives 3
    // because a nonzero digit follows the 5.
    if (first_digit > 5 || (first_digit == 5 && (rest_nonzero || (v & 1)))) ++v;
  }
  *out = p.negative ? -v : v;
  return true;
}

// Parses straight to T, so a VT_R4 is rounded once from the text and not a second time from a
// double.
template <typename T>
HRESULT ParsedToReal(const ParsedNumber& p, T* out) {
  if (p.is_radix) {
    *out = static_cast<T>(p.radix_value);
    return S_OK;
  }
  if (p.digits.empty()) {
    *out = p.negative ? -T(0) : T(0);
    return S_OK;
  }
  // The text is rebuilt because from_chars takes neither a leading '+' nor a D exponent. "12.5D3"
  // becomes "125e2".
  std::string s = (p.negative ? "-" : "") + p.digits + "e" + std::to_string(p.exp10);
  T v{};
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  // The error doesn't tell which way the value went, so the scale decides: "1E999" has 1 + 999 > 0
  // and overflows, while "1E-999" becomes zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow when the leading digit sits above the point, else underflow.
    if (static_cast<int64_t>(p.digits.size()) + p.exp10 > 0) return DISP_E_OVERFLOW;
    *out = p.negative ? -T(0) : T(0);
    return S_OK;
  }
  if (res.ec != std::errc()) return DISP_E_TYPEMISMATCH;
  *out = v;
  return S_OK;
}

// Reads up to max digits and leaves *k on the character after them, even on failure. Surplus
// digits are left for the caller's separator test: "12345-01-01" stops at the 5, where '-' is
// expected.
bool ParseFixedDigits(const std::string& t, size_t* k, size_t min, size_t max, unsigned* value) {
  size_t n = 0;
  unsigned v = 0;
  while (*k < t.size() && t[*k] >= '0' && t[*k] <= '9' && n < max) {
    v = v * 10 + static_cast<unsigned>(t[*k] - '0');
    ++*k;
    ++n;
  }
  *value = v;
  return n >= min;
}

// Reads H:MM or HH:MM with optional seconds. Only the shape is checked: "25:00" passes here and is
// refused by SystemTimeToVariantTime in ParseDate.
bool ParseTime(const std::string& t, size_t* k, SYSTEMTIME* st) {
  unsigned h, m, s = 0;
  if (!ParseFixedDigits(t, k, 1, 2, &h) || *k >= t.size() || t[*k] != ':') return false;
  ++*k;
  if (!ParseFixedDigits(t, k, 2, 2, &m)) return false;
  if (*k < t.size() && t[*k] == ':') {
    ++*k;
    if (!ParseFixedDigits(t, k, 2, 2, &s)) return false;
  }
  st->wHour = static_cast<WORD>(h);
  st->wMinute = static_cast<WORD>(m);
  st->wSecond = static_cast<WORD>(s);
  return true;
}

HRESULT ParseDate(const std::string& t, double* out) {
  SYSTEMTIME st{};
  size_t k = 0;
  // A '-' anywhere selects the date form; other text must be a time alone.
  if (t.find('-') != std::string::npos) {
    unsigned y, mo, d;
    if (!ParseFixedDigits(t, &k, 1, 4, &y) || k >= t.size() || t[k] != '-') return DISP_E_TYPEMISMATCH;
    ++k;
    if (!ParseFixedDigits(t, &k, 1, 2, &mo) || k >= t.size() || t[k] != '-') return DISP_E_TYPEMISMATCH;
    ++k;
    if (!ParseFixedDigits(t, &k, 1, 2, &d)) return DISP_E_TYPEMISMATCH;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    if (k < t.size()) {
      if (t[k] != ' ' && t[k] != 'T') return DISP_E_TYPEMISMATCH;
      ++k;
      if (!ParseTime(t, &k, &st)) return DISP_E_TYPEMISMATCH;
    }
  } else {
    // Day 0 contributes nothing to the value, so "06:00" becomes 0.25.
    st.wYear = 1899;
    st.wMonth = 12;
    st.wDay = 30;
    if (!ParseTime(t, &k, &st)) return DISP_E_TYPEMISMATCH;
  }
  // Refuses leftovers, such as the " PM" of "12:30 PM".
  if (k != t.size()) return DISP_E_TYPEMISMATCH;
  // The calendar check happens here: "2023-02-30" is refused, and so is "24-01-15", since years
  // below 100 are invalid. Both are reported as a mismatch, not an overflow.
  if (!SystemTimeToVariantTime(&st, out)) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

// Converts text to a non-text type. The tag of out is set only on success, so a failure leaves it
// the empty variant it was.
HRESULT FromText(BSTR s, VARTYPE vt, VARIANT* out) {
  std::string t;
  if (!TrimmedAscii(s, &t)) return DISP_E_TYPEMISMATCH;
  out->llVal = 0;
  if (vt == VT_DATE) {
    double d;
    HRESULT hr = ParseDate(t, &d);
    if (FAILED(hr)) return hr;
    out->date = d;
    out->vt = VT_DATE;
    return S_OK;
  }
  // The two words are tried first; other text goes on to the number parser.
  if (vt == VT_BOOL) {
    if (EqualsNoCase(t, "true") || EqualsNoCase(t, "false")) {
      out->boolVal = EqualsNoCase(t, "true") ? VARIANT_TRUE : VARIANT_FALSE;
      out->vt = VT_BOOL;
      return S_OK;
    }
  }
  ParsedNumber p;
  if (!ParseNumber(t, &p)) return DISP_E_TYPEMISMATCH;
  switch (vt) {
    case VT_R8: {
      double d = 0;
      HRESULT hr = ParsedToReal(p, &d);
      if (FAILED(hr)) return hr;
      out->dblVal = d;
      out->vt = VT_R8;
      return S_OK;
    }
    case VT_R4: {
      float f = 0;
      HRESULT hr = ParsedToReal(p, &f);
      if (FAILED(hr)) return hr;
      out->fltVal = f;
      out->vt = VT_R4;
      return S_OK;
    }
    case VT_BOOL: {
      // Tests the digits and not a converted value, so "0.00" is false and "1E-999" is true
      // although it would underflow to zero.
      const bool nonzero = p.is_radix ? p.radix_value != 0 : !p.digits.empty();
      out->boolVal = nonzero ? VARIANT_TRUE : VARIANT_FALSE;
      out->vt = VT_BOOL;
      return S_OK;
    }
    case VT_CY: {
      i128 v;
      // Asking for four more decimal places yields units of 1/10000 directly from the text. The &H
      // and &O forms ignore the extra scale, so they are multiplied afterwards, in 128 bits.
      if (!ParsedToInteger(p, p.is_radix ? 0 : 4, &v)) return DISP_E_OVERFLOW;
      if (p.is_radix) v *= 10000;
      if (v < INT64_MIN || v > INT64_MAX) return DISP_E_OVERFLOW;
      out->cyVal.int64 = static_cast<int64_t>(v);
      out->vt = VT_CY;
      return S_OK;
    }
    default: {
      i128 lo, hi, v;
      int bits;
      if (!IntegerRange(vt, &lo, &hi, &bits)) return DISP_E_TYPEMISMATCH;
      // v is set only when ParsedToInteger succeeds, so that call must stay first in the
      // condition.
      if (!ParsedToInteger(p, 0, &v) || v < lo || v > hi) return DISP_E_OVERFLOW;
      StoreInteger(out, vt, v);
      return S_OK;
    }
  }
}

// --- Objects ---------------------------------------------------------------

HRESULT QueryAs(IUnknown* p, REFIID iid, VARTYPE vt, VARIANT* out) {
  // On success out owns the reference that QueryInterface added. A null p gives a null object of
  // type vt, not an error.
  out->llVal = 0;
  if (p) {
    void* q = nullptr;
    if (FAILED(p->QueryInterface(iid, &q)) || !q) return DISP_E_TYPEMISMATCH;
    out->byref = q;
  }
  out->vt = vt;
  return S_OK;
}

// Declared ahead because Coerce and CoerceValueProperty call each other.
HRESULT Coerce(VARIANT* out, const VARIANT* v, USHORT flags, VARTYPE vt);

// The value of an object's default property, converted.
HRESULT CoerceValueProperty(VARIANT* out, const VARIANT* v, USHORT flags, VARTYPE vt) {
  if ((flags & VARIANT_NOVALUEPROP) || !v->pdispVal) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = v->pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value,
                                   nullptr, nullptr);
  // Whatever the object's failure was, the caller sees a type mismatch; the null arguments ask for
  // no exception details.
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  VARIANT view;
  hr = ViewOf(&value, &view);
  // The added flag limits this to one step: if the property yields another object, its own default
  // property is not read. The view borrows from value, so value is cleared only after the
  // conversion.
  if (SUCCEEDED(hr)) hr = Coerce(out, &view, flags | VARIANT_NOVALUEPROP, vt);
  VariantClear(&value);
  return hr;
}

// Converts the non-byref view v into the empty variant out.
HRESULT Coerce(VARIANT* out, const VARIANT* v, USHORT flags, VARTYPE vt) {
  const VARTYPE from = v->vt;
  // Taken before the other rules, so types with no conversion, such as VT_DECIMAL, VT_ERROR or an
  // array, can still be copied to their own type. For VT_VARIANT the result keeps the source's
  // type.
  if (vt == VT_VARIANT || from == vt) return VariantCopy(out, v);
  if ((from & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  if (vt == VT_EMPTY || vt == VT_NULL) {
    // VT_NULL can't become VT_EMPTY, though VT_EMPTY can become VT_NULL. Other sources except
    // VT_ERROR are accepted, and their value is dropped.
    if (from == VT_ERROR || (vt == VT_EMPTY && from == VT_NULL)) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    return S_OK;
  }
  if (from == VT_NULL || from == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (from == VT_EMPTY) return QueryAs(nullptr, IID_IUnknown, vt, out);
    if (from != VT_DISPATCH && from != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    // punkVal is valid for both object types, as IDispatch derives from IUnknown and the pointers
    // share the field.
    return QueryAs(v->punkVal, vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, vt, out);
  }
  // Must come after the object targets, which need the pointer itself, and before the text and
  // number branches, which can't read an object.
  if (from == VT_DISPATCH) return CoerceValueProperty(out, v, flags, vt);
  if (from == VT_UNKNOWN || from == VT_DECIMAL || vt == VT_DECIMAL) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BSTR) return ToText(v, flags, out);
  if (from == VT_BSTR) return FromText(v->bstrVal, vt, out);
  Num n;
  if (!NumOf(v, &n)) return DISP_E_TYPEMISMATCH;
  return FromNum(n, vt, out);
}

// A bare VT_VARIANT is no valid tag for a variant, but as a target it asks for a copy with
// references followed. VT_BYREF targets are refused, since the result must own its value.
HRESULT ValidateTarget(VARTYPE vt) {
  if (vt == VT_VARIANT) return S_OK;
  if (vt & VT_BYREF) return DISP_E_BADVARTYPE;
  return ValidateType(vt);
}

}  // namespace

extern "C" {

// Releases nothing and leaves the value field as it was. Use it on fresh storage; on a variant
// that owns something it would leak.
void VariantInit(VARIANTARG* pvarg) {
  if (pvarg) pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  // An unknown tag is refused before anything is freed, because the field can't be interpreted.
  HRESULT hr = ValidateType(pvarg->vt);
  if (FAILED(hr)) return hr;
  const VARTYPE vt = pvarg->vt;
  // A by-reference variant doesn't own what it points at, so it is only reset.
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      // A locked array stays where it is rather than leak or dangle.
      hr = SafeArrayDestroy(pvarg->parray);
      if (FAILED(hr)) return hr;
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      if (pvarg->punkVal) pvarg->punkVal->Release();
    }
  }
  pvarg->vt = VT_EMPTY;
  pvarg->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  HRESULT hr = ValidateType(pvargSrc->vt);
  if (FAILED(hr)) return hr;
  // Copying onto itself must stop here, since clearing the destination would free the source's
  // value.
  if (pvargDest == pvargSrc) return S_OK;
  // Starts as a bitwise copy whose owned pointer is then replaced by a duplicate or given its own
  // reference. Until that is done copy owns nothing, so the early returns don't clear it. A
  // VT_BYREF source keeps sharing its target.
  VARIANT copy = *pvargSrc;
  const VARTYPE vt = pvargSrc->vt;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (vt == VT_BSTR && pvargSrc->bstrVal) {
      // Copied by byte length, which keeps embedded zero characters and odd byte counts.
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                           SysStringByteLen(pvargSrc->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && pvargSrc->punkVal) {
      pvargSrc->punkVal->AddRef();
    }
  }
  // The destination is cleared only once the duplicate exists, so a failed allocation leaves it
  // intact, and an object both sides share isn't released to zero in between.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *pvargDest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  VARIANT view;
  HRESULT hr = ViewOf(pvargSrc, &view);
  if (FAILED(hr)) return hr;
  // The duplicate is complete before the destination is cleared, so the source may refer to the
  // destination's own value. The view itself owns nothing and needs no clearing.
  VARIANT copy;
  VariantInit(&copy);
  hr = VariantCopy(&copy, &view);
  if (FAILED(hr)) return hr;
  hr = VariantClear(pvarDest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *pvarDest = copy;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID /*lcid*/, USHORT wFlags,
                            VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  HRESULT hr = ValidateTarget(vt);
  if (FAILED(hr)) return hr;
  // The text helpers use std::string, which can throw when memory runs out; an exception must not
  // cross the C interface.
  try {
    VARIANT view;
    hr = ViewOf(pvarSrc, &view);
    if (FAILED(hr)) return hr;
    VARIANT result;
    // Zeroed bytes make a VT_EMPTY variant, which Coerce requires: VariantCopy clears its
    // destination first and would refuse or free whatever a stray tag described.
    std::memset(&result, 0, sizeof result);
    hr = Coerce(&result, &view, wFlags, vt);
    if (FAILED(hr)) return hr;
    // Must follow Coerce, because the view may borrow from pvargDest when source and destination
    // are the same. If the clear fails, as for a locked array, the new value is released instead.
    HRESULT clear = VariantClear(pvargDest);
    if (FAILED(clear)) {
      VariantClear(&result);
      return clear;
    }
    *pvargDest = result;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

}  // extern "C"
