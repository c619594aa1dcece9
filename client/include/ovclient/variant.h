// Owned automation values on the client side: a BSTR, a SAFEARRAY and a
// VARIANT that free what they hold when they go, and the readers a client
// needs for the values that come back.
//
// Allocation failures throw std::bad_alloc; a reader that meets a value of
// another kind says so by its return value and never throws.
#ifndef OVCLIENT_VARIANT_H
#define OVCLIENT_VARIANT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovplatform.h"

namespace ovclient {

// --- Text of a BSTR -------------------------------------------------------------

// The code units of b (a null BSTR reads as empty).
std::u16string_view BstrView(BSTR b);
std::string BstrUtf8(BSTR b);

// A new BSTR holding text; throws std::bad_alloc. The caller frees it with
// SysFreeString.
BSTR AllocBstr(std::u16string_view text);

// --- Bstr -------------------------------------------------------------------------

// An owned BSTR (null until given one).
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : b_(AllocBstr(text)) {}
  static Bstr Adopt(BSTR b) {
    Bstr out;
    out.b_ = b;
    return out;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : b_(other.release()) {}
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr() { SysFreeString(b_); }

  BSTR get() const { return b_; }
  // Frees the string held and gives its slot, for an [out] BSTR.
  BSTR* out();
  BSTR release() {
    BSTR b = b_;
    b_ = nullptr;
    return b;
  }
  std::u16string_view view() const { return BstrView(b_); }
  std::string utf8() const { return BstrUtf8(b_); }

 private:
  BSTR b_ = nullptr;
};

// --- SafeArray --------------------------------------------------------------------

// An owned SAFEARRAY (destroyed with everything in it).
class SafeArray {
 public:
  SafeArray() = default;
  explicit SafeArray(SAFEARRAY* adopt) : p_(adopt) {}
  // A one-dimensional array of count elements of type vt; throws
  // std::bad_alloc when it cannot be made.
  static SafeArray Vector(VARTYPE vt, ULONG count, LONG lower_bound = 0);
  SafeArray(const SafeArray&) = delete;
  SafeArray& operator=(const SafeArray&) = delete;
  SafeArray(SafeArray&& other) noexcept : p_(other.release()) {}
  SafeArray& operator=(SafeArray&& other) noexcept;
  ~SafeArray();

  SAFEARRAY* get() const { return p_; }
  SAFEARRAY* release() {
    SAFEARRAY* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  SAFEARRAY* p_ = nullptr;
};

// The number of elements of a one-dimensional array, from its bounds. The
// arithmetic is that of 32 bits, as the bounds' is: an empty array at the
// lowest lower bound reads the highest upper bound and still counts 0.
// Empty when array is null or its bounds cannot be read.
std::optional<uint32_t> ElementCount(SAFEARRAY* array);

// The bytes of a byte array (its first dimension); empty when they cannot
// be read.
std::optional<std::vector<uint8_t>> ReadBytes(SAFEARRAY* array);
// The texts of a BSTR array (its first dimension) as UTF-8; empty when
// they cannot be read.
std::optional<std::vector<std::string>> ReadStrings(SAFEARRAY* array);

// --- Variant ----------------------------------------------------------------------

// An owned VARIANT: cleared on destruction, copied with VariantCopy.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  // Takes v as it is (and with it whatever v owns).
  static Variant Adopt(const VARIANT& v);

  static Variant Empty() { return Variant(); }
  static Variant I4(int32_t value);
  static Variant I2(int16_t value);
  static Variant R8(double value);
  static Variant Bool(bool value);
  static Variant Date(double value);
  static Variant Str(std::u16string_view text);  // VT_BSTR
  static Variant Str8(std::string_view utf8);     // VT_BSTR from UTF-8 text
  static Variant NullStr();                       // VT_BSTR holding a null BSTR
  // A one-dimensional array of element_type holding count raw elements.
  static Variant Array(VARTYPE element_type, const void* elements, ULONG count, LONG lower_bound = 0);
  static Variant Bytes(const std::vector<uint8_t>& bytes, LONG lower_bound = 0) {
    return Array(VT_UI1, bytes.data(), static_cast<ULONG>(bytes.size()), lower_bound);
  }
  static Variant StrArray(const std::vector<std::u16string>& items, LONG lower_bound = 0);
  // VT_BYREF | VT_VARIANT referring to target, which must outlive this.
  static Variant RefTo(VARIANT* target);
  static Variant Dispatch(IDispatch* object);  // adds a reference

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARTYPE vt() const { return v_.vt; }
  // Gives up the value: the caller owns what it holds.
  VARIANT release();

  // A VT_BSTR (also behind VT_BYREF | VT_VARIANT) as UTF-8; "" for anything else.
  std::string str() const;
  bool is_null_bstr() const { return v_.vt == VT_BSTR && v_.bstrVal == nullptr; }
  // The bytes of a VT_ARRAY | VT_UI1; empty for anything else.
  std::vector<uint8_t> bytes() const;
  LONG lower_bound() const;
  LONG upper_bound() const;

  // Overwrites the text of a VT_BSTR or the bytes of a VT_ARRAY | VT_UI1 in
  // place, for a value that held a secret; the value is not cleared.
  void WipeContent();

 private:
  VARIANT v_;
};

// The value a VT_BYREF | VT_VARIANT refers to; v itself otherwise.
const VARIANT* Deref(const VARIANT* v);

}  // namespace ovclient

#endif  // OVCLIENT_VARIANT_H
