// The UTF-8/UTF-16 codec that the runtime and the frame share: one
// replacement rule for bad input, checked against Python's codecs, also
// where a long text is converted in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "frame/text.h"
#include "test_util.h"
#include "utf/utf_codec.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The piece sizes that put a cut at every offset of the short inputs below;
// 0 stands for the public function (one piece).
constexpr size_t kPieces[] = {0, 4, 5, 7};

std::u16string Decode(std::string_view text, size_t piece) {
  return piece == 0 ? ovrt::Utf16FromUtf8(text) : ovrt::unicode_internal::Utf16FromUtf8(text, piece);
}

std::string Encode(std::u16string_view text, char32_t replacement, size_t piece) {
  return piece == 0 ? ovrt::Utf8FromUtf16(text, replacement)
                    : ovrt::unicode_internal::Utf8FromUtf16(text, replacement, std::max<size_t>(piece / 2, 2));
}

// Python decodes each input with the "replace" handler, which substitutes
// maximal subparts; returns the UTF-16LE bytes, one line per input.
std::vector<std::string> PythonDecode(const std::vector<std::string>& inputs) {
  std::string input;
  for (const auto& s : inputs) input += ov_test::Hex(Bytes(s)) + "\n";
  const std::string script = R"(
import sys
for line in sys.stdin:
    print(bytes.fromhex(line.strip()).decode("utf-8", "replace").encode("utf-16-le").hex())
)";
  std::istringstream output(ov_test::RunPython(script, input));
  std::vector<std::string> lines;
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  return lines;
}

// Python encodes each UTF-16LE input with every unpaired surrogate replaced
// by U+FFFD, then by '?' ("replace"); returns both UTF-8 texts per line.
std::vector<std::pair<std::string, std::string>> PythonEncode(const std::vector<std::u16string>& inputs) {
  std::string input;
  for (const auto& w : inputs) input += ov_test::Hex(ov::RawCodeUnits(w)) + "\n";
  const std::string script = R"(
import re, sys
for line in sys.stdin:
    w = bytes.fromhex(line.strip()).decode("utf-16-le", "surrogatepass")
    print(re.sub("[\ud800-\udfff]", "\ufffd", w).encode("utf-8").hex(), w.encode("utf-8", "replace").hex())
)";
  std::istringstream output(ov_test::RunPython(script, input));
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::string line; std::getline(output, line);) {
    const size_t space = line.find(' ');
    lines.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
  }
  return lines;
}

TEST(UtfCodec, MalformedUtf8OneReplacementPerMaximalSubpart) {
  const struct {
    const char* what;
    std::string bytes;
    size_t replacements;  // U+FFFD in the result, by the Unicode practice
  } cases[] = {
      {"truncated three-byte sequence", "\xE2\x82", 1},
      {"truncated, then ASCII", "\xE2\x82x", 1},
      {"truncated four-byte sequence", "\xF0\x9F\x98", 1},
      {"truncated, then a new lead", "\xF0\x9F\xE2\x82\xAC", 1},
      {"stray continuation bytes", "\x80\xBF\x80\xBF\x80", 5},
      {"overlong two-byte form", "\xC0\xAF", 2},
      {"overlong three-byte form", "\xE0\x80\xAF", 3},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", 4},
      {"encoded high surrogate", "\xED\xA0\x80", 3},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", 6},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"bytes never used", "\xF5\xF8\xFC\xFE\xFF", 5},
      {"lead without continuation", "\xC3" "A\xE1" "B\xF1" "C", 3},
      {"the standard's example", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", 6},
      {"valid text around a fault", "\xC3\xA9\xFF\xF0\x9F\x98\x80", 1},
  };
  std::vector<std::string> inputs;
  for (const auto& c : cases) inputs.push_back(c.bytes);
  const std::vector<std::string> expected = PythonDecode(inputs);
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    for (size_t piece : kPieces) {
      const std::u16string wide = Decode(cases[i].bytes, piece);
      EXPECT_EQ(ov_test::Hex(ov::RawCodeUnits(wide)), expected[i]) << "pieces of " << piece;
      EXPECT_EQ(static_cast<size_t>(std::count(wide.begin(), wide.end(), u'\uFFFD')), cases[i].replacements);
    }
    // The frame's system code page is the same codec.
    EXPECT_EQ(ov::AnsiToWide(cases[i].bytes), ovrt::Utf16FromUtf8(cases[i].bytes));
  }
}

TEST(UtfCodec, UnpairedSurrogatesOneReplacementEach) {
  const std::vector<std::u16string> cases = {
      {u'x', 0xD800},          {0xDC00, u'y'},         {0xD83D, u'z'},
      {0xDE00, 0xD83D},        {0xD83D, 0xD83D, 0xDE00}, {0xDBFF, 0xDFFF, 0xDFFF},
      {u'a', 0xD800, 0xD800},  u"\U0001F600\u20AC\u00E9", {},
  };
  const auto expected = PythonEncode(cases);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(ov_test::Hex(ov::RawCodeUnits(cases[i])));
    for (size_t piece : kPieces) {
      EXPECT_EQ(ov_test::Hex(Bytes(Encode(cases[i], ovrt::kReplacementCharacter, piece))), expected[i].first);
      EXPECT_EQ(ov_test::Hex(Bytes(Encode(cases[i], '?', piece))), expected[i].second);
    }
    EXPECT_EQ(ov::WideToAnsi(cases[i]), ovrt::Utf8FromUtf16(cases[i], '?'));
  }
}

// Random texts dense in lead, continuation and surrogate units, cut into
// pieces of every small size: the cuts must not change the result.
TEST(UtfCodec, PiecesAgreeWithPython) {
  std::mt19937 rng(20261225);
  const uint8_t bytes8[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                            0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  const char16_t units16[] = {0x41, 0x80, 0x800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
  std::vector<std::string> narrows;
  std::vector<std::u16string> wides;
  for (int i = 0; i < 200; ++i) {
    std::string n;
    std::u16string w;
    const size_t length = rng() % 24;
    for (size_t k = 0; k < length; ++k) {
      n.push_back(static_cast<char>(bytes8[rng() % std::size(bytes8)]));
      w.push_back(units16[rng() % std::size(units16)]);
    }
    narrows.push_back(n);
    wides.push_back(w);
  }
  const auto decoded = PythonDecode(narrows);
  const auto encoded = PythonEncode(wides);
  ASSERT_EQ(decoded.size(), narrows.size());
  ASSERT_EQ(encoded.size(), wides.size());
  for (size_t i = 0; i < narrows.size(); ++i) {
    for (size_t piece = 4; piece <= 9; ++piece) {
      EXPECT_EQ(ov_test::Hex(ov::RawCodeUnits(ovrt::unicode_internal::Utf16FromUtf8(narrows[i], piece))), decoded[i])
          << ov_test::Hex(Bytes(narrows[i])) << " in pieces of " << piece;
      EXPECT_EQ(ov_test::Hex(Bytes(ovrt::unicode_internal::Utf8FromUtf16(wides[i], ovrt::kReplacementCharacter,
                                                                         piece - 2))),
                encoded[i].first)
          << ov_test::Hex(ov::RawCodeUnits(wides[i])) << " in pieces of " << piece - 2;
    }
  }
}

}  // namespace
