/*
 * Wraps BSTRs, safe arrays and VARIANTs in owning types and copies their contents to and from
 * standard C++ ones. The Variant factories each build one value; copying duplicates it through
 * VariantCopy, while moving takes the raw struct and empties the source. Adopt and release carry
 * ownership in and out of a Variant. Text is UTF-16 inside a BSTR and passes through the
 * converters of text.h to become UTF-8.
 */
#include "ovclient/variant.h"

#include <cstring>
#include <new>

#include "ovclient/text.h"

namespace ovclient {

static_assert(sizeof(OLECHAR) == sizeof(char16_t), "automation text is UTF-16");

// --- Text of a BSTR -------------------------------------------------------------

std::u16string_view BstrView(BSTR b) {
  if (b == nullptr) return std::u16string_view();
  // The length comes from the BSTR's prefix, so embedded zero characters are kept.
  return std::u16string_view(reinterpret_cast<const char16_t*>(b), SysStringLen(b));
}

std::string BstrUtf8(BSTR b) { return Utf16ToUtf8(BstrView(b)); }

BSTR AllocBstr(std::u16string_view text) {
  BSTR b = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
  if (b == nullptr) throw std::bad_alloc();
  return b;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) {
    SysFreeString(b_);
    b_ = other.release();
  }
  return *this;
}

BSTR* Bstr::out() {
  // Frees the old string first, so one Bstr can serve several calls in a row, as in
  // ThreadErrorInfo.
  SysFreeString(b_);
  b_ = nullptr;
  return &b_;
}

// --- SafeArray --------------------------------------------------------------------

SafeArray SafeArray::Vector(VARTYPE vt, ULONG count, LONG lower_bound) {
  SAFEARRAY* p = SafeArrayCreateVector(vt, lower_bound, count);
  if (p == nullptr) throw std::bad_alloc();
  return SafeArray(p);
}

SafeArray& SafeArray::operator=(SafeArray&& other) noexcept {
  if (this != &other) {
    if (p_ != nullptr) SafeArrayDestroy(p_);
    p_ = other.release();
  }
  return *this;
}

SafeArray::~SafeArray() {
  if (p_ != nullptr) SafeArrayDestroy(p_);
}

// Counts the first dimension only. nullopt means a null array or unreadable bounds, while an empty
// array gives 0.
std::optional<uint32_t> ElementCount(SAFEARRAY* array) {
  if (array == nullptr) return std::nullopt;
  LONG lo = 0, hi = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lo)) || FAILED(SafeArrayGetUBound(array, 1, &hi))) return std::nullopt;
  // Unsigned arithmetic wraps where signed could overflow. Bounds -2 to 3 give 6, and an empty
  // array with bounds 0 and -1 gives 0.
  return static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1u;
}

// Uses the element count as a byte count, so the elements must be one byte wide; Variant::bytes
// checks for VT_UI1 before calling.
std::optional<std::vector<uint8_t>> ReadBytes(SAFEARRAY* array) {
  const std::optional<uint32_t> count = ElementCount(array);
  if (!count) return std::nullopt;
  std::vector<uint8_t> out(*count);
  if (out.empty()) return out;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return std::nullopt;
  std::memcpy(out.data(), data, out.size());
  SafeArrayUnaccessData(array);
  return out;
}

std::optional<std::vector<std::string>> ReadStrings(SAFEARRAY* array) {
  const std::optional<uint32_t> count = ElementCount(array);
  if (!count) return std::nullopt;
  LONG lo = 0;
  SafeArrayGetLBound(array, 1, &lo);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < *count; ++i) {
    // Added as unsigned so that the sum wraps to the right index: from lower bound -2, i = 3 gives
    // 1.
    LONG index = static_cast<LONG>(static_cast<uint32_t>(lo) + i);
    BSTR b = nullptr;
    // SafeArrayGetElement hands out a copy of the string, which has to be freed each round. One
    // unreadable element discards the whole list.
    if (FAILED(SafeArrayGetElement(array, &index, &b))) return std::nullopt;
    out.push_back(BstrUtf8(b));
    SysFreeString(b);
  }
  return out;
}

// --- Variant ----------------------------------------------------------------------

// The platform declares VariantCopy's source without const although it only
// reads it.
Variant::Variant(const Variant& other) {
  // VariantCopy clears its destination before writing, so v_ must already be a valid VARIANT.
  VariantInit(&v_);
  VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
  return *this;
}

Variant::Variant(Variant&& other) noexcept {
  v_ = other.v_;
  // Emptying the source keeps two Variants from freeing the same content.
  VariantInit(&other.v_);
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(&v_);
    v_ = other.v_;
    VariantInit(&other.v_);
  }
  return *this;
}

// Takes over the content of v bit for bit. The caller must not clear v afterwards.
Variant Variant::Adopt(const VARIANT& v) {
  Variant out;
  out.v_ = v;
  return out;
}

Variant Variant::I4(int32_t value) {
  Variant v;
  v.v_.vt = VT_I4;
  v.v_.lVal = value;
  return v;
}

Variant Variant::I2(int16_t value) {
  Variant v;
  v.v_.vt = VT_I2;
  v.v_.iVal = value;
  return v;
}

