// BSTR layout and allocation rules.
#include <gtest/gtest.h>

#include <cstring>

#include "ovplatform.h"

namespace {

uint32_t PrefixOf(BSTR s) {
  uint32_t n;
  // The byte count sits in the four bytes just below the pointer. Copying it out avoids reading
  // uint16 string storage through a uint32_t pointer.
  std::memcpy(&n, reinterpret_cast<const uint8_t*>(s) - 4, 4);
  return n;
}

TEST(Bstr, NullAndEmptyAreDistinctButBothHaveLengthZero) {
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(SysStringByteLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(empty);
  SysFreeString(nullptr);  // allowed
}

TEST(Bstr, LayoutIsBytePrefixUnitsAndTerminator) {
  BSTR s = SysAllocString(u"h\u00e9llo");
  ASSERT_NE(s, nullptr);
  // The prefix counts bytes and leaves out the terminator: five units of two bytes give 10.
  EXPECT_EQ(PrefixOf(s), 10u);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(s[1], u'\u00e9');
  EXPECT_EQ(s[5], 0);
  SysFreeString(s);
}

TEST(Bstr, AllocStringLenKeepsEmbeddedZerosAndZeroFillsWithoutSource) {
  const char16_t text[] = {u'a', 0, u'b'};
  // The explicit length carries the string past the zero at index 1; a scan for a terminator would
  // stop after one unit.
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[2], u'b');
  SysFreeString(s);

  BSTR z = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(SysStringLen(z), 4u);
  // The loop includes index 4, which is the terminator after the four filled units.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(z[i], 0);
  SysFreeString(z);
}

TEST(Bstr, ByteLenAllowsOddLengthsAndTerminates) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  EXPECT_EQ(SysStringLen(s), 1u);  // whole code units only
  const auto* bytes = reinterpret_cast<const uint8_t*>(s);
  EXPECT_EQ(bytes[0], 'a');
  EXPECT_EQ(bytes[2], 'c');
  // The terminator is two zero bytes right after the data, here at offsets 3 and 4, even though
  // that is not a unit boundary.
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[4], 0);
  SysFreeString(s);

  BSTR z = SysAllocStringByteLen(nullptr, 5);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(SysStringByteLen(z), 5u);
  SysFreeString(z);
}

TEST(Bstr, ReAllocReplacesAndMayReadFromTheOldString) {
  BSTR s = SysAllocString(u"abcdef");
  // The old block must stay alive until "cde" has been copied out of it.
  ASSERT_TRUE(SysReAllocStringLen(&s, s + 2, 3));  // source inside the old string
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string(s, 3), u"cde");
  ASSERT_TRUE(SysReAllocStringLen(&s, nullptr, 2));
  EXPECT_EQ(SysStringLen(s), 2u);
  SysFreeString(s);

  BSTR n = nullptr;
  // A null BSTR is a valid old value, while a null address for it, as below, is refused.
  ASSERT_TRUE(SysReAllocStringLen(&n, u"xy", 2));
  EXPECT_EQ(std::u16string(n), u"xy");
  SysFreeString(n);
  EXPECT_FALSE(SysReAllocStringLen(nullptr, u"xy", 2));
}

TEST(Bstr, HugeLengthsFailCleanly) {
  // Twice this many bytes cannot be held in the 32-bit prefix.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  // This count fits the prefix, but adding room for prefix and terminator would wrap a 32-bit
  // size.
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
