/*
 * Converts text between UTF-8 and UTF-16 and overwrites memory with zeros. On Windows each
 * conversion runs twice, first to learn the length and then to fill a buffer of that size; other
 * builds hand the work to the ovrt codec.
 */
#include "ovclient/text.h"

#include <climits>
#include <stdexcept>

#include "ovplatform.h"
#if !defined(_WIN32)
#include "utf/utf_codec.h"
#endif

namespace ovclient {

#if defined(_WIN32)
// The platform's own UTF-8 converter, as the library's Windows build uses
// the platform's for its texts.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // The platform call treats a zero length as an error, so empty text is answered first.
  if (s.empty()) return out;
  if (s.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long to convert");
  const int length = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), length, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, s.data(), length, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  if (s.empty()) return out;
  // One UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair becomes four for its two),
  // so this limit keeps n within an int.
  if (s.size() > static_cast<size_t>(INT_MAX) / 3) throw std::length_error("text too long to convert");
  const int length = static_cast<int>(s.size());
  const auto* wide = reinterpret_cast<const wchar_t*>(s.data());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), n, nullptr, nullptr);
  return out;
}
#else
std::u16string Utf8ToUtf16(std::string_view s) { return ovrt::Utf16FromUtf8(s); }

std::string Utf16ToUtf8(std::u16string_view s) { return ovrt::Utf8FromUtf16(s); }
#endif

void Wipe(void* data, size_t n) {
  // Writes through a volatile pointer are kept even when the memory is not read again, as just
  // before it is freed.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (n--) *p++ = 0;
}

}  // namespace ovclient
