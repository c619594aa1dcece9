// The benchmarks' late-bound calls: objects made in process by their class's
// own CreateInstance (no registry, no module loading), members called
// through IDispatch::Invoke as a client calls them.
#ifndef OV_BENCH_LATE_BOUND_H
#define OV_BENCH_LATE_BOUND_H

#include <algorithm>
#include <vector>

#include "ovclient/dispatch.h"
#include "ovplatform.h"

namespace ovbench {

using ovclient::DispIdOf;

// A new object of Class; the caller releases it.
template <class Class>
IDispatch* New() {
  IDispatch* object = nullptr;
  Class::CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
  return object;
}

// Invokes member id with args in declaration order (borrowed: they are not
// cleared). *result receives the result, which the caller clears. Returns
// what Invoke returned.
inline HRESULT Invoke(IDispatch* object, DISPID id, std::vector<VARIANT> args, VARIANT* result,
                      WORD flags = DISPATCH_METHOD) {
  std::reverse(args.begin(), args.end());
  ovclient::CallResult call = ovclient::Invoke(object, id, flags, args, flags == DISPATCH_PROPERTYPUT);
  *result = call.value.release();
  return call.hr;
}

// Argument values that borrow what they hold.
inline VARIANT I4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

inline VARIANT Str(BSTR value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = value;
  return v;
}

inline VARIANT Dispatch(IDispatch* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = value;
  return v;
}

}  // namespace ovbench

#endif  // OV_BENCH_LATE_BOUND_H
