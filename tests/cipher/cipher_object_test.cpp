// ov_c_Cipher late-bound, as a script host calls it (GetIDsOfNames, then
// Invoke), checked against OpenSSL, libgcrypt and EVP_BytesToKey.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "cipher/Cov_c_Cipher.h"
#include "cipher/Iov_c_IncrementalCipherImpl.h"
#include "cipher_reference.h"
#include "frame/bstr.h"
#include "frame/byte_arrays.h"
#include "in_process.h"
#include "refused_arrays.h"
#include "test_support.h"

using ovtest::CallResult;
using ovtest::Hex;
using ovtest::Object;
using ovtest::Var;

namespace {

using Bytes = std::vector<uint8_t>;

// HRESULT is a signed 32-bit type, so codes such as 0xC2050101 do not fit as written. The cast
// turns them into the negative values that the calls report, which is also why failures can be
// recognised by being below zero.
constexpr HRESULT Code(uint32_t v) { return static_cast<HRESULT>(v); }

// These four strings are compared exactly with the reported error source, while descriptions are
// compared only by their start. They tell which step refused the call: the parameters, the kind of
// array, an empty array, or the cipher run itself.
const char* const kParamsSource = "Cov_c_Cipher::sValidateCipherParams()";
const char* const kArraySource = "Cov_c_Cipher::sValidateCipherArray()";
const char* const kProcessArraySource = "Cov_c_Cipher::sProcessArray()";
const char* const kProcessBlobSource = "Cov_c_Cipher::sProcessBlob()";

// Objects are made in this process through the class's creation function
// (the array start index they use is this process's, which the tests set)
// and then called only through IDispatch.
Object NewCipher() { return ovtest::NewObject<ov::Cov_c_Cipher>(); }

// compare() cuts the range to the length of s, so a description shorter than the prefix, even an
// empty one, gives false and does not throw.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The default seed matters: tests call Pattern(n) a second time to get the expected bytes instead
// of keeping the first result, so equal arguments must give equal bytes.
Bytes Pattern(size_t n, uint32_t seed = 1) { return ovtest::Pattern(n, seed); }

// Holds one cipher object per test and resets the one piece of process-wide state the tests
// change, the array start index. GoogleTest builds a new fixture for each test, so no object is
// carried from one test to the next.
class CipherObjectTest : public ::testing::Test {
 protected:
  // libgcrypt requires this call before its other functions are used, and the reference results
  // may come from it.
  void SetUp() override { gcry_check_version(nullptr); }
  // The start index outlives the fixture. TearDown also runs after a failed ASSERT, so a test that
  // stops halfway cannot shift the bounds of arrays in the tests after it.
  void TearDown() override { ov::SetArrayStartIndex(0); }

  // The algorithm travels as a plain VT_I4, not as the enumeration type, so values outside the
  // enumeration such as -1 and 258 reach the object's own check.
  CallResult EncryptBlob(int algorithm, const Var& pass, const Var& salt, const Var& data) {
    return cipher_.Call("EncryptBLOB", {Var::I4(algorithm), pass, salt, data});
  }
  CallResult DecryptBlob(int algorithm, const Var& pass, const Var& salt, const Var& data) {
    return cipher_.Call("DecryptBLOB", {Var::I4(algorithm), pass, salt, data});
  }

