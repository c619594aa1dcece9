// The one header through which library code reaches the platform: the
// real platform's headers on Windows, the project's automation runtime
// elsewhere. Both provide the same names (HRESULT, BSTR, VARIANT, SAFEARRAY,
// the standard interfaces and the automation functions).
#ifndef OVPLATFORM_H
#define OVPLATFORM_H

#if defined(_WIN32)
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <ocidl.h>
#include <olectl.h>
#include <objsafe.h>

// The platform declares VariantChangeType's source without const although
// it only reads it; this overload lets callers pass a const source as they
// do to the project's runtime.
inline HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  return ::VariantChangeType(dest, const_cast<VARIANTARG*>(src), flags, vt);
}

// Objects dispatch through the project's table-driven dispatcher on both
// builds.
#include "ovrt/dispatch.h"
#else
#include "ovrt/api.h"
#include "ovrt/dispatch.h"
#include "ovrt/interfaces.h"
#include "ovrt/typeinfo.h"
#include "ovrt/typelib.h"
#include "ovrt/types.h"
#endif

#endif  // OVPLATFORM_H
