// Values at the edges of what clients can hand over, late-bound: byte arrays
// that declare elements without data, hexadecimal text with a zero
// character, byte arrays near the top of the index range, and failure
// descriptions that must speak of the failing call only.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "certificate/Cov_c_Certificate.h"
#include "cipher/Cov_c_Cipher.h"
#include "cipher/Iov_c_IncrementalCipherImpl.h"
#include "frame/byte_arrays.h"
#include "module/module.h"
#include "hash/Cov_c_Hash.h"
#include "in_process.h"
#include "library/Cov_c_Library.h"
#include "loaded_module.h"
#include "random/Cov_c_PRNGenerator.h"
#include "test_support.h"

using ovtest::CallResult;
using ovtest::Hex;
using ovtest::Object;
using ovtest::Var;

namespace {

constexpr HRESULT Code(uint32_t value) { return static_cast<HRESULT>(value); }

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ovtest::LoadedModule);

using ovtest::NewObject;

// Sets the array start index for a scope.
class StartIndexScope {
 public:
  explicit StartIndexScope(int32_t index) : saved_(ov::ArrayStartIndex()) { ov::SetArrayStartIndex(index); }
  ~StartIndexScope() { ov::SetArrayStartIndex(saved_); }

 private:
  int32_t saved_;
};

// A VT_UI1 vector that declares count elements but has no data block, as
// only a native caller can make one.
Var DataLessBytes(ULONG count) {
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(SafeArrayAllocDescriptor(1, &array), S_OK);
  array->cbElements = 1;
  array->rgsabound[0].cElements = count;
  array->rgsabound[0].lLbound = 0;
  array->pvData = nullptr;
  Var v;
  v.get()->vt = VT_ARRAY | VT_UI1;
  v.get()->parray = array;
  return v;
}

// Three-key triple DES in CBC mode, as OpenSSL computes it.
std::vector<uint8_t> ReferenceDes3Cbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                      const std::vector<uint8_t>& plain) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(plain.size() + 16);
  int n1 = 0, n2 = 0;
  EXPECT_TRUE(cipher && ctx && EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr) &&
              EVP_EncryptUpdate(ctx, out.data(), &n1, plain.data(), static_cast<int>(plain.size())) &&
              EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

constexpr long kDes3Cbc = 56;

