// The sizes of the values a variant holds in its value field, shared by the
// variant functions, the safe arrays and the dispatcher's by-reference
// slots. Not installed; nothing outside runtime/src includes it.
#ifndef OVRT_SRC_VALUE_SIZE_INTERNAL_H
#define OVRT_SRC_VALUE_SIZE_INTERNAL_H

#include <cstddef>

#if defined(_WIN32)
#include <oleauto.h>  // the Windows build's dispatcher runs over the platform's types
#else
#include "ovrt/types.h"
#endif

namespace ovrt {

// The bytes a value of base type vt takes in a variant's value field; 0
// for a type held otherwise (VT_VARIANT, VT_DECIMAL) or holding nothing.
inline size_t InPlaceValueSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      return 8;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return sizeof(void*);
    default:
      return 0;
  }
}

}  // namespace ovrt

#endif  // OVRT_SRC_VALUE_SIZE_INTERNAL_H