  Object cipher_ = NewCipher();
};

// For each row and salt the key and IV are derived by the reference, the expected cipher text is
// computed from them, and the object must produce the same bytes and then decrypt them back.
// Comparing with the reference matters because a round trip alone would also pass with a wrong but
// consistent derivation.
TEST_F(CipherObjectTest, EveryOpenSslAndIdeaRowMatchesReference) {
  const std::u16string pass = u"p\u00e4ss phrase";
  // No salt, exactly 8 characters, and 15 characters. In the last case only "Sodium C" may
  // influence the key.
  const std::optional<std::string> salts[] = {std::nullopt, std::string("NaCl1234"), std::string("Sodium Chloride")};
  for (const auto& row : cipher_test::ReferenceRows()) {
    for (const auto& salt : salts) {
      SCOPED_TRACE(std::to_string(row.algorithm) + " salt " + salt.value_or("(none)"));
      Bytes key, iv;
      // The reference takes 8 salt bytes, as the library does for these rows.
      std::optional<std::string> salt8;
      // Only the reference gets the shortened salt. The object is given the full string below, so
      // equal results also show that it cuts the salt itself.
      if (salt) salt8 = salt->substr(0, 8);
      cipher_test::ReferenceKey(row, pass, salt8, &key, &iv);
      // The lengths sit around the block edges. With 8-byte blocks, 7 bytes pad to 8, 8 bytes gain
      // a whole block and become 16, 9 bytes also become 16, and 33 bytes become 40.
      for (size_t len : {1, 7, 8, 9, 16, 33}) {
        const Bytes plain = Pattern(len, static_cast<uint32_t>(len));
        const auto expected = cipher_test::ReferenceCrypt(row, key, iv, plain, true);
        ASSERT_TRUE(expected.has_value());
        const Var salt_var = salt ? Var::Str8(*salt) : Var::NullStr();
        CallResult enc = EncryptBlob(row.algorithm, Var::Str(pass), salt_var, Var::Bytes(plain));
        ASSERT_EQ(enc.hr, S_OK) << enc.description;
        EXPECT_EQ(Hex(enc.value.bytes()), Hex(*expected)) << len;
        CallResult dec = DecryptBlob(row.algorithm, Var::Str(pass), salt_var, enc.value);
        ASSERT_EQ(dec.hr, S_OK) << dec.description;
        EXPECT_EQ(dec.value.bytes(), plain);
      }
      // The emoji lies outside the 16-bit range and takes two UTF-16 units, so the text is 9 units
      // or 18 bytes. A conversion through an 8-bit code page, or one that counts characters
      // instead of units, would change the cipher text.
      const std::u16string text = u"Gr\u00fc\u00dfe \U0001F600!";
      const auto expected = cipher_test::ReferenceCrypt(row, key, iv, cipher_test::Utf16Le(text), true);
      const Var salt_var = salt ? Var::Str8(*salt) : Var::NullStr();
      CallResult enc = cipher_.Call("EncryptString", {Var::I4(row.algorithm), Var::Str(pass), salt_var, Var::Str(text)});
      ASSERT_EQ(enc.hr, S_OK);
      EXPECT_EQ(Hex(enc.value.bytes()), Hex(*expected));
      CallResult dec = cipher_.Call("DecryptString", {Var::I4(row.algorithm), Var::Str(pass), salt_var, enc.value});
      ASSERT_EQ(dec.hr, S_OK);
      EXPECT_EQ(dec.value.str(), ovtest::Utf8(text));
    }
  }
}

using ovtest::NullArray;
using ovtest::TwoDimensional;

// One refused call: its arguments and the code, text and source it must report. Several cases
// carry more than one fault on purpose, and the expected code then names the check that has to
// come first.
struct CheckCase {
  const char* name;
  int algorithm;
  Var pass, salt, data;
  HRESULT code;
  const char* text;  // catalogue text the description starts with
  const char* source;
};

// The order fixed here is algorithm, pass phrase, salt length, array or not, element type,
// dimensions, and last emptiness. The first case shows the method: algorithm 5 comes with no pass
// phrase and a 2-D array, yet only the unknown algorithm may be reported.
TEST_F(CipherObjectTest, ChecksComeInTheirOrder) {
  const Var ok_pass = Var::Str8("pw");
  const Var bytes = Var::Bytes({1, 2, 3});
  const char* kUnknown = "Unknown algorithm was specified.";
  // The space at the end of this text and of some others below is part of the expected message.
  // The loop looks for a line break directly after the text, so trimming the space would fail the
  // comparison.
  const char* kKey = "You must supply a key for this operation. ";
  const char* kSalt = "Need longer salt string.";
  const char* kSalt8 = "If supplied, salt must be at least 8 characters long.";
  const char* kNotArray = "This operation expected array as input parameter. ";
  const char* kType =
      "Array of unsupported type was supplied as input parameter. Only arrays of primitive type are supported. ";
  const char* kDims = "Can accept only single dimension arrays (vectors).";
  const char* kEmpty = "An empty array was supplied.";
  // This scalar is the target of the by-reference case. It is declared outside the case list
  // because the case refers to it until the loop has finished.
  VARIANT target;
  VariantInit(&target);
  target.vt = VT_I4;
  target.lVal = 7;
  std::vector<CheckCase> cases;
  cases.push_back({"algorithm 5 before the pass phrase", 5, Var::NullStr(), Var::NullStr(), TwoDimensional(),
                   Code(0xC2050101), kUnknown, kParamsSource});
  cases.push_back({"algorithm -1", -1, ok_pass, Var::NullStr(), bytes, Code(0xC2050101), kUnknown, kParamsSource});
  cases.push_back({"algorithm 258", 258, ok_pass, Var::NullStr(), bytes, Code(0xC2050101), kUnknown, kParamsSource});
  cases.push_back({"absent pass phrase before salt", 52, Var::NullStr(), Var::Str8("abc"), bytes, Code(0xC2050103),
                   kKey, kParamsSource});
  cases.push_back({"empty pass phrase", 52, Var::Str8(""), Var::NullStr(), bytes, Code(0xC2050103), kKey,
                   kParamsSource});
  cases.push_back({"NONE needs a pass phrase", 0, Var::NullStr(), Var::NullStr(), bytes, Code(0xC2050103), kKey,
                   kParamsSource});
  cases.push_back({"salt 5 with DES_CBC before the array", 52, ok_pass, Var::Str8("abcde"), TwoDimensional(),
                   Code(0xC205010E), kSalt, kParamsSource});
  cases.push_back({"salt 7 with IDEA_ECB", 1, ok_pass, Var::Str8("abcdefg"), bytes, Code(0xC205010E), kSalt,
                   kParamsSource});
  // The minimum follows the IV length, not a fixed 8: this row has a 16-byte IV although it is an
  // ECB mode, so 8 characters are too few. The next case is a single character short, with 15.
  cases.push_back({"salt 8 with RIJNDAEL_ECB_128", 87, ok_pass, Var::Str8("abcdefgh"), bytes, Code(0xC205010E),
                   kSalt, kParamsSource});
  cases.push_back({"salt 15 with SERPENT_CBC_256", 96, ok_pass, Var::Str8("abcdefghijklmno"), bytes,
                   Code(0xC205010E), kSalt, kParamsSource});
  cases.push_back({"salt 5 with RC4", 257, ok_pass, Var::Str8("abcde"), bytes, Code(0xC2050104), kSalt8,
                   kParamsSource});
  cases.push_back({"salt 1 with NONE", 0, ok_pass, Var::Str8("a"), bytes, Code(0xC2050104), kSalt8, kParamsSource});
  // The row has an IV length of 0, so the minimum falls back to 8 and the refusal carries a
  // different code and text from those of rows with an IV.
  cases.push_back({"salt 7 with TWOFISH_ECB", 65, ok_pass, Var::Str8("abcdefg"), bytes, Code(0xC2050104), kSalt8,
                   kParamsSource});
  cases.push_back({"scalar", 52, ok_pass, Var::NullStr(), Var::I4(5), Code(0xC2050112), kNotArray, kArraySource});
  cases.push_back({"empty variant", 52, ok_pass, Var::NullStr(), Var(), Code(0xC2050112), kNotArray, kArraySource});
  cases.push_back({"string", 52, ok_pass, Var::NullStr(), Var::Str8("abc"), Code(0xC2050112), kNotArray,
                   kArraySource});
  cases.push_back({"reference to a scalar", 52, ok_pass, Var::NullStr(), Var::RefTo(&target), Code(0xC2050112),
                   kNotArray, kArraySource});
  cases.push_back({"array of strings", 52, ok_pass, Var::NullStr(), Var::StrArray({u"a", u"b"}),
                   Code(0xC2050102), kType, kArraySource});
  cases.push_back({"array of variants", 52, ok_pass, Var::NullStr(), NullArray(VT_ARRAY | VT_VARIANT),
                   Code(0xC2050102), kType, kArraySource});
  cases.push_back({"2-D array", 52, ok_pass, Var::NullStr(), TwoDimensional(), Code(0xC2050105), kDims,
                   kArraySource});
  // The tag alone makes the value count as an array of a supported type, so a null array pointer
  // is reported by the dimension check and not as a missing array.
  cases.push_back({"array tag without array", 52, ok_pass, Var::NullStr(), NullArray(VT_ARRAY | VT_UI1),
                   Code(0xC2050105), kDims, kArraySource});
  cases.push_back({"empty array", 52, ok_pass, Var::NullStr(), Var::Bytes({}), Code(0xC2050108), kEmpty,
                   kProcessArraySource});
  for (CheckCase& c : cases) {
    for (const char* method : {"EncryptBLOB", "DecryptBLOB"}) {
      CallResult r = cipher_.Call(method, {Var::I4(c.algorithm), c.pass, c.salt, c.data});
      // Two levels of error are checked. Invoke itself returns DISP_E_EXCEPTION for every refusal,
      // and the specific code, text and source come with the exception details, so testing hr
      // alone would not tell the cases apart.
      EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << c.name << " " << method;
      EXPECT_EQ(r.scode, c.code) << c.name << " " << method;
      EXPECT_TRUE(StartsWith(r.description, std::string(c.text) + "\r\n")) << c.name << ": " << r.description;
      EXPECT_EQ(r.source, c.source) << c.name;
      EXPECT_EQ(r.value.vt(), VT_EMPTY) << c.name;
    }
  }
  // The string methods check the same parameters, without an array.
  CallResult r = cipher_.Call("EncryptString", {Var::I4(60), Var::Str8("pw"), Var::Str8("1234567"), Var::Str8("x")});
  EXPECT_EQ(r.scode, Code(0xC205010E));
  // The data is a scalar, which no decryption could accept, but the unknown algorithm 61 is what
  // must be reported. The parameters are thus checked before the data here too.
  r = cipher_.Call("DecryptString", {Var::I4(61), Var::Str8("pw"), Var::NullStr(), Var::I4(1)});
  EXPECT_EQ(r.scode, Code(0xC2050101));
  // A salt of 8 characters passes where the IV length is 8 or 0.
  for (int algorithm : {1, 52, 257, 0}) {
    EXPECT_EQ(EncryptBlob(algorithm, ok_pass, Var::Str8("abcdefgh"), bytes).hr, S_OK) << algorithm;
  }
}

// The first two salts share "SameSame" and differ only after 8 characters, the IV length of
// DES_CBC, so their results must be equal. The third differs within the first 8, which rules out
// that the salt is ignored altogether.
TEST_F(CipherObjectTest, SaltBeyondTheIvLengthIsIgnored) {
  const Var pass = Var::Str8("pw");
  const Var data = Var::Bytes(Pattern(20));
  CallResult a = EncryptBlob(52, pass, Var::Str8("SameSameAAAA"), data);
  CallResult b = EncryptBlob(52, pass, Var::Str8("SameSameBBBBBBB"), data);
  CallResult c = EncryptBlob(52, pass, Var::Str8("OtherOne"), data);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.value.bytes(), b.value.bytes());
  EXPECT_NE(a.value.bytes(), c.value.bytes());
}

