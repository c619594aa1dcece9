#include "frame/text.h"

#if defined(_WIN32)
#include <algorithm>
#include <climits>

#include "ovplatform.h"
#else
#include "utf/utf_codec.h"
#endif

namespace ov {

std::vector<uint8_t> RawCodeUnits(std::u16string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() * 2);
  for (char16_t u : s) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

#if defined(_WIN32)
// The system code page is the platform's ANSI code page, as the "A" functions
// (file names, module paths) take it. A code unit it cannot represent, an
// unpaired surrogate included, becomes its default character '?'.
namespace {
std::string WideToCodePage(std::u16string_view s, UINT code_page) {
  std::string out;
  if (s.empty()) return out;
  const auto* wide = reinterpret_cast<const wchar_t*>(s.data());
  const int length = static_cast<int>(std::min<size_t>(s.size(), INT_MAX));
  const int n = WideCharToMultiByte(code_page, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(code_page, 0, wide, length, out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

std::string WideToAnsi(std::u16string_view s) { return WideToCodePage(s, CP_ACP); }

std::string WideToUtf8(std::u16string_view s) { return WideToCodePage(s, CP_UTF8); }

std::u16string AnsiToWide(std::string_view s) {
  std::u16string out;
  if (s.empty()) return out;
  const int length = static_cast<int>(std::min<size_t>(s.size(), INT_MAX));
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), length, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, s.data(), length, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}
#else
namespace {
// The code page's default character, for code units it cannot represent.
constexpr char32_t kDefaultChar = '?';
}  // namespace

std::string WideToAnsi(std::u16string_view s) { return ovrt::Utf8FromUtf16(s, kDefaultChar); }

std::string WideToUtf8(std::u16string_view s) { return WideToAnsi(s); }

std::u16string AnsiToWide(std::string_view s) { return ovrt::Utf16FromUtf8(s); }
#endif  // _WIN32

std::u16string BytesToWide(std::span<const uint8_t> bytes) {
  std::u16string out;
  out.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

std::string_view TextBeforeNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::u16string_view TextBeforeNul(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

}  // namespace ov
