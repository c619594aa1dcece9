// Wide strings: views of runtime strings, raw code units and the code-page
// conversions, checked against Python's codecs.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "frame/bstr.h"
#include "frame/text.h"
#include "test_util.h"

namespace {

using ov_test::Ascii16;

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(WideView, AbsentEmptyAndPresent) {
  // A null BSTR can be viewed without a check first and gives an empty view.
  EXPECT_TRUE(ov::WideView(nullptr).empty());
  EXPECT_TRUE(ov::IsAbsent(nullptr));
  EXPECT_TRUE(ov::IsAbsentOrEmpty(nullptr));

  // A length of 0 still allocates a string, so this BSTR is empty but not absent; the checks below
  // keep the two states apart.
  ov::Bstr empty(SysAllocStringLen(u"", 0));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_FALSE(ov::IsAbsent(empty.get()));
  EXPECT_TRUE(ov::IsAbsentOrEmpty(empty.get()));

  // Embedded zeros belong to the string: the length counts, not the terminator.
  const char16_t text[] = {u'a', 0, u'b'};
  ov::Bstr s(SysAllocStringLen(text, 3));
  EXPECT_FALSE(ov::IsAbsentOrEmpty(s.get()));
  EXPECT_EQ(ov::WideView(s.get()), std::u16string_view(text, 3));
}

TEST(RawCodeUnits, LowByteFirstNoTerminator) {
  const std::u16string s = u"A\u20AC\U0001F600";
  // U+20AC is stored as AC 20. U+1F600 is the surrogate pair D83D DE00 and is stored as 3D D8 00
  // DE.
  const std::vector<uint8_t> expected = {0x41, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(ov::RawCodeUnits(s), expected);

  ov::Bstr b(ov::AllocBstr(s));
  std::span<const uint8_t> view = ov::RawCodeUnitBytes(b.get());
  EXPECT_EQ(std::vector<uint8_t>(view.begin(), view.end()), expected);
  // The span points into the BSTR itself and is no copy, so it is valid only while b holds the
  // string.
  EXPECT_EQ(static_cast<const void*>(view.data()), static_cast<const void*>(b.get()));

  EXPECT_TRUE(ov::RawCodeUnits(u"").empty());
  EXPECT_TRUE(ov::RawCodeUnitBytes(nullptr).empty());
}

TEST(BytesToWide, OddByteDropped) {
  // Two bytes make one code unit: 41 00 gives "A", and the 42 left without a partner is ignored.
  EXPECT_EQ(ov::BytesToWide(std::vector<uint8_t>{0x41, 0x00, 0x42}), u"A");
  EXPECT_EQ(ov::BytesToWide(std::vector<uint8_t>{0x41}), u"");
  EXPECT_EQ(ov::BytesToWide(std::vector<uint8_t>{}), u"");
  // Zero units are kept. The explicit length 2 is needed because a string built from the bare
  // literal would end at the first zero.
  EXPECT_EQ(ov::BytesToWide(std::vector<uint8_t>{0xAC, 0x20, 0x00, 0x00}), std::u16string(u"\u20AC\0", 2));
}

struct WideToAnsiCase {
  std::u16string wide;
  std::string narrow;
};

TEST(WideToAnsi, Table) {
  const WideToAnsiCase cases[] = {
      {u"", ""},
      {u"Salt-1234 ~!", "Salt-1234 ~!"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {std::u16string{u'x', 0xD800}, "x?"},               // high surrogate at the end
      {std::u16string{0xDC00, u'y'}, "?y"},               // lone low surrogate
      {std::u16string{0xD83D, u'z'}, "?z"},               // high surrogate before a non-surrogate
      {std::u16string{0xDE00, 0xD83D}, "??"},             // a pair in the wrong order
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "?\xF0\x9F\x98\x80"},  // the second high pairs
  };
  for (const auto& c : cases) {
    // The expected bytes are shown in hex because many of them are not printable.
    EXPECT_EQ(ov::WideToAnsi(c.wide), c.narrow) << ov_test::Hex(Bytes(c.narrow));
  }
}

TEST(AnsiToWide, Table) {
  const struct {
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"", u""},
      {"plain ASCII\r\n", u"plain ASCII\r\n"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
      {"\x80", u"\uFFFD"},                      // stray continuation byte
      {"\xC3", u"\uFFFD"},                      // truncated at the end
      {"\xE2\x82x", u"\uFFFDx"},                // truncated, the breaking byte starts afresh
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::AnsiToWide(c.narrow), c.wide) << ov_test::Hex(Bytes(c.narrow));
}

TEST(CodePage, RoundTrips) {
  const std::u16string valid[] = {u"", u"abc", u"\u00FC\u00DF\u4E2D\u6587", u"\U0001F600\U00010000x\U0010FFFF"};
  // Well-formed text must come back unchanged, including pairs at both ends of the supplementary
  // range, U+10000 and U+10FFFF.
  for (const auto& s : valid) EXPECT_EQ(ov::AnsiToWide(ov::WideToAnsi(s)), s);

  // Unpaired surrogates do not survive: they come back as the default character.
  EXPECT_EQ(ov::AnsiToWide(ov::WideToAnsi(std::u16string{u'a', 0xDBFF, u'b', 0xDC01})), u"a?b?");

  const std::string narrow[] = {"", "ASCII only", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80"};
  for (const auto& s : narrow) EXPECT_EQ(ov::WideToAnsi(ov::AnsiToWide(s)), s);
}

// Random strings, rich in surrogates and multi-byte forms, converted by the
// code under test and by Python's codecs: UTF-16 with lone surrogates
// encoded to UTF-8 with '?' in their place, and arbitrary bytes decoded from
// UTF-8 with one U+FFFD per maximal ill-formed subsequence.
TEST(CodePage, AgreesWithPython) {
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 rng(20240601);
  std::ostringstream input;
  std::vector<std::string> expected_narrow;
  std::vector<std::u16string> expected_wide;
  std::vector<std::u16string> wides;
  std::vector<std::string> narrows;
  // Holds the edges where the encoded length changes (7F/80, 7FF/800) and the edges of the two
  // surrogate ranges, with the units just outside them.
  const char16_t interesting16[] = {0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDBFF,
                                    0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF, 0x0000};
  const uint8_t interesting8[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                  0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90};
  for (int i = 0; i < 300; ++i) {
    std::u16string w;
    std::string n;
    // Lengths run from 0 to 11, and both strings of a case share the length, which the parsing of
    // the output below relies on.
    size_t len = rng() % 12;
    for (size_t k = 0; k < len; ++k) {
      // About two units in three come from the table and the rest are arbitrary, so edge values
      // meet often without being the sole input.
      w.push_back(rng() % 3 ? interesting16[rng() % std::size(interesting16)] : static_cast<char16_t>(rng()));
      n.push_back(static_cast<char>(rng() % 3 ? interesting8[rng() % std::size(interesting8)] : rng()));
    }
    wides.push_back(w);
    narrows.push_back(n);
    // One line per case with two hex fields; an empty case leaves both fields empty.
    input << ov_test::Hex(ov::RawCodeUnits(w)) << " " << ov_test::Hex(Bytes(n)) << "\n";
  }
  const std::string script = R"(
import sys
for line in sys.stdin:
    w, n = (line.split(" ") + [""])[:2]
    w = bytes.fromhex(w.strip()).decode("utf-16-le", "surrogatepass")
    n = bytes.fromhex(n.strip())
    a = w.encode("utf-8", "replace")
    b = n.decode("utf-8", "replace").encode("utf-16-le")
    print(a.hex(), b.hex())
)";
  std::istringstream output(ov_test::RunPython(script, input.str()));
  std::string line;
  size_t i = 0;
  // The bound on i keeps surplus output lines from indexing past the cases.
  for (; std::getline(output, line) && i < wides.size(); ++i) {
    std::istringstream fields(line);
    std::string a, b;
    // The >> operator skips blanks, so an empty first field would take the second one's text. That
    // cannot happen here, as both strings of a case are empty or neither is.
    fields >> a >> b;
    EXPECT_EQ(ov_test::Hex(Bytes(ov::WideToAnsi(wides[i]))), a) << "wide " << ov_test::Hex(ov::RawCodeUnits(wides[i]));
    EXPECT_EQ(ov_test::Hex(ov::RawCodeUnits(ov::AnsiToWide(narrows[i]))), b) << "narrow " << ov_test::Hex(Bytes(narrows[i]));
  }
  // Fewer lines than cases fail here, as when RunPython returns an empty string; without this
  // check the loop would pass with nothing compared.
  EXPECT_EQ(i, wides.size());
}

TEST(Bstr, AllocAndOwnership) {
  ov::Bstr empty(ov::AllocBstr(u""));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(SysStringLen(empty.get()), 0u);

  // The literal is split before "e" because a hex escape takes every hex digit that follows, and
  // \x9Fe would be read as one escape.
  ov::Bstr s(ov::AnsiToBstr("Gr\xC3\xBC\xC3\x9F" "e"));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(s.view(), u"Gr\u00FC\u00DFe");
  EXPECT_EQ(s.get()[s.view().size()], 0) << "a BSTR is zero-terminated";

  // Moving transfers the string and leaves the source null, so the two holders never own the same
  // BSTR.
  ov::Bstr moved(std::move(s));
  EXPECT_EQ(s.get(), nullptr);
  EXPECT_EQ(moved.view(), u"Gr\u00FC\u00DFe");
  // After release the holder is null and the caller owns the string, so it must be freed by hand.
  BSTR raw = moved.release();
  EXPECT_EQ(moved.get(), nullptr);
  SysFreeString(raw);
}

}  // namespace