TEST_F(CipherObjectTest, DesCbcStringHi) {
  const Var pass = Var::Str8("secret"), salt = Var::Str8("12345678");
  CallResult enc = cipher_.Call("EncryptString", {Var::I4(52), pass, salt, Var::Str8("Hi")});
  ASSERT_EQ(enc.hr, S_OK);
  ASSERT_EQ(enc.value.vt(), VT_ARRAY | VT_UI1);
  Bytes key, iv;
  cipher_test::ReferenceKey(cipher_test::RefRow(52), u"secret", std::string("12345678"), &key, &iv);
  // "Hi" in UTF-16 little-endian is 48 00 69 00. These 4 bytes plus 4 bytes of padding fill
  // exactly one 8-byte block, hence the length of 8 expected next.
  const auto expected = cipher_test::ReferenceCrypt(cipher_test::RefRow(52), key, iv, {0x48, 0, 0x69, 0}, true);
  EXPECT_EQ(enc.value.bytes().size(), 8u);
  EXPECT_EQ(Hex(enc.value.bytes()), Hex(*expected));
  CallResult dec = cipher_.Call("DecryptString", {Var::I4(52), pass, salt, enc.value});
  ASSERT_EQ(dec.hr, S_OK);
  EXPECT_EQ(dec.value.str(), "Hi");
}

