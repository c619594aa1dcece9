// Array arguments the members must refuse: a two-dimensional byte array,
// and variants whose tag says array but which hold none.
#ifndef OV_TESTS_SUPPORT_REFUSED_ARRAYS_H
#define OV_TESTS_SUPPORT_REFUSED_ARRAYS_H

#include "ovplatform.h"
#include "test_support.h"

namespace ovtest {

// A 2 x 2 byte array.
inline Var TwoDimensional() {
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  Var v;
  v.get()->vt = VT_ARRAY | VT_UI1;
  v.get()->parray = SafeArrayCreate(VT_UI1, 2, bounds);
  return v;
}

// A variant tagged vt (an array type) holding no array.
inline Var NullArray(VARTYPE vt) {
  Var v;
  v.get()->vt = vt;
  v.get()->parray = nullptr;
  return v;
}

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_REFUSED_ARRAYS_H
