// Runtime strings: BSTR views, allocation and ownership.
//
// The step at the runtime boundary for wide strings: object methods take a
// BSTR's code units as a std::u16string_view at once (text.h converts them),
// and hand results back as newly allocated BSTRs.
//
// A null BSTR is the runtime's absent string: it has length 0 and counts as
// empty, except where a caller treats absent and empty differently.
//
// WARNING: functions taking a BSTR read its length prefix. Pass anything
// that is not a runtime-allocated string (a u"" literal, a std::u16string)
// through the std::u16string_view overloads.
#ifndef OV_FRAME_BSTR_H
#define OV_FRAME_BSTR_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ovplatform.h"

namespace ov {

// WideView returns the code units of s, without the terminator. A null s
// gives an empty view. The view is valid while s is.
std::u16string_view WideView(BSTR s);

// IsAbsent returns true when s is the null (absent) string.
inline bool IsAbsent(BSTR s) { return s == nullptr; }

// IsAbsentOrEmpty returns true when s is null or has no code units.
bool IsAbsentOrEmpty(BSTR s);

// RawCodeUnitBytes returns the same bytes as RawCodeUnits (text.h) without
// copying: on a little-endian host they are the BSTR's own memory. A null s
// gives an empty span. The span is valid while s is; prefer it for pass
// phrases, so that no copy of the secret is left behind.
std::span<const uint8_t> RawCodeUnitBytes(BSTR s);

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

}  // namespace ov

#endif  // OV_FRAME_BSTR_H
