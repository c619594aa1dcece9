// orvane.Dispatch: a Python object over an IDispatch pointer, resolving
// attribute names through GetIDsOfNames and calling Invoke.
#ifndef ORVANE_PY_DISPATCH_OBJECT_H
#define ORVANE_PY_DISPATCH_OBJECT_H

#include "common.h"

namespace orvane {

extern PyTypeObject DispatchType;

// Readies the types and adds Dispatch to module. Returns false with an
// exception set.
bool InitDispatchTypes(PyObject* module);

// A Dispatch object for disp, taking over the caller's reference (released
// even on failure). disp must not be null.
PyObject* WrapDispatch(IDispatch* disp);

inline bool IsDispatch(PyObject* o) { return PyObject_TypeCheck(o, &DispatchType); }
// The object's interface pointer (borrowed).
IDispatch* DispatchOf(PyObject* o);

}  // namespace orvane

#endif  // ORVANE_PY_DISPATCH_OBJECT_H
