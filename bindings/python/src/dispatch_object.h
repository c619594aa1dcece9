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

// The slot path for calls to the library's own objects: on (the default)
// or off, and how many calls took it; for tests that compare it with Invoke.
void SetSlotPath(bool on);
bool SlotPathOn();
unsigned long long SlotPathCalls();

}  // namespace orvane

#endif  // ORVANE_PY_DISPATCH_OBJECT_H
