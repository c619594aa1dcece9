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
#include <objsafe.h>
#else
#include "ovrt/api.h"
#include "ovrt/dispatch.h"
#include "ovrt/interfaces.h"
#include "ovrt/typeinfo.h"
#include "ovrt/typelib.h"
#include "ovrt/types.h"
#endif

#endif  // OVPLATFORM_H
