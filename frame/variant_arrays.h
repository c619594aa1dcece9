// Variant arrays: the byte view of a variant holding an array.
//
// A "variant of array of primitive types" holds a one-dimensional array of
// integers, floating-point numbers, booleans or dates, directly
// (VT_ARRAY | type) or by reference (VT_ARRAY | VT_BYREF | type). Its bytes
// are the elements' memory in index order. The checks and their failure
// codes differ between callers, so this header offers the steps and leaves
// their order to the caller:
//
//   const VARIANT* v = FollowVariantRef(arg);
//   if (!(v->vt & VT_ARRAY) || !IsPrimitiveElementType(VariantElementType(v))) ...
//   ArrayBytes view;
//   if (FAILED(view.Open(VariantSafeArray(v), VariantElementType(v)))) switch (view.failed_step()) ...
//   use view.bytes() while view lives
#ifndef OV_FRAME_VARIANT_ARRAYS_H
#define OV_FRAME_VARIANT_ARRAYS_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "ovplatform.h"

namespace ov {

// FollowVariantRef returns the variant v refers to when v's tag is exactly
// VT_BYREF | VT_VARIANT (followed once, never further), else v itself.
// Returns null for a null v or a null reference.
const VARIANT* FollowVariantRef(const VARIANT* v);

// VariantElementType returns v's tag without VT_ARRAY and VT_BYREF.
inline VARTYPE VariantElementType(const VARIANT* v) {
  return static_cast<VARTYPE>(v->vt & ~(VT_ARRAY | VT_BYREF));
}

// IsPrimitiveElementType returns true for the fourteen element types whose
// memory is their byte view: VT_UI1, VT_I1, VT_UI2, VT_I2, VT_BOOL, VT_UI4,
// VT_I4, VT_UINT, VT_INT, VT_R4, VT_UI8, VT_I8, VT_R8 and VT_DATE.
bool IsPrimitiveElementType(VARTYPE vt);

// PrimitiveElementSize returns the bytes per element of a primitive element
// type (1, 2, 4 or 8), or 0 for any other type.
size_t PrimitiveElementSize(VARTYPE vt);

// VariantSafeArray returns the array v holds: v->parray without VT_BYREF,
// *v->pparray with it. Returns null when v is null, lacks VT_ARRAY, or
// holds a null array or reference. Does not follow VT_BYREF | VT_VARIANT;
// call FollowVariantRef first.
SAFEARRAY* VariantSafeArray(const VARIANT* v);

// ElementCount returns the number of elements of an array dimension from
// its bounds (SafeArrayGetLBound, SafeArrayGetUBound). The runtime gives the
// upper bound as lower + count - 1 in 32-bit arithmetic, which wraps (an
// empty dimension with lower bound LONG_MIN reads LONG_MAX as its upper
// bound), so the count is taken in the same arithmetic. It is exact: a
// dimension holds fewer than 2^32 elements.
//
// WARNING: upper - lower + 1 in wider arithmetic is not the count; for the
// empty dimension above it is 2^32.
inline uint32_t ElementCount(LONG lower, LONG upper) {
  return static_cast<uint32_t>(upper) - static_cast<uint32_t>(lower) + 1u;
}

// Whether every dimension of array after the first holds elements. With one
// empty dimension the array has no cells at all, whatever the first one
// counts, and its data block holds nothing to read.
bool OtherDimensionsHoldElements(SAFEARRAY* array);

// ArrayBytes is the locked byte view of a one-dimensional array. Open runs
// the checks in this order and stops at the first that fails: exactly one
// dimension, lower bound, upper bound, element size, access. The view
// (element size x (upper - lower + 1) bytes from the first element) stays
// valid until the object is destroyed, which unlocks the array.
class ArrayBytes {
 public:
  // The check that failed, for callers to map to their own codes.
  enum class Step {
    kNone,
    kDimensions,   // the array is null or has other than one dimension
    kLowerBound,   // SafeArrayGetLBound failed
    kUpperBound,   // SafeArrayGetUBound failed
    kElementSize,  // element_type is not primitive, or its elements are wider
                   // than the array's own (reading them would overrun the data)
    kAccess,       // SafeArrayAccessData failed, or the array declares
                   // elements but has no data block (E_INVALIDARG)
  };

  ArrayBytes() = default;
  ~ArrayBytes();
  ArrayBytes(const ArrayBytes&) = delete;
  ArrayBytes& operator=(const ArrayBytes&) = delete;

  // Open locks psa and takes its byte view, sizing elements by element_type
  // (the declared type of the variant tag). Returns S_OK, or the failure
  // code of the step that failed: the runtime's code for the bound and
  // access calls, E_INVALIDARG for a wrong dimension count, DISP_E_BADVARTYPE
  // for the element size. An object opens at most one array.
  HRESULT Open(SAFEARRAY* psa, VARTYPE element_type);

  Step failed_step() const { return failed_step_; }
  std::span<const uint8_t> bytes() const { return bytes_; }
  LONG lower_bound() const { return lower_; }
  LONG upper_bound() const { return upper_; }

 private:
  SAFEARRAY* locked_ = nullptr;
  std::span<const uint8_t> bytes_;
  Step failed_step_ = Step::kNone;
  LONG lower_ = 0;
  LONG upper_ = -1;
};

}  // namespace ov

#endif  // OV_FRAME_VARIANT_ARRAYS_H