TEST(ValuesAtTheEdges, ArraysDeclaringElementsWithoutDataAreRefused) {
  struct Case {
    const char* what;
    Object object;
    std::string method;
    std::vector<Var> leading;
    HRESULT code;
  };
  Case cases[] = {
      {"HashBLOB", NewObject<ov::Cov_c_Hash>(), "HashBLOB", {}, E_INVALIDARG},
      {"EncryptBLOB", NewObject<ov::Cov_c_Cipher>(), "EncryptBLOB", {}, Code(0xC2040107)},
      {"BLOBToHex", NewObject<ov::Cov_c_Library>(), "BLOBToHex", {}, Code(0xC2040002)},
      {"BLOBToBase64", NewObject<ov::Cov_c_Library>(), "BLOBToBase64", {}, Code(0xC2040002)},
      {"Seed", NewObject<ov::Cov_c_PRNGenerator>(), "Seed", {}, E_INVALIDARG},
  };
  cases[0].leading.push_back(Var::I4(1));
  cases[1].leading.push_back(Var::I4(kDes3Cbc));
  cases[1].leading.push_back(Var::Str8("pass"));
  cases[1].leading.push_back(Var::Str8("saltsalt"));
  for (Case& c : cases) {
    Var data = DataLessBytes(4);
    std::vector<Var*> args;
    for (Var& v : c.leading) args.push_back(&v);
    args.push_back(&data);
    CallResult r = c.object.Call(c.method, args);
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << c.what;
    EXPECT_EQ(r.status(), c.code) << c.what << ": " << std::hex << r.status();
  }
  // An empty array without data is empty input, as before.
  Var empty = DataLessBytes(0);
  Object hash = NewObject<ov::Cov_c_Hash>();
  Var sha1 = Var::I4(1);
  CallResult r = hash.Call("HashBLOB", std::vector<Var*>{&sha1, &empty});
  ASSERT_EQ(r.hr, S_OK) << r.description;
  EXPECT_EQ(r.value.str(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(ValuesAtTheEdges, HexadecimalTextEndsAtTheFirstZeroCharacter) {
  Object library = NewObject<ov::Cov_c_Library>();
  struct Case {
    std::u16string text;
    HRESULT code;
    const char* bytes;
  };
  const Case cases[] = {
      {std::u16string(u"ab\0cd", 5), S_OK, "AB"},
      {std::u16string(u"abcd\0\0", 6), S_OK, "ABCD"},
      {std::u16string(u"\0\0", 2), Code(0xC2050201), nullptr},  // nothing before it: empty
      {std::u16string(u"abc\0", 4), Code(0xC2050202), nullptr},  // odd before it
  };
  for (const Case& c : cases) {
    CallResult r = library.Call("HexToBLOB", {Var::Str(c.text)});
    EXPECT_EQ(r.status(), c.code) << ovtest::Utf8(c.text);
    if (c.bytes != nullptr) {
      EXPECT_EQ(Hex(r.value.bytes()), c.bytes);
    }
  }

  // A raw key and IV: the text after the zero is not key material; the
  // missing bytes are zeros.
  const std::vector<uint8_t> plain = ovtest::Pattern(8, 3);
  std::vector<uint8_t> key(24, 0), iv(8, 0);
  key[0] = 0x01, key[1] = 0x23;
  iv[0] = 0x45;
  Object cipher = NewObject<ov::Iov_c_IncrementalCipherImpl>();
  ASSERT_EQ(cipher
                .Call("StartEncryptRaw", {Var::I4(kDes3Cbc), Var::Str(std::u16string(u"0123\0ffff", 9)),
                                          Var::Str(std::u16string(u"45\0" u"000000000000000", 18))})
                .hr,
            S_OK);
  CallResult a = cipher.Call("EncryptBLOB", {Var::Bytes(plain)});
  CallResult b = cipher.Call("FinishEncrypt", {});
  ASSERT_EQ(a.hr, S_OK) << a.description;
  ASSERT_EQ(b.hr, S_OK) << b.description;
  std::vector<uint8_t> ours = a.value.bytes();
  const std::vector<uint8_t> tail = b.value.bytes();
  ours.insert(ours.end(), tail.begin(), tail.end());
  EXPECT_EQ(Hex(ours), Hex(ReferenceDes3Cbc(key, iv, plain)));
}

TEST(ValuesAtTheEdges, ByteArraysNearTheTopOfTheIndexRange) {
  const std::vector<uint8_t> plain = ovtest::Pattern(8, 5);
  Object cipher = NewObject<ov::Cov_c_Cipher>();
  Object library = NewObject<ov::Cov_c_Library>();
  const Var pass = Var::Str8("pass"), salt = Var::Str8("saltsalt");
  CallResult at_zero = cipher.Call("EncryptBLOB", {Var::I4(kDes3Cbc), pass, salt, Var::Bytes(plain)});
  ASSERT_EQ(at_zero.hr, S_OK);
  ASSERT_EQ(at_zero.value.bytes().size(), 16u);
  struct Case {
    int32_t start;
    bool fits;  // a 16-byte cipher text, a 3-byte Base64 result
  };
  for (const Case& c : {Case{INT32_MAX - 15, true}, Case{INT32_MAX - 14, false}}) {
    StartIndexScope start(c.start);
    CallResult r = cipher.Call("EncryptBLOB", {Var::I4(kDes3Cbc), pass, salt, Var::Bytes(plain)});
    if (c.fits) {
      ASSERT_EQ(r.hr, S_OK) << c.start << ": " << r.description;
      EXPECT_EQ(r.value.lower_bound(), c.start);
      EXPECT_EQ(r.value.upper_bound(), INT32_MAX);
      EXPECT_EQ(Hex(r.value.bytes()), Hex(at_zero.value.bytes()));
    } else {
      EXPECT_EQ(r.status(), Code(0xC2040109)) << c.start;
    }
  }
  for (const Case& c : {Case{INT32_MAX - 2, true}, Case{INT32_MAX - 1, false}}) {
    StartIndexScope start(c.start);
    CallResult r = library.Call("Base64ToBLOB", {Var::Str8("QUJD\n")});
    if (c.fits) {
      ASSERT_EQ(r.hr, S_OK) << c.start << ": " << r.description;
      EXPECT_EQ(r.value.lower_bound(), c.start);
      EXPECT_EQ(Hex(r.value.bytes()), "414243");
    } else {
      EXPECT_EQ(r.status(), Code(0xC2040001)) << c.start;
    }
  }
}

TEST(ValuesAtTheEdges, ADescriptionSpeaksOfItsOwnCallOnly) {
  Object cipher = NewObject<ov::Cov_c_Cipher>();
  // Something the host did long before left the thread's last error set.
  errno = ENOENT;
  CallResult r = cipher.Call("EncryptBLOB", {Var::I4(9999), Var::Str8("p"), Var::Str8("s"), Var::Bytes({1})});
  EXPECT_EQ(r.status(), Code(0xC2050101));
  EXPECT_EQ(r.description.find("System error:"), std::string::npos) << r.description;
  // A failure of the call's own system work still tells its reason.
  errno = 0;
  Object certificate = NewObject<ov::Cov_c_Certificate>();
  r = certificate.Call("ImportFromFile", {Var::I4(1), Var::Str8(""), Var::Str8(ovtest::TempPath("missing/none"))});
  EXPECT_EQ(r.status(), Code(0xC2050205));
  EXPECT_NE(r.description.find("System error: No such file or directory"), std::string::npos) << r.description;
}

}  // namespace
