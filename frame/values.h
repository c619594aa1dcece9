// Automation values and the library's text encodings.
//
// Clients hand the library wide strings and variants holding arrays, and
// get byte arrays and wide strings back. This module fixes how those values
// become bytes and how bytes become values again, so every object class
// does it the same way: the two byte views of a wide string (raw UTF-16
// code units, or text in the system code page), the byte view of a variant
// holding a one-dimensional array of primitive elements, the byte arrays the
// library creates with the process-wide lower bound, and the hexadecimal
// and Base64 encodings.
//
// Each helper has two halves: a conversion on plain C++ types
// (std::u16string_view, std::span<const uint8_t>, std::string), which is
// where the logic lives, and a thin step at the runtime boundary (BSTR,
// SAFEARRAY, VARIANT). Object methods check their arguments, convert at once
// and do their work on the plain types.
//
// The system code page is UTF-8 (on Windows: the platform's ANSI code page,
// as its "A" functions take it): ASCII converts byte for byte, and no
// conversion ever cuts text short.
//
// None of these helpers reports an error description; callers map the
// failures to their own status codes (see error_report.h). None throws,
// except that the std::string and std::vector results may throw
// std::bad_alloc like any standard container.
#ifndef OV_FRAME_VALUES_H
#define OV_FRAME_VALUES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovplatform.h"

