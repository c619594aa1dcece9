#include "certificate/certificate_fields.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "frame/error_report.h"
#include "frame/bstr.h"
#include "frame/byte_arrays.h"
#include "frame/text.h"
#include "frame/variant_arrays.h"

namespace ov {

namespace {

constexpr const char* kFdnFromArraySource = "Cov_c_Certificate::FDNFromArray()";
constexpr const char* kArrayFromFdnSource = "Cov_c_Certificate::ArrayFromFDN()";

constexpr HRESULT kNotANameArray = CatalogueCode(0xC2040404);
constexpr HRESULT kNoArrayBounds = CatalogueCode(0xC2040003);
constexpr HRESULT kNoArrayData = CatalogueCode(0xC2040002);
constexpr HRESULT kNameComponentRefused = CatalogueCode(0xC2040406);

// Reads n decimal digits at *pos; false when a character there is not one.
bool ReadDigits(std::string_view text, size_t* pos, int n, int* value) {
  if (*pos + n > text.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = text[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *value = v;
  return true;
}

// Whether a name variant holds a string array or a variant array (directly
// or by reference); anything else holds no name array.
[[nodiscard]] bool IsNameArrayType(VARTYPE vt) {
  const VARTYPE cell = vt & ~(VT_ARRAY | VT_BYREF);
  return (vt & VT_ARRAY) != 0 && (cell == VT_BSTR || cell == VT_VARIANT);
}

// The array a name variant of IsNameArrayType holds, or null.
SAFEARRAY* NameArrayOf(const VARIANT* v) {
  if ((v->vt & VT_BYREF) == 0) return v->parray;
  return v->pparray != nullptr ? *v->pparray : nullptr;
}

// Locks an array's data for the scope.
class ArrayDataLock {
 public:
  explicit ArrayDataLock(SAFEARRAY* array) : array_(array) {}
  ~ArrayDataLock() {
    if (data_ != nullptr) SafeArrayUnaccessData(array_);
  }
  ArrayDataLock(const ArrayDataLock&) = delete;
  ArrayDataLock& operator=(const ArrayDataLock&) = delete;
  bool Lock() { return SUCCEEDED(SafeArrayAccessData(array_, &data_)) && data_ != nullptr; }
  BSTR* strings() const { return static_cast<BSTR*>(data_); }
  const VARIANT* variants() const { return static_cast<const VARIANT*>(data_); }

 private:
  SAFEARRAY* array_;
  void* data_ = nullptr;
};

// A key or value as the name functions take it: a C string, so a null
// string or one holding U+0000 has no faithful form and is refused.
bool NameText(BSTR s, std::string* out) {
  if (s == nullptr) return false;
  *out = WideToAnsi(WideView(s));
  return out->find('\0') == std::string::npos;
}

}  // namespace

// --- Validity times ------------------------------------------------------------------

bool ValidityTimeText(DATE date, std::string* text, bool* generalized) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(date, &st)) return false;
  char buffer[32];
  // UTCTime's two-digit year names 1950 to 2049 only; any other year would
  // read back a century off, so it is written with four digits.
  *generalized = st.wYear < 1950 || st.wYear > 2049;
  int n = *generalized ? std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02dZ", st.wYear, st.wMonth,
                                       st.wDay, st.wHour, st.wMinute, st.wSecond)
                       : std::snprintf(buffer, sizeof buffer, "%02d%02d%02d%02d%02d%02dZ", st.wYear % 100, st.wMonth,
                                       st.wDay, st.wHour, st.wMinute, st.wSecond);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
  text->assign(buffer, static_cast<size_t>(n));
  return true;
}

HRESULT UTCTimeFromDate(DATE date, ASN1_TIME* time) {
  std::string text;
  bool generalized = false;
  if (time == nullptr || !ValidityTimeText(date, &text, &generalized)) return kInvalidDate;
  // ASN1_TIME_set_string takes the type from the text's length (13:
  // UTCTime, 15: GeneralizedTime) and checks the fields.
  if (ASN1_TIME_set_string(time, text.c_str()) != 1) return kInvalidDate;
  return S_OK;
}

HRESULT DateFromUTCTime(const ASN1_TIME* time, DATE* date) {
  if (time == nullptr || date == nullptr) return kInvalidDate;
  const unsigned char* data = ASN1_STRING_get0_data(time);
  int length = ASN1_STRING_length(time);
  if (data == nullptr || length <= 0) return kInvalidDate;
  std::string_view text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));

  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
    if (!ReadDigits(text, &pos, 4, &year)) return kInvalidDate;
  } else {
    if (!ReadDigits(text, &pos, 2, &year)) return kInvalidDate;
    year += year < 50 ? 2000 : 1900;
  }
  if (!ReadDigits(text, &pos, 2, &month) || !ReadDigits(text, &pos, 2, &day) || !ReadDigits(text, &pos, 2, &hour) ||
      !ReadDigits(text, &pos, 2, &minute))
    return kInvalidDate;
  // Seconds may be left out; whatever follows (Z, an offset, a fraction) is
  // not applied.
  if (!ReadDigits(text, &pos, 2, &second)) second = 0;

  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  st.wMilliseconds = 0;
  DATE result = 0;
  if (!SystemTimeToVariantTime(&st, &result)) return kInvalidDate;
  *date = result;
  return S_OK;
}

