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

// A new Python value for v, following VT_BYREF. v stays the caller's.
PyObject* FromVariant(const VARIANT* v);

}  // namespace orvane

#endif  // ORVANE_PY_CONVERT_H
