// Shared state and helpers of the _orvane extension.
//
// Every function here is called with the GIL held unless its comment says
// otherwise. Functions returning PyObject* return a new reference, or null
// with a Python exception set.
#ifndef ORVANE_PY_COMMON_H
#define ORVANE_PY_COMMON_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "ovplatform.h"

namespace orvane {

// The package's Python-level classes, handed over by orvane/__init__.py.
struct Classes {
  PyObject* com_error = nullptr;     // ComError
  PyObject* unknown_name = nullptr;  // UnknownNameError
  PyObject* null_string = nullptr;   // the NullString instance
  PyObject* byte_array = nullptr;    // ByteArray
  PyObject* array = nullptr;         // Array
  PyObject* byref = nullptr;         // ByRef
  // Interned attribute names.
  PyObject* s_lbound = nullptr;
  PyObject* s_vartype = nullptr;
  PyObject* s_value = nullptr;
};
extern Classes g;

// Raises ComError (or cls, a subclass) for hr. description and source may
// be null; a missing description is filled from the system's text for hr.
// argerr < 0 means none. Always returns null.
PyObject* RaiseComError(HRESULT hr, const char16_t* description, const char16_t* source, int argerr = -1,
                        PyObject* cls = nullptr);

// Raises ComError for hr with the calling thread's error info, if any. The
// info is taken from the thread unless keep, as after a failed Invoke.
PyObject* RaiseFromErrorInfo(HRESULT hr, bool keep = false);

// Text conversions. ToBstr handles every str (surrogate pairs for code
// points above U+FFFF); FromBstr turns a null BSTR into NullString and keeps
// unpaired surrogates.
bool ToBstr(PyObject* text, BSTR* out);
PyObject* FromWide(const char16_t* text, size_t length);
PyObject* FromBstr(BSTR text);
// A str as a null-terminated UTF-16 string.
bool ToWideString(PyObject* text, std::u16string* out);

// GUID text in registry form.
PyObject* GuidToStr(REFGUID guid);

}  // namespace orvane

#endif  // ORVANE_PY_COMMON_H
