#include "frame/variant_arrays.h"

namespace ov {

const VARIANT* FollowVariantRef(const VARIANT* v) {
  if (v != nullptr && v->vt == (VT_BYREF | VT_VARIANT)) return v->pvarVal;
  return v;
}

size_t PrimitiveElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_UI1:
    case VT_I1:
      return 1;
    case VT_UI2:
    case VT_I2:
    case VT_BOOL:
      return 2;
    case VT_UI4:
    case VT_I4:
    case VT_UINT:
    case VT_INT:
    case VT_R4:
      return 4;
    case VT_UI8:
    case VT_I8:
    case VT_R8:
    case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

bool IsPrimitiveElementType(VARTYPE vt) { return PrimitiveElementSize(vt) != 0; }

SAFEARRAY* VariantSafeArray(const VARIANT* v) {
  if (v == nullptr || (v->vt & VT_ARRAY) == 0) return nullptr;
  if (v->vt & VT_BYREF) return v->pparray != nullptr ? *v->pparray : nullptr;
  return v->parray;
}

ArrayBytes::~ArrayBytes() {
  if (locked_ != nullptr) SafeArrayUnaccessData(locked_);
}

HRESULT ArrayBytes::Open(SAFEARRAY* psa, VARTYPE element_type) {
  if (locked_ != nullptr) return E_UNEXPECTED;
  failed_step_ = Step::kNone;
  if (psa == nullptr || SafeArrayGetDim(psa) != 1) {
    failed_step_ = Step::kDimensions;
    return E_INVALIDARG;
  }
  LONG lower = 0, upper = 0;
  HRESULT hr = SafeArrayGetLBound(psa, 1, &lower);
  if (FAILED(hr)) {
    failed_step_ = Step::kLowerBound;
    return hr;
  }
  hr = SafeArrayGetUBound(psa, 1, &upper);
  if (FAILED(hr)) {
    failed_step_ = Step::kUpperBound;
    return hr;
  }
  // The variant's tag decides how elements are counted in bytes; an array
  // whose own elements are narrower than that would be read past its end.
  size_t element_size = PrimitiveElementSize(element_type);
  if (element_size == 0 || element_size > SafeArrayGetElemsize(psa)) {
    failed_step_ = Step::kElementSize;
    return DISP_E_BADVARTYPE;
  }
  const uint32_t count = ElementCount(lower, upper);
  void* data = nullptr;
  hr = SafeArrayAccessData(psa, &data);
  if (FAILED(hr)) {
    failed_step_ = Step::kAccess;
    return hr;
  }
  size_t length = element_size * static_cast<size_t>(count);
  // A native caller can declare elements without a data block; there is
  // nothing to read, and taking it for empty input would be a wrong answer.
  if (length != 0 && data == nullptr) {
    SafeArrayUnaccessData(psa);
    failed_step_ = Step::kAccess;
    return E_INVALIDARG;
  }
  locked_ = psa;
  lower_ = lower;
  upper_ = upper;
  if (length != 0) bytes_ = std::span<const uint8_t>(static_cast<const uint8_t*>(data), length);
  return S_OK;
}

bool OtherDimensionsHoldElements(SAFEARRAY* array) {
  const UINT dims = SafeArrayGetDim(array);
  for (UINT d = 2; d <= dims; ++d) {
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, d, &lower)) || FAILED(SafeArrayGetUBound(array, d, &upper))) return false;
    if (ElementCount(lower, upper) == 0) return false;
  }
  return true;
}

}  // namespace ov
