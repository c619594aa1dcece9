// UTF-8 <-> UTF-16: the one codec of the tree.
//
// The runtime (registry names and values, type library texts, creation by
// name), the frame's system code page on Linux and the command-line tool
// convert text here, so that they all treat bad input alike. The work is
// done by ICU; this is a thin wrapper on plain C++ types that takes text of
// any length.
//
// Replacement rule, in both directions: each maximal ill-formed subsequence
// of UTF-8 (a stray continuation byte, a truncated sequence, the part of an
// overlong form, encoded surrogate or value above U+10FFFF up to the byte
// that makes it one) becomes one U+FFFD, and each unpaired surrogate of
// UTF-16 becomes one replacement character. So a truncated E2 82 gives one
// U+FFFD, E0 80 80 gives three, as Python's "replace" error handler does.
//
// Compiled into each binary that uses it (not installed, no exported
// symbols). None of these functions throws, except that the results may
// throw std::bad_alloc like any standard container. Each result is sized
// once, before the conversion, so no partial copy of the text (a pass
// phrase, say) is left behind in freed memory.
#ifndef OVRT_UTF_UTF_CODEC_H
#define OVRT_UTF_UTF_CODEC_H

#include <cstddef>
#include <string>
#include <string_view>

namespace ovrt {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Utf8FromUtf16 converts UTF-16 code units to UTF-8. A valid surrogate pair
// becomes one four-byte sequence; each unpaired surrogate becomes
// replacement (a Unicode scalar value: U+FFFD, or a code page's default
// character such as '?'). U+0000 becomes a zero byte.
std::string Utf8FromUtf16(std::u16string_view text, char32_t replacement = kReplacementCharacter);

// The same for zero-terminated text; a null text gives "".
std::string Utf8FromUtf16(const char16_t* text);

// Utf16FromUtf8 converts UTF-8 to UTF-16 code units, each maximal
// ill-formed subsequence becoming one U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);

namespace unicode_internal {

// The conversions above in pieces of at most max_piece input units (at
// least 4 bytes, 2 code units), cut where no sequence, pair or ill-formed
// subsequence spans the cut. The public functions use ICU's length limit;
// tests use small pieces to reach the cuts.
std::string Utf8FromUtf16(std::u16string_view text, char32_t replacement, size_t max_piece);
std::u16string Utf16FromUtf8(std::string_view text, size_t max_piece);

}  // namespace unicode_internal
}  // namespace ovrt

#endif  // OVRT_UTF_UTF_CODEC_H