TEST_F(CipherObjectTest, OutputLengthsFollowBlockSize) {
  const Var pass = Var::Str8("pw");
  struct Case {
    int algorithm;
    size_t in, out;
  };
  // Rows with padding give (in / 8 + 1) * 8 bytes, so input that already fills its blocks grows by
  // a whole one: 16 becomes 2 * 8 + 8 = 24. The rows with equal numbers work without padding and
  // keep the length.
  const Case cases[] = {{52, 8, 16}, {52, 7, 8}, {16, 8, 16}, {16, 1, 8}, {56, 16, 24}, {1, 8, 16},
                        {257, 13, 13}, {50, 13, 13}, {18, 9, 9}, {3, 5, 5},   {0, 11, 11}};
  for (const Case& c : cases) {
    CallResult r = EncryptBlob(c.algorithm, pass, Var::NullStr(), Var::Bytes(Pattern(c.in)));
    ASSERT_EQ(r.hr, S_OK) << c.algorithm;
    EXPECT_EQ(r.value.bytes().size(), c.out) << c.algorithm << " " << c.in;
  }
  // NONE gives the input back unchanged.
  CallResult none = EncryptBlob(0, pass, Var::NullStr(), Var::Bytes(Pattern(11)));
  EXPECT_EQ(none.value.bytes(), Pattern(11));
}

