// Text: the byte views of wide strings.
//
// Clients hand the library wide strings; this header fixes the two ways
// they become bytes and back, so every object class does it the same way:
// raw UTF-16 code units, or text in the system code page. Everything here
// works on plain C++ types (std::u16string_view, std::span<const uint8_t>,
// std::string); bstr.h has the step at the runtime boundary.
//
// The system code page is UTF-8 (on Windows: the platform's ANSI code page,
// as its "A" functions take it): ASCII converts byte for byte, and no
// conversion ever cuts text short. On Linux the conversions run on the
// runtime's UTF codec (runtime/utf/utf_codec.h).
//
// None of these helpers reports an error description; callers map the
// failures to their own status codes (see error_report.h). None throws,
// except that the std::string and std::vector results may throw
// std::bad_alloc like any standard container.
#ifndef OV_FRAME_TEXT_H
#define OV_FRAME_TEXT_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// RawCodeUnits returns the UTF-16 code units of s as bytes, two per code
// unit, low byte first, without a terminator.
std::vector<uint8_t> RawCodeUnits(std::u16string_view s);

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

// The text up to its first zero character: hexadecimal text ends there,
// as a terminated narrow string does.
std::string_view TextBeforeNul(std::string_view text);
std::u16string_view TextBeforeNul(std::u16string_view text);

}  // namespace ov

#endif  // OV_FRAME_TEXT_H