Variant Variant::R8(double value) {
  Variant v;
  v.v_.vt = VT_R8;
  v.v_.dblVal = value;
  return v;
}

Variant Variant::Bool(bool value) {
  Variant v;
  v.v_.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool cannot be stored directly.
  v.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant Variant::Date(double value) {
  Variant v;
  v.v_.vt = VT_DATE;
  v.v_.date = value;
  return v;
}

Variant Variant::Str(std::u16string_view text) {
  Variant v;
  // The type is set only after the allocation: if AllocBstr throws, v is destroyed without being
  // marked as holding a string.
  v.v_.bstrVal = AllocBstr(text);
  v.v_.vt = VT_BSTR;
  return v;
}

Variant Variant::Str8(std::string_view utf8) { return Str(Utf8ToUtf16(utf8)); }

// A string value with a null pointer, unlike Str with empty text, which allocates. str() reads
// both as empty.
Variant Variant::NullStr() {
  Variant v;
  v.v_.vt = VT_BSTR;
  v.v_.bstrVal = nullptr;
  return v;
}

Variant Variant::Array(VARTYPE element_type, const void* elements, ULONG count, LONG lower_bound) {
  SafeArray array = SafeArray::Vector(element_type, count, lower_bound);
  if (count > 0) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array.get(), &data))) throw std::bad_alloc();
    // A bitwise copy, so it suits plain element types only; strings go through StrArray. Three
    // VT_I4 elements copy 3 * 4 = 12 bytes.
    std::memcpy(data, elements, static_cast<size_t>(count) * SafeArrayGetElemsize(array.get()));
    SafeArrayUnaccessData(array.get());
  }
  Variant v;
  v.v_.vt = static_cast<VARTYPE>(VT_ARRAY | element_type);
  v.v_.parray = array.release();
  return v;
}

Variant Variant::StrArray(const std::vector<std::u16string>& items, LONG lower_bound) {
  SafeArray array = SafeArray::Vector(VT_BSTR, static_cast<ULONG>(items.size()), lower_bound);
  for (size_t i = 0; i < items.size(); ++i) {
    // Three items from lower bound 1 land at indexes 1, 2 and 3.
    LONG index = lower_bound + static_cast<LONG>(i);
    Bstr item(items[i]);
    if (FAILED(SafeArrayPutElement(array.get(), &index, item.get()))) throw std::bad_alloc();  // it copies the string
  }
  Variant v;
  v.v_.vt = VT_ARRAY | VT_BSTR;
  v.v_.parray = array.release();
  return v;
}

// Borrows target, which must outlive the value: clearing a by-reference VARIANT does not free what
// it points to.
Variant Variant::RefTo(VARIANT* target) {
  Variant v;
  v.v_.vt = VT_BYREF | VT_VARIANT;
  v.v_.pvarVal = target;
  return v;
}

Variant Variant::Dispatch(IDispatch* object) {
  Variant v;
  v.v_.vt = VT_DISPATCH;
  v.v_.pdispVal = object;
  // This reference belongs to the Variant and is given up when it is cleared; the caller keeps its
  // own.
  if (object != nullptr) object->AddRef();
  return v;
}

// Leaves this Variant empty; the caller must clear the returned VARIANT.
VARIANT Variant::release() {
  VARIANT out = v_;
  VariantInit(&v_);
  return out;
}

std::string Variant::str() const {
  // Looks through one reference, so a string written to a RefTo target can be read from the
  // reference. Other types give empty text; nothing is coerced.
  const VARIANT* v = Deref(&v_);
  if (v->vt != VT_BSTR) return std::string();
  return BstrUtf8(v->bstrVal);
}

// An unreadable array and any other type give the same empty result as an array without elements.
std::vector<uint8_t> Variant::bytes() const {
  if (v_.vt != (VT_ARRAY | VT_UI1)) return {};
  return ReadBytes(v_.parray).value_or(std::vector<uint8_t>());
}

LONG Variant::lower_bound() const {
  LONG lo = 0;
  if ((v_.vt & VT_ARRAY) && v_.parray) SafeArrayGetLBound(v_.parray, 1, &lo);
  return lo;
}

// A value that is not an array gives 0, which is also the upper bound of a one-element array from
// 0.
LONG Variant::upper_bound() const {
  LONG hi = 0;
  if ((v_.vt & VT_ARRAY) && v_.parray) SafeArrayGetUBound(v_.parray, 1, &hi);
  return hi;
}

// Overwrites strings and byte arrays in place, keeping type and length. Other types are left as
// they are.
void Variant::WipeContent() {
  // Wipe counts bytes, hence SysStringByteLen and not SysStringLen.
  if (v_.vt == VT_BSTR && v_.bstrVal != nullptr) Wipe(v_.bstrVal, SysStringByteLen(v_.bstrVal));
  if (v_.vt == (VT_ARRAY | VT_UI1) && v_.parray != nullptr) {
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(v_.parray, &data))) {
      Wipe(data, static_cast<size_t>(v_.parray->rgsabound[0].cElements));
      SafeArrayUnaccessData(v_.parray);
    }
  }
}

// Follows a single level. A null target gives v itself, so the result can be read without a null
// check.
const VARIANT* Deref(const VARIANT* v) {
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) return v->pvarVal;
  return v;
}

}  // namespace ovclient