TEST_F(CipherObjectTest, EmptyStringsAndArrays) {
  const Var pass = Var::Str8("pw");
  // An empty string and a null BSTR must behave alike: both are text of no length, not an error.
  for (const Var& text : {Var::Str8(""), Var::NullStr()}) {
    CallResult block = cipher_.Call("EncryptString", {Var::I4(52), pass, Var::NullStr(), text});
    ASSERT_EQ(block.hr, S_OK);
    EXPECT_EQ(block.value.bytes().size(), 8u);  // one block of padding
    CallResult back = cipher_.Call("DecryptString", {Var::I4(52), pass, Var::NullStr(), block.value});
    ASSERT_EQ(back.hr, S_OK);
    EXPECT_EQ(back.value.vt(), VT_BSTR);
    // COM callers commonly treat a null BSTR as an empty string, so comparing the text would not
    // notice the difference. The result must be an allocated string of length 0.
    EXPECT_FALSE(back.value.is_null_bstr());
    EXPECT_EQ(back.value.str(), "");
    CallResult stream = cipher_.Call("EncryptString", {Var::I4(257), pass, Var::NullStr(), text});
    ASSERT_EQ(stream.hr, S_OK);
    // Without padding nothing is left to output, but the caller still gets a byte array with no
    // elements instead of an empty variant.
    EXPECT_EQ(stream.value.vt(), VT_ARRAY | VT_UI1);
    EXPECT_EQ(stream.value.bytes().size(), 0u);
  }
}

TEST_F(CipherObjectTest, ElementsOfAnyPrimitiveTypeEncryptAsTheirBytes) {
  const Var pass = Var::Str8("pw");
  const int32_t i4[] = {1, 258};
  CallResult from_i4 = EncryptBlob(19, pass, Var::NullStr(), Var::Array(VT_I4, i4, 2));
  // The elements are taken as they lie in memory, little-endian: 1 is 01 00 00 00, and 258, or
  // 0x0102, is 02 01 00 00.
  CallResult from_bytes = EncryptBlob(19, pass, Var::NullStr(), Var::Bytes({1, 0, 0, 0, 2, 1, 0, 0}));
  ASSERT_EQ(from_i4.hr, S_OK);
  EXPECT_EQ(from_i4.value.bytes(), from_bytes.value.bytes());
  CallResult back = DecryptBlob(19, pass, Var::NullStr(), from_i4.value);
  ASSERT_EQ(back.hr, S_OK);
  // The element type is not stored in the cipher text. Decryption returns bytes whatever type went
  // in, and the caller has to rebuild the numbers.
  EXPECT_EQ(back.value.vt(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(back.value.bytes(), (Bytes{1, 0, 0, 0, 2, 1, 0, 0}));
  const double r8 = 1.5;
  CallResult from_r8 = EncryptBlob(257, pass, Var::NullStr(), Var::Array(VT_R8, &r8, 1));
  ASSERT_EQ(from_r8.hr, S_OK);
  EXPECT_EQ(from_r8.value.bytes().size(), 8u);
}

TEST_F(CipherObjectTest, FifteenBytesWithBlockEightFailWithoutArray) {
  const Var pass = Var::Str8("pw");
  // 15 bytes are one full block and 7 bytes over. The first block can be decrypted, but the final
  // step fails, and the whole call must then return no data rather than the part already done.
  CallResult r = DecryptBlob(52, pass, Var::NullStr(), Var::Bytes(Pattern(15)));
  EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(r.scode, Code(0xC2040111));
  EXPECT_TRUE(StartsWith(r.description,
                         "Could not encrypt/decrypt final block. Padding is not correct. Corrupted cipher text.\r\n"));
  EXPECT_NE(r.description.find("OpenSSL: "), std::string::npos) << "OpenSSL's reason is appended";
  EXPECT_EQ(r.source, kProcessBlobSource);
  EXPECT_EQ(r.value.vt(), VT_EMPTY);
  // The same for IDEA, which is not OpenSSL's.
  r = DecryptBlob(4, pass, Var::NullStr(), Var::Bytes(Pattern(15)));
  EXPECT_EQ(r.scode, Code(0xC2040111));
  EXPECT_EQ(r.value.vt(), VT_EMPTY);
}

TEST_F(CipherObjectTest, WrongPassPhraseFailsOrGivesOtherBytes) {
  const Bytes plain = Pattern(21);
  CallResult enc = EncryptBlob(19, Var::Str8("right"), Var::NullStr(), Var::Bytes(plain));
  ASSERT_EQ(enc.hr, S_OK);
  // Block cipher: the padding check catches it (for this pass phrase the
  // last block does not happen to end in valid padding; checked below).
  CallResult dec = DecryptBlob(19, Var::Str8("wrong"), Var::NullStr(), enc.value);
  Bytes key, iv;
  cipher_test::ReferenceKey(cipher_test::RefRow(19), u"wrong", std::nullopt, &key, &iv);
  // The reference decides which outcome is right. A wrong key leaves random-looking bytes at the
  // end, which form valid padding by chance about once in 256 tries, so a fixed expectation of
  // failure would depend on the pass phrases chosen.
  const auto reference = cipher_test::ReferenceCrypt(cipher_test::RefRow(19), key, iv, enc.value.bytes(), false);
  if (reference) {
    ASSERT_EQ(dec.hr, S_OK);
    EXPECT_EQ(dec.value.bytes(), *reference);
  } else {
    EXPECT_EQ(dec.scode, Code(0xC2040111));
  }
  // Stream cipher: other bytes, no error.
  CallResult rc4 = EncryptBlob(257, Var::Str8("right"), Var::NullStr(), Var::Bytes(plain));
  CallResult other = DecryptBlob(257, Var::Str8("wrong"), Var::NullStr(), rc4.value);
  ASSERT_EQ(other.hr, S_OK);
  EXPECT_EQ(other.value.bytes().size(), plain.size());
  EXPECT_NE(other.value.bytes(), plain);
}

TEST_F(CipherObjectTest, DecryptStringDropsAnOddLastByte) {
  const Var pass = Var::Str8("pw");
  for (int algorithm : {52, 257}) {
    // The data is encrypted as a BLOB because EncryptString works on whole UTF-16 units and could
    // not produce an odd number of bytes. On decryption 41 00 becomes "A" and the single 42 is
    // left out.
    CallResult three = EncryptBlob(algorithm, pass, Var::NullStr(), Var::Bytes({0x41, 0x00, 0x42}));
    CallResult s = cipher_.Call("DecryptString", {Var::I4(algorithm), pass, Var::NullStr(), three.value});
    ASSERT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.value.str(), "A");
    CallResult one = EncryptBlob(algorithm, pass, Var::NullStr(), Var::Bytes({0x41}));
    s = cipher_.Call("DecryptString", {Var::I4(algorithm), pass, Var::NullStr(), one.value});
    ASSERT_EQ(s.hr, S_OK);
    EXPECT_FALSE(s.value.is_null_bstr());
    EXPECT_EQ(s.value.str(), "");
  }
}

TEST_F(CipherObjectTest, ResultsTakeTheArrayStartIndex) {
  const Var pass = Var::Str8("pw");
  for (int32_t index : {1, -3, 0}) {
    ov::SetArrayStartIndex(index);
    CallResult r = EncryptBlob(52, pass, Var::NullStr(), Var::Bytes(Pattern(4)));
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.value.lower_bound(), index);
    // 4 bytes pad to 8, so the last index is start + 7; for a start of -3 the bounds are -3 and 4.
    // The string below is 3 units or 6 bytes under a cipher without padding, hence start + 5.
    EXPECT_EQ(r.value.upper_bound(), index + 7);
    CallResult s = cipher_.Call("EncryptString", {Var::I4(257), pass, Var::NullStr(), Var::Str8("abc")});
    EXPECT_EQ(s.value.lower_bound(), index);
    EXPECT_EQ(s.value.upper_bound(), index + 5);
  }
}

