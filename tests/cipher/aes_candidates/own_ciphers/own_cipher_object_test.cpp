// The Twofish, Rijndael and Serpent rows through ov_c_Cipher and
// ov_c_IncrementalCipher, called late-bound as a script host calls them,
// against OpenSSL's AES and libgcrypt's Twofish and Serpent.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "cipher/Cov_c_Cipher.h"
#include "cipher/Iov_c_IncrementalCipherImpl.h"
#include "cipher/aes_candidates/rijndael.h"
#include "in_process.h"
#include "own_cipher_reference.h"
#include "test_support.h"

using ovtest::CallResult;
using ovtest::Hex;
using ovtest::Object;
using ovtest::Var;
using own_test::Bytes;
using own_test::Family;
using own_test::Mode;
using own_test::Row;

namespace {

constexpr HRESULT kFinalFailed = static_cast<HRESULT>(0xC2040111);
const char* const kProcessBlobSource = "Cov_c_Cipher::sProcessBlob()";

const std::u16string kPass = u"p\u00e4ss \u20ac phrase";
const std::optional<std::string> kSalts[] = {std::nullopt, std::string("0123456789ABCDEF-and-more")};

Object NewCipher() { return ovtest::NewObject<ov::Cov_c_Cipher>(); }

Object NewIncremental() { return ovtest::NewObject<ov::Iov_c_IncrementalCipherImpl>(); }

Var SaltVar(const std::optional<std::string>& salt) { return salt ? Var::Str8(*salt) : Var::NullStr(); }

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

void Append(Bytes* out, const CallResult& r) {
  const Bytes b = r.value.bytes();
  out->insert(out->end(), b.begin(), b.end());
}

// Runs f once per Rijndael implementation this machine has (AES
// instructions, lookup tables), restoring the default afterwards.
template <class F>
void ForEachRijndaelPath(F f) {
  namespace rj = ov::aescand::rijndael;
  const bool saved = rj::UsingHardware();
  for (bool hw : {true, false}) {
    if (hw && !rj::HardwareAvailable()) continue;
    rj::SetUseHardware(hw);
    SCOPED_TRACE(hw ? "AES instructions" : "lookup tables");
    f();
  }
  rj::SetUseHardware(saved);
}

class OwnCipherObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { own_test::InitGcrypt(); }

  CallResult Encrypt(int algorithm, const std::optional<std::string>& salt, const Bytes& data) {
    return cipher_.Call("EncryptBLOB", {Var::I4(algorithm), Var::Str(kPass), SaltVar(salt), Var::Bytes(data)});
  }
  CallResult Decrypt(int algorithm, const std::optional<std::string>& salt, const Bytes& data) {
    return cipher_.Call("DecryptBLOB", {Var::I4(algorithm), Var::Str(kPass), SaltVar(salt), Var::Bytes(data)});
  }

  Object cipher_ = NewCipher();
};

TEST_F(OwnCipherObjectTest, EveryRowMatchesReferenceAndDecrypts) {
  std::mt19937 rng(64);
  ForEachRijndaelPath([&] {
    for (const Row& row : own_test::Rows()) {
      for (const auto& salt : kSalts) {
        SCOPED_TRACE(std::string(row.name) + " salt " + salt.value_or("(none)"));
        Bytes key, iv;
        own_test::DeriveKey(row, kPass, salt, &key, &iv);
        for (size_t len : {1, 15, 16, 17, 40, 100}) {
          const Bytes plain = RandomBytes(rng, len);
          CallResult enc = Encrypt(row.algorithm, salt, plain);
          ASSERT_EQ(enc.hr, S_OK) << enc.description;
          EXPECT_EQ(Hex(enc.value.bytes()), Hex(own_test::ReferenceEncrypt(row, key, iv, plain))) << len;
          CallResult dec = Decrypt(row.algorithm, salt, enc.value.bytes());
          ASSERT_EQ(dec.hr, S_OK) << dec.description;
          EXPECT_EQ(dec.value.bytes(), plain) << len;
        }
        // The string methods encrypt the text's UTF-16 code units.
        const std::u16string text = u"Gr\u00fc\u00dfe \U0001F600 aus dem Test";
        CallResult enc =
            cipher_.Call("EncryptString", {Var::I4(row.algorithm), Var::Str(kPass), SaltVar(salt), Var::Str(text)});
        ASSERT_EQ(enc.hr, S_OK) << enc.description;
        EXPECT_EQ(Hex(enc.value.bytes()), Hex(own_test::ReferenceEncrypt(row, key, iv, own_test::Utf16Le(text))));
        CallResult dec =
            cipher_.Call("DecryptString", {Var::I4(row.algorithm), Var::Str(kPass), SaltVar(salt), enc.value});
        ASSERT_EQ(dec.hr, S_OK) << dec.description;
        EXPECT_EQ(dec.value.str(), ovtest::Utf8(text));
      }
    }
  });
}

