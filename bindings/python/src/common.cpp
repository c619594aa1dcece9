/*
 * Turns failed automation calls into Python exceptions and converts text between Python str and
 * UTF-16. RaiseFromErrorInfo collects the thread's error details and hands them to RaiseComError,
 * which builds the exception from the classes held in the shared g. ToBstr and FromWide do the
 * text work for the other converters, each choosing its path by the width of the characters.
 * Lengths are passed explicitly, so embedded null characters survive in both directions.
 */
#include "common.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/os/os.h"

namespace orvane {

Classes g;

namespace {

// A str holding the UTF-8 text of a system message, trimmed of its line end.
PyObject* SystemText(HRESULT hr) {
  std::string text;
  // Null here means no text and leaves no Python exception set, unlike the module's other
  // functions; RaiseComError then uses None.
  if (!ovos::SystemMessage(static_cast<uint32_t>(hr), &text)) return nullptr;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  // The text is optional, so its failure must not stay pending while the real exception is built.
  if (!s) PyErr_Clear();
  return s;
}

PyObject* OptionalText(const char16_t* text) {
  if (!text) Py_RETURN_NONE;
  return FromWide(text, std::char_traits<char16_t>::length(text));
}

}  // namespace

PyObject* RaiseComError(HRESULT hr, const char16_t* description, const char16_t* source, int argerr, PyObject* cls) {
  if (!cls) cls = g.com_error;
  // Before the package has handed over its classes there is no ComError, so a plain OSError
  // carries the code.
  if (!cls) {
    PyErr_Format(PyExc_OSError, "automation call failed: 0x%08X", static_cast<unsigned>(hr));
    return nullptr;
  }
  PyObject* desc = nullptr;
  if (description && *description) {
    desc = OptionalText(description);
  } else {
    desc = SystemText(hr);
    if (!desc) desc = Py_NewRef(Py_None);
  }
  PyObject* src = OptionalText(source);
  PyObject* arg = argerr >= 0 ? PyLong_FromLong(argerr) : Py_NewRef(Py_None);
  // Passed as unsigned: 0x80004005 reaches Python as 2147500037, not as a negative number.
  PyObject* code = PyLong_FromUnsignedLong(static_cast<uint32_t>(hr));
  // If a part could not be built, the exception from that failure stays pending, so returning null
  // is still correct.
  if (desc && src && arg && code) {
    PyObject* exc = PyObject_CallFunctionObjArgs(cls, code, desc, src, arg, nullptr);
    if (exc) {
      PyErr_SetObject(cls, exc);
      Py_DECREF(exc);
    }
  }
  Py_XDECREF(desc);
  Py_XDECREF(src);
  Py_XDECREF(arg);
  Py_XDECREF(code);
  return nullptr;
}

PyObject* RaiseFromErrorInfo(HRESULT hr, bool keep) {
  IErrorInfo* info = nullptr;
  BSTR description = nullptr;
  BSTR source = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetDescription(&description);
    info->GetSource(&source);
    // GetErrorInfo removed the object from the thread; this puts it back for a later reader.
    if (keep) SetErrorInfo(0, info);
    info->Release();
  }
  RaiseComError(hr, description, source);
  SysFreeString(description);
  SysFreeString(source);
  return nullptr;
}

