#include "utf/utf_codec.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace ovrt {

namespace {

// ICU counts in int32_t.
constexpr size_t kMaxPiece = INT32_MAX / 3;

// Every UTF-8 byte gives at most one UTF-16 code unit (a four-byte sequence
// gives two), every UTF-16 code unit at most three UTF-8 bytes (a pair gives
// four).
constexpr size_t kMaxUtf16PerByte = 1;
constexpr size_t kMaxUtf8PerUnit = 3;

}  // namespace

namespace unicode_internal {

std::string Utf8FromUtf16(std::u16string_view text, char32_t replacement, size_t max_piece) {
  std::string out;
  out.resize(text.size() * kMaxUtf8PerUnit);
  size_t read = 0, written = 0;
  while (read < text.size()) {
    size_t end = std::min(text.size(), read + max_piece);
    // A leading surrogate at the end of a piece goes with the next one,
    // where its trailing half is.
    if (end < text.size() && end - 1 > read && U16_IS_LEAD(text[end - 1])) --end;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data() + written, static_cast<int32_t>((end - read) * kMaxUtf8PerUnit), &length,
                       text.data() + read, static_cast<int32_t>(end - read), static_cast<UChar32>(replacement),
                       nullptr, &status);
    // Fails only on arguments this wrapper never passes (room is always
    // enough, the replacement a scalar value).
    if (U_FAILURE(status)) length = 0;
    written += static_cast<size_t>(length);
    read = end;
  }
  out.resize(written);
  return out;
}

std::u16string Utf16FromUtf8(std::string_view text, size_t max_piece) {
  std::u16string out;
  out.resize(text.size() * kMaxUtf16PerByte);
  size_t read = 0, written = 0;
  while (read < text.size()) {
    size_t end = std::min(text.size(), read + max_piece);
    // Cut before a byte that is not a continuation byte: it starts a
    // sequence of its own. After four continuation bytes in a row any cut
    // will do, as no sequence is longer.
    if (end < text.size()) {
      for (size_t back = 0; back < 4 && end - back > read; ++back) {
        if (!U8_IS_TRAIL(static_cast<uint8_t>(text[end - back]))) {
          end -= back;
          break;
        }
      }
    }
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data() + written, static_cast<int32_t>((end - read) * kMaxUtf16PerByte), &length,
                         text.data() + read, static_cast<int32_t>(end - read), kReplacementCharacter, nullptr,
                         &status);
    if (U_FAILURE(status)) length = 0;
    written += static_cast<size_t>(length);
    read = end;
  }
  out.resize(written);
  return out;
}

}  // namespace unicode_internal

std::string Utf8FromUtf16(std::u16string_view text, char32_t replacement) {
  return unicode_internal::Utf8FromUtf16(text, replacement, kMaxPiece);
}

std::string Utf8FromUtf16(const char16_t* text) {
  return text ? Utf8FromUtf16(std::u16string_view(text)) : std::string();
}

std::u16string Utf16FromUtf8(std::string_view text) { return unicode_internal::Utf16FromUtf8(text, kMaxPiece); }

}  // namespace ovrt