// --- Names -------------------------------------------------------------------------

HRESULT FDNFromArray(const VARIANT* value, OsslPtr<X509_NAME>* name) {
  name->reset();
  const VARIANT* v = FollowVariantRef(value);
  if (v == nullptr || !IsNameArrayType(v->vt)) return ReportCatalogueError(kNotANameArray, kFdnFromArraySource);
  const bool variant_cells = (v->vt & VT_TYPEMASK) == VT_VARIANT;
  SAFEARRAY* array = NameArrayOf(v);
  // A variant tagged as a string or variant array must hold cells of that
  // size, or the cells read below would be something else.
  if (array != nullptr && SafeArrayGetElemsize(array) != (variant_cells ? sizeof(VARIANT) : sizeof(BSTR)))
    return ReportCatalogueError(kNotANameArray, kFdnFromArraySource);
  // A name array has one dimension; with a second, the first one's count
  // is not the number of cells (none at all when the second is empty).
  if (array != nullptr && SafeArrayGetDim(array) != 1)
    return ReportCatalogueError(kNotANameArray, kFdnFromArraySource);

  OsslPtr<X509_NAME> result(X509_NAME_new());
  if (result == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kFdnFromArraySource);

  LONG lower = 0;
  LONG upper = -1;
  if (array == nullptr || FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return ReportCatalogueError(kNoArrayBounds, kFdnFromArraySource);
  const uint32_t count = ElementCount(lower, upper);
  if (count % 2 != 0) return ReportCatalogueError(kNotANameArray, kFdnFromArraySource);
  if (count == 0) {
    *name = std::move(result);
    return S_OK;
  }

  ArrayDataLock lock(array);
  if (!lock.Lock()) return ReportCatalogueError(kNoArrayData, kFdnFromArraySource);
  const VARIANT* variants = lock.variants();
  const BSTR* strings = lock.strings();
  // A variant array names nothing unless every cell is a string: checked
  // before any pair is added.
  if (variant_cells) {
    for (uint32_t i = 0; i < count; ++i)
      if (variants[i].vt != VT_BSTR) return ReportCatalogueError(kNotANameArray, kFdnFromArraySource);
  }
  auto cell = [&](uint32_t i) { return variant_cells ? variants[i].bstrVal : strings[i]; };
  for (uint32_t i = 0; i < count; i += 2) {
    std::string key;
    std::string text;
    if (!NameText(cell(i), &key) || !NameText(cell(i + 1), &text))
      return ReportCatalogueError(kNameComponentRefused, kFdnFromArraySource);
    // The system code page is UTF-8, so the value is UTF-8 text (ASCII
    // reads the same either way).
    if (X509_NAME_add_entry_by_txt(result.get(), key.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1, 0) <= 0)
      return ReportCatalogueError(kNameComponentRefused, kFdnFromArraySource);
  }
  *name = std::move(result);
  return S_OK;
}

std::string NameEntryText(const ASN1_STRING* value) {
  if (value == nullptr) return std::string();
  std::string text;
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n >= 0 && utf8 != nullptr) {
    text.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
  } else {
    const unsigned char* data = ASN1_STRING_get0_data(value);
    int length = ASN1_STRING_length(value);
    if (data != nullptr && length > 0) text.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

HRESULT ArrayFromFDN(const X509_NAME* name, VARIANT* out) {
  VariantInit(out);
  const int count = name != nullptr ? X509_NAME_entry_count(name) : 0;
  SAFEARRAYBOUND bound{static_cast<ULONG>(count) * 2, 0};
  SafeArrayPtr array(SafeArrayCreate(VT_BSTR, 1, &bound));
  if (array == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kArrayFromFdnSource);
  {
    ArrayDataLock lock(array.get());
    if (!lock.Lock()) return ReportCatalogueError(kNoArrayData, kArrayFromFdnSource);
    BSTR* cells = lock.strings();
    for (int i = 0; i < count; ++i) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
      const char* key = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
      cells[2 * i] = AnsiToBstr(key != nullptr ? key : "UNDEF");
      cells[2 * i + 1] = AnsiToBstr(NameEntryText(X509_NAME_ENTRY_get_data(entry)));
      if (cells[2 * i] == nullptr || cells[2 * i + 1] == nullptr)
        return ReportCatalogueError(E_OUTOFMEMORY, kArrayFromFdnSource);
    }
  }
  out->vt = VT_ARRAY | VT_BSTR;
  out->parray = array.release();
  return S_OK;
}

}  // namespace ov