// On success the caller owns the BSTR; on failure *out is null and an exception is set.
bool ToBstr(PyObject* text, BSTR* out) {
  *out = nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n > 0x3FFFFFFF) {
    PyErr_SetString(PyExc_OverflowError, "string too long for a BSTR");
    return false;
  }
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  BSTR b = nullptr;
  // A str of this kind has no code point above U+FFFF, so its storage already is UTF-16 and is
  // copied whole.
  if (kind == PyUnicode_2BYTE_KIND) {
    b = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(data), static_cast<UINT>(n));
  } else if (kind == PyUnicode_1BYTE_KIND) {
    b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (b) {
      const Py_UCS1* s = static_cast<const Py_UCS1*>(data);
      for (Py_ssize_t i = 0; i < n; ++i) b[i] = s[i];
    }
  } else {
    const Py_UCS4* s = static_cast<const Py_UCS4*>(data);
    Py_ssize_t units = n;
    for (Py_ssize_t i = 0; i < n; ++i)
      if (s[i] > 0xFFFF) ++units;
    if (units > 0x3FFFFFFF) {
      PyErr_SetString(PyExc_OverflowError, "string too long for a BSTR");
      return false;
    }
    b = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (b) {
      Py_ssize_t k = 0;
      for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = s[i];
        if (c > 0xFFFF) {
          // U+1F600 becomes 0xF600 here; the top bits give 0xD83D and the low ten 0xDE00.
          c -= 0x10000;
          b[k++] = static_cast<OLECHAR>(0xD800 + (c >> 10));
          b[k++] = static_cast<OLECHAR>(0xDC00 + (c & 0x3FF));
        } else {
          b[k++] = static_cast<OLECHAR>(c);
        }
      }
    }
  }
  if (!b) {
    PyErr_NoMemory();
    return false;
  }
  *out = b;
  return true;
}

bool ToWideString(PyObject* text, std::u16string* out) {
  BSTR b;
  if (!ToBstr(text, &b)) return false;
  out->assign(b, SysStringLen(b));
  SysFreeString(b);
  return true;
}

PyObject* FromWide(const char16_t* text, size_t length) {
  if (length > static_cast<size_t>(PY_SSIZE_T_MAX / 2)) return PyErr_NoMemory();
  // Most results (hex digits, names) are ASCII: scanned and narrowed eight
  // code units at a time.
  const Py_ssize_t n = static_cast<Py_ssize_t>(length);
  size_t i = 0;
  // The OR of the code units: below 0x80 exactly when they are all ASCII.
  char16_t bits = 0;
#if defined(__SSE2__)
  __m128i any = _mm_setzero_si128();
  for (; i + 8 <= length; i += 8) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)));
  // Folds the eight lanes into the lowest one.
  any = _mm_or_si128(any, _mm_srli_si128(any, 8));
  any = _mm_or_si128(any, _mm_srli_si128(any, 4));
  any = _mm_or_si128(any, _mm_srli_si128(any, 2));
  bits = static_cast<char16_t>(_mm_cvtsi128_si32(any));
#endif
  for (; i < length; ++i) bits |= text[i];
  if (bits < 0x80) {
    PyObject* s = PyUnicode_New(n, 0x7F);
    if (!s) return nullptr;
    Py_UCS1* d = PyUnicode_1BYTE_DATA(s);
    i = 0;
#if defined(__SSE2__)
    // The pack saturates, but no unit here exceeds 0x7F, so nothing changes.
    for (; i + 16 <= length; i += 16) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < length; ++i) d[i] = static_cast<Py_UCS1>(text[i]);
    return s;
  }
  bool surrogates = false;
  for (i = 0; i < length; ++i) surrogates |= (text[i] & 0xF800) == 0xD800;
  if (!surrogates) return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, text, n);
  // A fixed order also keeps a leading U+FEFF as text instead of consuming it as a byte order
  // mark.
  int byteorder = -1;  // little endian, the order of the code units in memory here
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text), n * 2, "surrogatepass", &byteorder);
}

PyObject* FromBstr(BSTR text) {
  if (!text) return Py_NewRef(g.null_string ? g.null_string : Py_None);
  return FromWide(text, SysStringLen(text));
}

PyObject* GuidToStr(REFGUID guid) {
  OLECHAR buffer[40];
  // The count includes the terminator: 39 for the 38 characters of a GUID in braces.
  const int n = StringFromGUID2(guid, buffer, 40);
  if (n <= 1) {
    PyErr_SetString(PyExc_ValueError, "bad GUID");
    return nullptr;
  }
  return FromWide(buffer, static_cast<size_t>(n - 1));
}

}  // namespace orvane
