// Hexadecimal and Base64 text encodings.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "frame/base64.h"
#include "frame/bstr.h"
#include "frame/hex.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(HexEncode, UpperCaseTwoDigitsPerByte) {
  EXPECT_EQ(ov::HexEncode(Bytes{0x00, 0xAB, 0x0F}), "00AB0F");
  EXPECT_EQ(ov::HexEncode(Bytes{}), "");
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::string hex = ov::HexEncode(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(2 * 0x9F, 6), "9FA0A1");
  EXPECT_EQ(hex.substr(496), "F8F9FAFBFCFDFEFF");
}

// The BSTR forms write the same digits without a narrow copy.
TEST(HexBstr, SameDigitsAsHexEncode) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  for (const Bytes& bytes : {Bytes{}, Bytes{0x00, 0xAB, 0x0F}, all}) {
    const std::string narrow = ov::HexEncode(bytes);
    const std::u16string expected(narrow.begin(), narrow.end());
    ov::Bstr text(ov::HexBstr(bytes));
    ASSERT_NE(text.get(), nullptr) << "an empty input still gives an allocated string";
    EXPECT_EQ(ov::WideView(text.get()), expected);
    ov::Bstr into(SysAllocStringLen(nullptr, static_cast<UINT>(2 * bytes.size())));
    ov::WriteHexDigits(bytes, into.get());
    EXPECT_EQ(ov::WideView(into.get()), expected);
  }
}

TEST(HexNibble, LenientDigitRule) {
  const struct {
    uint32_t c;
    uint8_t value;
  } cases[] = {
      {'0', 0},  {'9', 9},    {'A', 10}, {'F', 15},   {'a', 10}, {'f', 15},
      {'G', 0},  {'z', 3},    {'Z', 3},  {0, 9},      {' ', 9},  // 32 - 55 = -23
      {'!', 10},                                                   // 33 - 55 = -22
      {0xE9, 2},                                                   // not upper-cased in the C locale
      {0x00E1, 10},                                                // UTF-16 unit 'a' with an acute: 225 - 55
      {0x0661, 10},                                                // ARABIC-INDIC DIGIT ONE is no digit: 1633 - 55
  };
  for (const auto& c : cases) EXPECT_EQ(ov::HexNibble(c.c), c.value) << "c=" << c.c;
}

struct HexDecodeCase {
  std::string text;
  size_t max;
  Bytes bytes;
};

TEST(HexDecode, LenientPairs) {
  const HexDecodeCase cases[] = {
      {"00ab0F", 0, {0x00, 0xAB, 0x0F}},
      {"0a1", 0, {0x0A, 0x19}},  // the last digit pairs with the terminating zero
      {"zz", 0, {0x33}},
      {"0011223344", 2, {0x00, 0x11}},
      {"0011223344", 5, {0x00, 0x11, 0x22, 0x33, 0x44}},
      {"0011223344", 9, {0x00, 0x11, 0x22, 0x33, 0x44}},
      {"", 0, {}},
      {"f", 0, {0xF9}},
      {"G!", 0, {0x0A}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov_test::Hex(ov::HexDecode(c.text, c.max)), ov_test::Hex(c.bytes)) << c.text << " max " << c.max;
  }
}

TEST(HexDecodeWide, ConvertsToCodePageFirst) {
  EXPECT_TRUE(ov::HexDecodeWide(static_cast<BSTR>(nullptr), 0).empty());
  ov::Bstr b(ov::AllocBstr(u"00ab0F"));
  EXPECT_EQ(ov::HexDecodeWide(b.get(), 0), (Bytes{0x00, 0xAB, 0x0F}));
  // U+00E9 becomes the two bytes C3 A9, which pair with each other:
  // (0xC3 - 55) & 0xF = 12 and (0xA9 - 55) & 0xF = 2; then '1' pairs with
  // the terminating zero.
  EXPECT_EQ(ov::HexDecodeWide(std::u16string_view(u"\u00E91"), 0), (Bytes{0xC2, 0x19}));
  // A lone surrogate becomes '?': (63 - 55) = 8; the trailing '0' gives 0.
  EXPECT_EQ(ov::HexDecodeWide(std::u16string{0xD800, u'0'}, 0), (Bytes{0x80}));
  // The limit counts bytes of the converted text: U+20AC is E2 82 AC.
  EXPECT_EQ(ov::HexDecodeWide(std::u16string_view(u"\u20AC"), 1), (Bytes{0xBB}));  // (0xE2 - 55) & 0xF = (0x82 - 55) & 0xF = 11
}