namespace ov {

// --- Wide strings -------------------------------------------------------------
//
// A null BSTR is the runtime's absent string: it has length 0 and counts as
// empty, except where a caller treats absent and empty differently.
//
// WARNING: functions taking a BSTR read its length prefix. Pass anything
// that is not a runtime-allocated string (a u"" literal, a std::u16string)
// through the std::u16string_view overloads.

// WideView returns the code units of s, without the terminator. A null s
// gives an empty view. The view is valid while s is.
std::u16string_view WideView(BSTR s);

// IsAbsent returns true when s is the null (absent) string.
inline bool IsAbsent(BSTR s) { return s == nullptr; }

// IsAbsentOrEmpty returns true when s is null or has no code units.
bool IsAbsentOrEmpty(BSTR s);

// RawCodeUnits returns the UTF-16 code units of s as bytes, two per code
// unit, low byte first, without a terminator.
std::vector<uint8_t> RawCodeUnits(std::u16string_view s);

// RawCodeUnitBytes returns the same bytes as RawCodeUnits without copying:
// on a little-endian host they are the BSTR's own memory. A null s gives an
// empty span. The span is valid while s is; prefer it for pass phrases, so
// that no copy of the secret is left behind.
std::span<const uint8_t> RawCodeUnitBytes(BSTR s);

// WideToAnsi converts s to the system code page (UTF-8). A valid surrogate
// pair becomes one four-byte sequence; an unpaired surrogate has no mapping
// and becomes the code page's default character '?'. U+0000 becomes a zero
// byte (the result is counted, not zero-terminated).
//
// WARNING: the result may hold zero bytes. A caller that passes it to an
// interface taking a C string (a file name, for example) must refuse such
// text first.
std::string WideToAnsi(std::u16string_view s);

// WideToUtf8 converts s to UTF-8 whatever the system code page, as WideToAnsi
// does on Linux: the form standard password-based formats (PKCS#8, PBES2 in
// PKCS#12) and the openssl command give their passwords. Same warning.
std::string WideToUtf8(std::u16string_view s);

// AnsiToWide converts UTF-8 text to UTF-16. Each maximal ill-formed
// subsequence (a stray continuation byte, a truncated sequence, an overlong
// form, an encoded surrogate, a value above U+10FFFF) becomes one U+FFFD.
std::u16string AnsiToWide(std::string_view s);

// BytesToWide reads bytes as UTF-16 code units, low byte first. The result
// has bytes.size() / 2 code units: an odd last byte is dropped.
std::u16string BytesToWide(std::span<const uint8_t> bytes);

// --- Hexadecimal ----------------------------------------------------------------

// HexEncode returns two upper-case hexadecimal digits per byte, high nibble
// first, with no separators. Empty input gives an empty string.
std::string HexEncode(std::span<const uint8_t> bytes);

// HexNibble returns the digit value of the character or UTF-16 code unit c
// under the lenient rule of the decoders: c - '0' for the digits 0 to 9,
// otherwise the C locale's upper case of c minus 55 (only a to z change), in
// both cases reduced to its low four bits. So A-F and a-f give 10-15, a zero
// gives 9, and no character is refused.
uint8_t HexNibble(uint32_t c);

// The text up to its first zero character: hexadecimal text ends there,
// as a terminated narrow string does.
std::string_view TextBeforeNul(std::string_view text);
std::u16string_view TextBeforeNul(std::u16string_view text);

// HexDecode decodes narrow text two characters at a time with HexNibble,
// storing (high << 4 | low) for each pair; the text ends at its first zero
// byte. An odd last character is paired with the terminating zero (digit
// value 9). When max is not 0, at most max bytes are produced. Callers that
// need even length or valid digits check them before decoding.
std::vector<uint8_t> HexDecode(std::string_view narrow, size_t max);

// HexDecodeWide converts s up to its first U+0000 with WideToAnsi and
// decodes it with HexDecode. A null s decodes to no bytes.
std::vector<uint8_t> HexDecodeWide(std::u16string_view s, size_t max);
inline std::vector<uint8_t> HexDecodeWide(BSTR s, size_t max) { return HexDecodeWide(WideView(s), max); }

// --- Base64 ------------------------------------------------------------------------
//
// Both directions run OpenSSL's Base64 filter (BIO_f_base64, default flags)
// over a memory stream (BIO_s_mem). The text uses the standard alphabet with
// '=' padding, in lines of 64 characters, each line (the last, shorter one
// too) ended by a line feed.

// The ways a Base64 conversion can fail, for callers to map to their codes.
enum class Base64Status {
  kOk,
  kMemoryStream,  // BIO_new(BIO_s_mem()) failed
  kFilter,        // BIO_new(BIO_f_base64()) failed
  kTooLong,       // the input exceeds what one stream call takes (INT_MAX bytes)
  kWriteShort,    // BIO_write accepted fewer bytes than given
  kFlush,         // BIO_flush failed
  kReadShort,     // the memory stream holds fewer bytes than it reports written
  kReadFailed,    // decoding: BIO_read gave 0 or fewer bytes
};

// Base64Encode writes the encoding of bytes to *text. Empty input gives an
// empty text and kOk. On failure *text is empty.
Base64Status Base64Encode(std::span<const uint8_t> bytes, std::string* text);

// Base64Decode decodes narrow text, expected in the encoder's layout,
// reading through the filter until it gives no more, at most read_limit
// bytes (SIZE_MAX: text.size()). On failure *bytes is empty. Empty or
// undecodable text gives kReadFailed; so does a last line without its line
// feed, which the filter does not decode.
Base64Status Base64Decode(std::string_view text, std::vector<uint8_t>* bytes, size_t read_limit = SIZE_MAX);

// Base64DecodeWide converts s with WideToAnsi and decodes it, reading at
// most as many bytes as s has code units.
Base64Status Base64DecodeWide(std::u16string_view s, std::vector<uint8_t>* bytes);
inline Base64Status Base64DecodeWide(BSTR s, std::vector<uint8_t>* bytes) {
  return Base64DecodeWide(WideView(s), bytes);
}

// --- Variant arrays ------------------------------------------------------------------
//
// A "variant of array of primitive types" holds a one-dimensional array of
// integers, floating-point numbers, booleans or dates, directly
// (VT_ARRAY | type) or by reference (VT_ARRAY | VT_BYREF | type). Its bytes
// are the elements' memory in index order. The checks and their failure
// codes differ between callers, so this section offers the steps and leaves
// their order to the caller:
//
//   const VARIANT* v = FollowVariantRef(arg);
//   if (!(v->vt & VT_ARRAY) || !IsPrimitiveElementType(VariantElementType(v))) ...
//   ArrayBytes view;
//   if (FAILED(view.Open(VariantSafeArray(v), VariantElementType(v)))) switch (view.failed_step()) ...
//   use view.bytes() while view lives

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

// --- Byte arrays ---------------------------------------------------------------------
//
// Every byte array the library creates for a client (a one-dimensional
// VT_UI1 safe array) has the array start index as its lower bound. The
// index is one process-wide value, 0 at load, that any thread may read or
// write at any time; it has no effect on input arrays.

// ArrayStartIndex returns the current array start index.
int32_t ArrayStartIndex();

// SetArrayStartIndex sets the array start index; any value is accepted.
void SetArrayStartIndex(int32_t index);

// NewByteArray creates a byte array of count zeroed elements whose lower
// bound is the array start index at this moment, and stores it in *out
// (cleared first). Returns S_OK; E_POINTER for a null out; E_INVALIDARG when
// count, or the upper bound it gives, does not fit a LONG; E_OUTOFMEMORY when
// the runtime cannot allocate. The caller must release the array with
// SafeArrayDestroy (or hand it to the client).
HRESULT NewByteArray(size_t count, SAFEARRAY** out);

// A byte array sized before its result is known (room elements, cut to the
// result with FinishScratchByteArray). Its lower bound is the array start
// index, moved down as far as needed for room elements to fit the index
// range, so that only a result that itself does not fit is refused. Returns
// what NewByteArray returns.
HRESULT NewScratchByteArray(size_t room, SAFEARRAY** out);

// Cuts a scratch byte array to its first count elements and gives it the
// array start index as its lower bound. Returns DISP_E_OVERFLOW, leaving the array
// as it was, when count elements from that index do not fit a LONG, else
// what ShrinkByteArray returns.
HRESULT FinishScratchByteArray(SAFEARRAY* array, size_t count);

// ShrinkByteArray cuts a byte array to its first count elements, keeping
// its lower bound. Returns S_OK, E_INVALIDARG when count exceeds the current
// length, or the runtime's failure code.
HRESULT ShrinkByteArray(SAFEARRAY* array, size_t count);

// ByteArrayFromBytes creates a byte array as NewByteArray does, filled with
// bytes. On failure *out is null and nothing is left allocated.
HRESULT ByteArrayFromBytes(std::span<const uint8_t> bytes, SAFEARRAY** out);

// --- Runtime strings -------------------------------------------------------------------

// AllocBstr returns a new BSTR holding s. An empty s gives an allocated
// empty (present) string. Returns null only when the runtime cannot
// allocate (or s is longer than a BSTR can hold). The caller must release
// the result with SysFreeString (or hand it to the client).
BSTR AllocBstr(std::u16string_view s);

// AnsiToBstr returns AllocBstr(AnsiToWide(s)), with the same ownership.
BSTR AnsiToBstr(std::string_view s);

// OleChars returns the code units of s as the platform's OLECHAR text, for
// functions taking an LPOLESTR or LPCOLESTR; OleView reads zero-terminated
// OLECHAR text (a null s gives an empty view). OLECHAR is char16_t on the
// project's runtime and wchar_t on Windows, both UTF-16 code units. The
// results are valid while s is.
#if defined(_WIN32)
inline OLECHAR* OleChars(std::u16string& s) { return reinterpret_cast<OLECHAR*>(s.data()); }
inline const OLECHAR* OleChars(const std::u16string& s) { return reinterpret_cast<const OLECHAR*>(s.c_str()); }
inline std::u16string_view OleView(const OLECHAR* s) {
  return s == nullptr ? std::u16string_view() : std::u16string_view(reinterpret_cast<const char16_t*>(s));
}
#else
inline OLECHAR* OleChars(std::u16string& s) { return s.data(); }
inline const OLECHAR* OleChars(const std::u16string& s) { return s.c_str(); }
inline std::u16string_view OleView(const OLECHAR* s) { return s == nullptr ? std::u16string_view() : s; }
#endif

// Bstr owns one BSTR and frees it with SysFreeString.
class Bstr {
 public:
  Bstr() = default;
  // Takes ownership of s.
  explicit Bstr(BSTR s) : s_(s) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr(Bstr&& other) noexcept : s_(other.release()) {}
  Bstr& operator=(Bstr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return s_; }
  std::u16string_view view() const { return WideView(s_); }
  // Hands the string to the caller, who must free it.
  BSTR release() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }
  void reset(BSTR s = nullptr) {
    if (s != s_) SysFreeString(s_);
    s_ = s;
  }
  // Frees the current string and returns a slot for a function that writes
  // a new one, such as IErrorInfo::GetDescription.
  BSTR* out() {
    reset();
    return &s_;
  }

 private:
  BSTR s_ = nullptr;
};

// SafeArrayPtr owns one safe array and destroys it with SafeArrayDestroy.
struct SafeArrayDeleter {
  void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using SafeArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

}  // namespace ov

#endif  // OV_FRAME_VALUES_H