TEST_F(OwnCipherObjectTest, OutputLengthsFollowTheMode) {
  struct Case {
    int algorithm;
    size_t in, out;
  };
  std::vector<Case> cases = {{64, 16, 32}, {64, 15, 16}, {80, 16, 32}, {80, 15, 16}, {96, 16, 32},
                             {96, 15, 16}, {65, 16, 32}, {87, 1, 16},  {103, 31, 32}, {88, 5, 16}};
  for (size_t n : {1, 5, 16, 17, 40, 333}) cases.push_back({66, n, n});
  for (int cfb : {82, 85, 88, 98, 101, 104}) cases.push_back({cfb, 5, 16});
  for (const Case& c : cases) {
    CallResult r = Encrypt(c.algorithm, std::nullopt, Bytes(c.in, 0x5a));
    ASSERT_EQ(r.hr, S_OK) << c.algorithm;
    EXPECT_EQ(r.value.bytes().size(), c.out) << c.algorithm << " " << c.in;
  }
  // The empty text: one padding block, or nothing for the stream row.
  for (const Row& row : own_test::Rows()) {
    CallResult r = cipher_.Call("EncryptString", {Var::I4(row.algorithm), Var::Str(kPass), Var::NullStr(), Var::Str8("")});
    ASSERT_EQ(r.hr, S_OK) << row.name;
    EXPECT_EQ(r.value.bytes().size(), row.block == 1 ? 0u : 16u) << row.name;
  }
}

// 40 bytes as one call and as the pieces 7, 20 and 13 of an incremental
// object give one cipher text; the pieces come out block by block (all at
// once for the stream row), and decrypting in pieces restores the input.
TEST_F(OwnCipherObjectTest, PiecesFormOneStream) {
  std::mt19937 rng(40);
  const Bytes plain = RandomBytes(rng, 40);
  const std::vector<size_t> pieces = {7, 20, 13};
  ForEachRijndaelPath([&] {
    for (const Row& row : own_test::Rows()) {
      SCOPED_TRACE(row.name);
      const std::optional<std::string> salt = kSalts[1];
      CallResult whole = Encrypt(row.algorithm, salt, plain);
      ASSERT_EQ(whole.hr, S_OK) << whole.description;
      Bytes key, iv;
      own_test::DeriveKey(row, kPass, salt, &key, &iv);
      EXPECT_EQ(Hex(whole.value.bytes()), Hex(own_test::ReferenceEncrypt(row, key, iv, plain)));

      Object enc = NewIncremental();
      ASSERT_EQ(enc.Call("StartEncrypt", {Var::I4(row.algorithm), Var::Str(kPass), SaltVar(salt)}).hr, S_OK);
      Bytes out;
      std::vector<size_t> produced;
      size_t pos = 0;
      for (size_t p : pieces) {
        CallResult r = enc.Call("EncryptBLOB", {Var::Bytes(Bytes(plain.begin() + static_cast<long>(pos),
                                                                 plain.begin() + static_cast<long>(pos + p)))});
        ASSERT_EQ(r.hr, S_OK) << r.description;
        produced.push_back(r.value.bytes().size());
        Append(&out, r);
        pos += p;
      }
      CallResult fin = enc.Call("FinishEncrypt", {});
      ASSERT_EQ(fin.hr, S_OK) << fin.description;
      produced.push_back(fin.value.bytes().size());
      Append(&out, fin);
      EXPECT_EQ(Hex(out), Hex(whole.value.bytes()));
      const std::vector<size_t> expected_sizes =
          row.block == 1 ? std::vector<size_t>{7, 20, 13, 0} : std::vector<size_t>{0, 16, 16, 16};
      EXPECT_EQ(produced, expected_sizes);

      Object dec = NewIncremental();
      ASSERT_EQ(dec.Call("StartDecrypt", {Var::I4(row.algorithm), Var::Str(kPass), SaltVar(salt)}).hr, S_OK);
      Bytes back;
      pos = 0;
      for (size_t p : {size_t{7}, size_t{20}, out.size() - 27}) {
        CallResult r = dec.Call("DecryptBLOB", {Var::Bytes(Bytes(out.begin() + static_cast<long>(pos),
                                                                 out.begin() + static_cast<long>(pos + p)))});
        ASSERT_EQ(r.hr, S_OK) << r.description;
        Append(&back, r);
        pos += p;
      }
      CallResult end = dec.Call("FinishDecryptBLOB", {});
      ASSERT_EQ(end.hr, S_OK) << end.description;
      Append(&back, end);
      EXPECT_EQ(back, plain);
    }
  });
}