// OpenSSL's block encoder with the line layout of the Base64 filter put in
// by hand: a line feed after every 64 characters and after the last line.
std::string ReferenceBase64(const Bytes& data) {
  std::string block(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(block.data()), data.data(), static_cast<int>(data.size()));
  block.resize(static_cast<size_t>(n));
  std::string text;
  for (size_t i = 0; i < block.size(); i += 64) text += block.substr(i, 64) + "\n";
  return text;
}

TEST(Base64Encode, LinesOf64) {
  std::string text;
  ASSERT_EQ(ov::Base64Encode(Bytes(48, 0), &text), ov::Base64Status::kOk);
  EXPECT_EQ(text, std::string(64, 'A') + "\n");
  ASSERT_EQ(ov::Base64Encode(Bytes(49, 0), &text), ov::Base64Status::kOk);
  EXPECT_EQ(text, std::string(64, 'A') + "\n" + "AA==\n");
  ASSERT_EQ(ov::Base64Encode(Bytes{}, &text), ov::Base64Status::kOk);
  EXPECT_EQ(text, "");
}

TEST(Base64, AgreesWithBlockEncoderAndRoundTrips) {
  std::mt19937 rng(7);
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 100; ++n) lengths.push_back(n);
  lengths.insert(lengths.end(), {191, 192, 193, 1023, 1024, 1025, 4096, 65537});
  for (size_t n : lengths) {
    Bytes data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::string text;
    ASSERT_EQ(ov::Base64Encode(data, &text), ov::Base64Status::kOk) << n;
    ASSERT_EQ(text, ReferenceBase64(data)) << n;

    Bytes back;
    ASSERT_EQ(ov::Base64Decode(text, &back), ov::Base64Status::kOk) << n;
    EXPECT_EQ(back, data) << n;
    EXPECT_EQ(ov::Base64DecodeWide(ov_test::Ascii16(text), &back), ov::Base64Status::kOk) << n;
    EXPECT_EQ(back, data) << n;
  }
}

TEST(Base64, AgreesWithPython) {
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string script = R"(
import base64, sys
data = bytes.fromhex(sys.stdin.read().strip())
text = base64.b64encode(data).decode()
sys.stdout.write("".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64)))
)";
  std::string text;
  ASSERT_EQ(ov::Base64Encode(data, &text), ov::Base64Status::kOk);
  EXPECT_EQ(text, ov_test::RunPython(script, ov_test::Hex(data)));
}

TEST(Base64Decode, Failures) {
  Bytes out{1, 2, 3};
  EXPECT_EQ(ov::Base64Decode("", &out), ov::Base64Status::kReadFailed);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(ov::Base64DecodeWide(static_cast<BSTR>(nullptr), &out), ov::Base64Status::kReadFailed);
  EXPECT_EQ(ov::Base64Decode("@@@@\n", &out), ov::Base64Status::kReadFailed);
  EXPECT_TRUE(out.empty());
  // The filter decodes complete lines only.
  EXPECT_EQ(ov::Base64Decode("QUJD", &out), ov::Base64Status::kReadFailed);
  ASSERT_EQ(ov::Base64Decode("QUJD\n", &out), ov::Base64Status::kOk);
  EXPECT_EQ(out, (Bytes{'A', 'B', 'C'}));
}

TEST(Base64Decode, ReadLimitBoundsTheResult) {
  std::string text;
  ASSERT_EQ(ov::Base64Encode(Bytes(30, 0x5A), &text), ov::Base64Status::kOk);
  Bytes out;
  ASSERT_EQ(ov::Base64Decode(text, &out, 10), ov::Base64Status::kOk);
  EXPECT_EQ(out, Bytes(10, 0x5A));
}

}  // namespace