// At the lowest start index an empty result's upper bound wraps to the
// highest index; it still holds no byte, and its text is empty.
TEST_F(CipherObjectTest, EmptyResultsAtTheLowestStartIndexHoldNothing) {
  const Var pass = Var::Str8("pw");
  // The input is made while the start index is still 0, so that only the results of the two
  // decryptions below have the extreme bounds.
  CallResult padding = cipher_.Call("EncryptString", {Var::I4(52), pass, Var::NullStr(), Var::Str8("")});
  ASSERT_EQ(padding.hr, S_OK) << padding.description;
  ASSERT_EQ(padding.value.bytes().size(), 8u);
  ov::SetArrayStartIndex(std::numeric_limits<int32_t>::min());
  CallResult text = cipher_.Call("DecryptString", {Var::I4(52), pass, Var::NullStr(), padding.value});
  ASSERT_EQ(text.hr, S_OK) << text.description;
  EXPECT_EQ(text.value.vt(), VT_BSTR);
  EXPECT_EQ(text.value.str(), "");
  CallResult bytes = cipher_.Call("DecryptBLOB", {Var::I4(52), pass, Var::NullStr(), padding.value});
  ASSERT_EQ(bytes.hr, S_OK) << bytes.description;
  EXPECT_EQ(bytes.value.lower_bound(), std::numeric_limits<LONG>::min());
  EXPECT_TRUE(bytes.value.bytes().empty());
}