// Raw mode: the key and IV bytes go to the cipher as decoded, a short key
// completed with zeros.
TEST_F(OwnCipherObjectTest, RawKeysAndIvs) {
  std::mt19937 rng(7);
  for (const Row& row : own_test::Rows()) {
    for (size_t key_bytes : {static_cast<size_t>(row.key), size_t{5}}) {
      SCOPED_TRACE(std::string(row.name) + " key bytes " + std::to_string(key_bytes));
      Bytes key = RandomBytes(rng, key_bytes);
      const Bytes iv = RandomBytes(rng, 16);
      const Bytes plain = RandomBytes(rng, 29);
      Object o = NewIncremental();
      // TWOFISH_ECB has no IV; its IV text may be absent.
      const Var iv_var = row.iv == 0 ? Var::NullStr() : Var::Str8(Hex(iv));
      const Var key_var = Var::Str8(Hex(key));
      ASSERT_EQ(o.Call("StartEncryptRaw", {Var::I4(row.algorithm), key_var, iv_var}).hr, S_OK);
      Bytes out;
      Append(&out, o.Call("EncryptBLOB", {Var::Bytes(plain)}));
      Append(&out, o.Call("FinishEncrypt", {}));
      key.resize(static_cast<size_t>(row.key), 0);
      const Bytes row_iv = row.iv == 0 ? Bytes(16, 0) : iv;
      EXPECT_EQ(Hex(out), Hex(own_test::ReferenceEncrypt(row, key, row_iv, plain)));
      ASSERT_EQ(o.Call("StartDecryptRaw", {Var::I4(row.algorithm), key_var, iv_var}).hr, S_OK);
      Bytes back;
      Append(&back, o.Call("DecryptBLOB", {Var::Bytes(out)}));
      CallResult fin = o.Call("FinishDecryptBLOB", {});
      ASSERT_EQ(fin.hr, S_OK) << fin.description;
      Append(&back, fin);
      EXPECT_EQ(back, plain);
    }
  }
}

// The all-zero AES-128 key on the all-zero block gives the standard result
// (FIPS-197 / the AES known-answer tests), then the padding block.
TEST_F(OwnCipherObjectTest, RawZeroKeyRijndaelEcb128) {
  const std::string zeros(32, '0');
  ForEachRijndaelPath([&] {
    Object o = NewIncremental();
    ASSERT_EQ(o.Call("StartEncryptRaw", {Var::I4(ORVANE_CIPHER_ALGORITHM_RIJNDAEL_ECB_128), Var::Str8(zeros),
                                         Var::Str8(zeros)})
                  .hr,
              S_OK);
    Bytes out;
    Append(&out, o.Call("EncryptBLOB", {Var::Bytes(Bytes(16, 0))}));
    Append(&out, o.Call("FinishEncrypt", {}));
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(Hex(Bytes(out.begin(), out.begin() + 16)), "66E94BD4EF8A2C3B884CFA59CA342B2E");
    const auto padding_block =
        own_test::Aes(own_test::RowOf(87), Bytes(16, 0), {}, Bytes(16, 0x10), true, false);
    EXPECT_EQ(Hex(Bytes(out.begin() + 16, out.end())), Hex(*padding_block));
  });
}

// Published vectors through raw keys: Twofish's 256-bit all-zero key
// (from the cipher's authors' known-answer tests), and NESSIE's first
// Serpent-128 vector, whose key 80 00 .. 00 is the library's byte string
// 00 .. 00 80 (the reversal explained in own_cipher_reference.h).
TEST_F(OwnCipherObjectTest, PublishedVectorsThroughRawKeys) {
  struct Case {
    int algorithm;
    std::string key_hex;
    const char* first_block;
  };
  const Case cases[] = {
      {ORVANE_CIPHER_ALGORITHM_TWOFISH_ECB, std::string(64, '0'), "57FF739D4DC92C1BD7FC01700CC8216F"},
      {ORVANE_CIPHER_ALGORITHM_SERPENT_ECB_128, std::string(30, '0') + "80", "264E5481EFF42A4606ABDA06C0BFDA3D"},
  };
  for (const Case& c : cases) {
    Object o = NewIncremental();
    ASSERT_EQ(o.Call("StartEncryptRaw", {Var::I4(c.algorithm), Var::Str8(c.key_hex), Var::Str8(std::string(32, '0'))}).hr,
              S_OK);
    Bytes out;
    Append(&out, o.Call("EncryptBLOB", {Var::Bytes(Bytes(16, 0))}));
    Append(&out, o.Call("FinishEncrypt", {}));
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(Hex(Bytes(out.begin(), out.begin() + 16)), c.first_block) << c.algorithm;
  }
}

