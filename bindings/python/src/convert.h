// Python values <-> VARIANTs, with the conversions a script host makes
// (the table is in orvane/__init__.py).
#ifndef ORVANE_PY_CONVERT_H
#define ORVANE_PY_CONVERT_H

#include "common.h"

namespace orvane {

// Prepares the datetime C API. Returns false with an exception set.
bool InitConvert();

// Fills *out (which need not be initialised) with a new VARIANT for value;
// the caller clears it. declared is the parameter's declared type when
// known, else VT_EMPTY; it only decides what None becomes. ByRef values are
// not accepted here (the call frame handles them). Returns false with an
// exception set, leaving *out VT_EMPTY.
bool ToVariant(PyObject* value, VARIANT* out, VARTYPE declared = VT_EMPTY);

// For a bytes-like value (bytes, bytearray, memoryview, orvane.ByteArray),
// a VT_ARRAY|VT_UI1 in *out over the value's own buffer, which *view holds
// exported: for an argument passed by value, which the member only reads.
// Returns 1 when lent (release with ReturnLentBuffer, never VariantClear),
// 0 when value is not bytes-like (*out untouched), -1 with an exception set.
int LendBuffer(PyObject* value, VARIANT* out, Py_buffer* view);
void ReturnLentBuffer(VARIANT* lent, Py_buffer* view);

// A new Python value for v, following VT_BYREF. v stays the caller's.
PyObject* FromVariant(const VARIANT* v);

}  // namespace orvane

#endif  // ORVANE_PY_CONVERT_H