TEST_F(CipherObjectTest, InputsByReferenceAndWithAnyLowerBound) {
  const Var pass = Var::Str8("pw");
  const Bytes plain = Pattern(10);
  CallResult direct = EncryptBlob(35, pass, Var::NullStr(), Var::Bytes(plain));
  ASSERT_EQ(direct.hr, S_OK);
  // A separate copy gives the references below a VARIANT that stays in place for the rest of the
  // test.
  Var cipher_text = direct.value;
  CallResult by_ref = DecryptBlob(35, pass, Var::NullStr(), Var::RefTo(cipher_text.get()));
  ASSERT_EQ(by_ref.hr, S_OK);
  EXPECT_EQ(by_ref.value.bytes(), plain);
  // VT_BYREF | VT_ARRAY | VT_UI1: the array through a pointer.
  Var array_ref;
  array_ref.get()->vt = VT_BYREF | VT_ARRAY | VT_UI1;
  // The pointer is borrowed from cipher_text, which stays the owner of the array. The tag is reset
  // right after the call and before the assertion, because a failed ASSERT leaves the function at
  // once and would otherwise destroy array_ref with the borrowed pointer still tagged.
  array_ref.get()->pparray = &cipher_text.get()->parray;
  CallResult by_array_ref = DecryptBlob(35, pass, Var::NullStr(), array_ref);
  array_ref.get()->vt = VT_EMPTY;  // not ours to clear
  ASSERT_EQ(by_array_ref.hr, S_OK);
  EXPECT_EQ(by_array_ref.value.bytes(), plain);
  CallResult shifted = EncryptBlob(35, pass, Var::NullStr(), Var::Bytes(plain, 5));
  EXPECT_EQ(shifted.value.bytes(), direct.value.bytes());
}

TEST_F(CipherObjectTest, RowsWithoutCoreFailCleanly) {
  const Var pass = Var::Str8("pw");
  for (int algorithm : {64, 65, 66, 80, 88, 96, 104}) {
    // Rows whose core can be created are skipped, so the test adapts to what the build contains
    // and only checks how the remaining rows refuse.
    if (ov::NewOwnBlockCipherMode(ov::sGetCipher(algorithm)->own_cipher, ov::sGetCipher(algorithm)->own_mode)) continue;
    CallResult r = EncryptBlob(algorithm, pass, Var::NullStr(), Var::Bytes(Pattern(10)));
    EXPECT_EQ(r.scode, Code(0xC2040110)) << algorithm;
    EXPECT_NE(r.description.find("not available"), std::string::npos) << r.description;
    EXPECT_EQ(r.value.vt(), VT_EMPTY);
    r = cipher_.Call("EncryptString", {Var::I4(algorithm), pass, Var::NullStr(), Var::Str8("")});
    EXPECT_EQ(r.scode, Code(0xC2040110)) << algorithm;
    r = cipher_.Call("DecryptString", {Var::I4(algorithm), pass, Var::NullStr(), Var::Bytes(Pattern(16))});
    EXPECT_EQ(r.scode, Code(0xC2040110)) << algorithm;
  }
}

// Inputs that must be refused, never crash, and never leave a result.
TEST_F(CipherObjectTest, BadInputNeverCrashes) {
  std::vector<Var> arrays;
  // Each of these element types is tried in two forms: with a null array pointer, and with a real
  // array of three bytes under the wrong tag.
  const VARTYPE refused[] = {VT_BSTR, VT_VARIANT, VT_CY,   VT_DECIMAL, VT_DISPATCH, VT_UNKNOWN, VT_ERROR, VT_EMPTY, VT_NULL,
                             VT_RECORD, static_cast<VARTYPE>(VT_UI1 | VT_VECTOR)};
  for (VARTYPE vt : refused) {
    arrays.push_back(NullArray(static_cast<VARTYPE>(VT_ARRAY | vt)));
    SAFEARRAYBOUND bound{3, 0};
    Var v;
    v.get()->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    v.get()->parray = SafeArrayCreate(VT_UI1, 1, &bound);  // the tag lies about the elements
    arrays.push_back(std::move(v));
  }
  arrays.push_back(TwoDimensional());
  arrays.push_back(NullArray(VT_ARRAY | VT_I4));
  arrays.push_back(NullArray(VT_BYREF | VT_ARRAY | VT_UI1));  // null reference
  arrays.push_back(NullArray(VT_BYREF | VT_VARIANT));         // null reference
  {
    // The array holds 3 bytes, while three VT_R8 elements would take 24. Code that computed the
    // size from the tag would read past the end of the data.
    SAFEARRAYBOUND bound{3, 0};  // elements narrower than the tag says
    Var v;
    v.get()->vt = VT_ARRAY | VT_R8;
    v.get()->parray = SafeArrayCreate(VT_UI1, 1, &bound);
    arrays.push_back(std::move(v));
  }
  for (size_t n = 1; n <= 17; ++n) arrays.push_back(Var::Bytes(Pattern(n)));  // odd and partial lengths
  // EncryptString is not in the list because its data argument is a string, not an array.
  for (const char* method : {"EncryptBLOB", "DecryptBLOB", "DecryptString"}) {
    for (int algorithm : {0, 4, 19, 52, 56, 257, 64}) {
      for (const Var& pass : {Var::Str8("pw"), Var::NullStr()}) {
        for (Var& data : arrays) {
          CallResult r = cipher_.Call(method, {Var::I4(algorithm), pass, Var::NullStr(), data});
          // Success is allowed here, since the list also holds valid byte arrays and some pairs of
          // length and algorithm work. What must not happen is success for a value with any other
          // tag.
          if (r.hr == S_OK) {
            // Only real byte arrays may succeed.
            EXPECT_EQ(data.vt(), VT_ARRAY | VT_UI1);
            continue;
          }
          EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << method << " " << algorithm;
          EXPECT_LT(r.scode, 0);
          EXPECT_EQ(r.value.vt(), VT_EMPTY);
        }
      }
    }
  }
  // The runtime does not free arrays under a tag it does not clear.
  for (Var& data : arrays) {
    // The mistagged arrays were created with VT_UI1 elements, so this tag describes their real
    // content and lets them be released when the list is destroyed. By-reference entries own no
    // array and are left alone.
    if ((data.vt() & VT_ARRAY) && !(data.vt() & VT_BYREF) && data.get()->parray != nullptr)
      data.get()->vt = VT_ARRAY | VT_UI1;
  }
}