// Cipher text whose last block does not decrypt to PKCS#7 padding, or that
// is not a whole number of blocks, is refused without a result, by the
// one-shot and the incremental object.
TEST_F(OwnCipherObjectTest, WrongPaddingFails) {
  std::mt19937 rng(111);
  for (const Row& row : own_test::Rows()) {
    if (row.block == 1) continue;
    SCOPED_TRACE(row.name);
    Bytes key, iv;
    own_test::DeriveKey(row, kPass, std::nullopt, &key, &iv);
    std::vector<Bytes> bad;
    for (const Bytes& tail : {Bytes{0x00}, Bytes{0x11}, Bytes{0x03, 0x02}, Bytes{0x05, 0x05, 0x05, 0x04, 0x05}}) {
      Bytes plain = RandomBytes(rng, 32 - tail.size());
      plain.insert(plain.end(), tail.begin(), tail.end());
      bad.push_back(own_test::RawCrypt(row, key, iv, plain, true));
    }
    bad.push_back(RandomBytes(rng, 15));
    bad.push_back(own_test::Pad16(RandomBytes(rng, 20)));  // 32 bytes, and then one more
    bad.back().push_back(1);
    for (const Bytes& data : bad) {
      CallResult r = Decrypt(row.algorithm, std::nullopt, data);
      EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << data.size();
      EXPECT_EQ(r.scode, kFinalFailed);
      EXPECT_EQ(r.source, kProcessBlobSource);
      EXPECT_EQ(r.value.vt(), VT_EMPTY);

      Object o = NewIncremental();
      ASSERT_EQ(o.Call("StartDecrypt", {Var::I4(row.algorithm), Var::Str(kPass), Var::NullStr()}).hr, S_OK);
      ASSERT_EQ(o.Call("DecryptBLOB", {Var::Bytes(data)}).hr, S_OK);
      CallResult fin = o.Call("FinishDecryptBLOB", {});
      EXPECT_EQ(fin.scode, kFinalFailed);
      EXPECT_EQ(fin.value.vt(), VT_EMPTY);
    }
  }
  // Without padding any length decrypts (to other bytes).
  CallResult r = Decrypt(ORVANE_CIPHER_ALGORITHM_TWOFISH_CFB, std::nullopt, Bytes(15, 1));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.bytes().size(), 15u);
}

// A wrong pass phrase gives other bytes or a padding failure, never the
// plain text.
TEST_F(OwnCipherObjectTest, WrongPassPhraseDoesNotDecrypt) {
  const Bytes plain(40, 0x33);
  for (const Row& row : own_test::Rows()) {
    CallResult enc = Encrypt(row.algorithm, std::nullopt, plain);
    ASSERT_EQ(enc.hr, S_OK);
    CallResult dec =
        cipher_.Call("DecryptBLOB", {Var::I4(row.algorithm), Var::Str8("other"), Var::NullStr(), enc.value});
    if (dec.hr == S_OK) {
      EXPECT_NE(dec.value.bytes(), plain) << row.name;
    } else {
      EXPECT_EQ(dec.scode, kFinalFailed) << row.name;
    }
  }
}

// The module's own class object serves the rows too.
TEST(OwnCipherModule, OneShotObjectFromTheModule) {
  own_test::InitGcrypt();
  Object cipher = ovtest::Module::Get().Create(CLSID_ov_c_Cipher);
  ASSERT_TRUE(cipher);
  const Bytes plain(33, 0xa5);
  for (int algorithm : {64, 66, 81, 101}) {
    const Row& row = own_test::RowOf(algorithm);
    CallResult enc = cipher.Call("EncryptBLOB", {Var::I4(algorithm), Var::Str(kPass), Var::NullStr(), Var::Bytes(plain)});
    ASSERT_EQ(enc.hr, S_OK) << enc.description;
    Bytes key, iv;
    own_test::DeriveKey(row, kPass, std::nullopt, &key, &iv);
    EXPECT_EQ(Hex(enc.value.bytes()), Hex(own_test::ReferenceEncrypt(row, key, iv, plain))) << row.name;
  }
}

}  // namespace