TEST_F(CipherObjectTest, MissingOutParametersAreRefused) {
  // The late-bound helper has no argument for the result pointer, so these calls go straight to
  // the interface. All other arguments are valid and a null salt is permitted, which leaves the
  // missing result pointer as the only reason for E_POINTER.
  Iov_c_Cipher* c = nullptr;
  ASSERT_EQ(cipher_.get()->QueryInterface(IID_Iov_c_Cipher, reinterpret_cast<void**>(&c)), S_OK);
  ov::Bstr pass(SysAllocString(u"pw"));
  Var data = Var::Bytes({1, 2, 3});
  EXPECT_EQ(c->EncryptBLOB(ORVANE_CIPHER_ALGORITHM_DES_CBC, pass.get(), nullptr, *data.get(), nullptr), E_POINTER);
  EXPECT_EQ(c->DecryptBLOB(ORVANE_CIPHER_ALGORITHM_DES_CBC, pass.get(), nullptr, *data.get(), nullptr), E_POINTER);
  EXPECT_EQ(c->EncryptString(ORVANE_CIPHER_ALGORITHM_DES_CBC, pass.get(), nullptr, pass.get(), nullptr), E_POINTER);
  EXPECT_EQ(c->DecryptString(ORVANE_CIPHER_ALGORITHM_DES_CBC, pass.get(), nullptr, *data.get(), nullptr), E_POINTER);
  c->Release();
}

TEST_F(CipherObjectTest, AnswersItsInterfaces) {
  for (const IID* iid : {&IID_Iov_c_Cipher, &IID_IDispatch, &IID_ISupportErrorInfo, &IID_IObjectSafety}) {
    IUnknown* p = nullptr;
    EXPECT_EQ(cipher_.get()->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    // Each successful QueryInterface adds a reference, which has to be given back here or the
    // object would never be destroyed.
    if (p) p->Release();
  }
  IUnknown* p = nullptr;
  EXPECT_EQ(cipher_.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&p)), E_NOINTERFACE);
  ISupportErrorInfo* sei = nullptr;
  ASSERT_EQ(cipher_.get()->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
  // Callers ask this before they read the error details of a failed call. Any other answer would
  // make them ignore the description and source that the tests above rely on.
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_Iov_c_Cipher), S_OK);
  sei->Release();
}

// The module's class objects make the same objects (needs the class table
// to list the two cipher classes).
TEST(CipherModule, CreatesBothCipherClasses) {
  Object cipher = ovtest::Module::Get().Create(CLSID_ov_c_Cipher);
  Object incremental = ovtest::Module::Get().Create(CLSID_ov_c_IncrementalCipher);
  ASSERT_TRUE(cipher);
  ASSERT_TRUE(incremental);
  CallResult enc = cipher.Call("EncryptString", {Var::I4(52), Var::Str8("pw"), Var::NullStr(), Var::Str8("Hi")});
  ASSERT_EQ(enc.hr, S_OK);
  // The cipher text made by one class is decrypted by the other, so both must derive the same key
  // and IV and use the same padding. The text is read only after the finishing call, because the
  // padding can be removed only once the end of the data is known.
  ASSERT_EQ(incremental.Call("StartDecrypt", {Var::I4(52), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  ASSERT_EQ(incremental.Call("DecryptString", {enc.value}).hr, S_OK);
  CallResult fin = incremental.Call("FinishDecryptString", {});
  ASSERT_EQ(fin.hr, S_OK);
  EXPECT_EQ(fin.value.str(), "Hi");
}

}  // namespace
