// The pass-phrase derivation against OpenSSL's EVP_BytesToKey and against
// the same chain computed by Python's hashlib; the catalogue's lengths.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "cipher/cipher_catalogue.h"
#include "cipher/key_derivation.h"
#include "cipher_test_util.h"

namespace {

using ov::CipherEntry;
using cipher_test::Bytes;
using cipher_test::Hex;

// Checks that a pass phrase and salt become the key and IV each catalogue row calls for, and that
// the catalogue has the lengths this rests on. Pass phrases are turned into UTF-16 bytes, low byte
// first, and run through the library; the result is cut to the row's lengths and compared as hex
// with an independent computation. OpenSSL serves as reference for rows that use 8 salt bytes, a
// Python SHA-1 chain for those that use 16. The last tests cover the raw key path and the clearing
// of the buffers.
Bytes Utf16Units(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xff));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// Salts enter as plain bytes, one per character, while pass phrases go through Utf16Units.
Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Derived {
  Bytes key, iv;
};

// A null salt is passed on as nullopt, meaning no salt. The buffers in m can be longer than the
// row needs, so only key_length and iv_length bytes are returned.
Derived Derive(const CipherEntry& e, const Bytes& pass, const Bytes* salt) {
  ov::CipherKeyMaterial m;
  std::optional<std::span<const uint8_t>> s;
  if (salt != nullptr) s = std::span<const uint8_t>(*salt);
  EXPECT_TRUE(ov::DerivePassPhraseKey(e, pass, s, &m));
  return {Bytes(m.key, m.key + e.key_length), Bytes(m.iv, m.iv + e.iv_length)};
}

// EVP_BytesToKey with SHA-1 and one iteration, for the lengths of a row
// (taken from a stand-in cipher with the same key and IV lengths where the
// row's own cipher is not OpenSSL's).
Derived BytesToKey(const EVP_CIPHER* lengths_of, const Bytes& pass, const Bytes* salt) {
  // EVP_BytesToKey reads exactly 8 salt bytes whatever the caller's buffer holds, so a salt given
  // here must have at least 8. Of the cipher it uses only the key and IV lengths.
  uint8_t key[EVP_MAX_KEY_LENGTH] = {}, iv[EVP_MAX_IV_LENGTH] = {};
  const int n = EVP_BytesToKey(lengths_of, EVP_sha1(), salt ? salt->data() : nullptr, pass.data(),
                               static_cast<int>(pass.size()), 1, key, iv);
  EXPECT_GT(n, 0);
  return {Bytes(key, key + EVP_CIPHER_get_key_length(lengths_of)),
          Bytes(iv, iv + EVP_CIPHER_get_iv_length(lengths_of))};
}

// The chain D1 = SHA1(P||S), Dk = SHA1(D(k-1)||P||S), computed by Python.
std::string PythonChain(const Bytes& pass, const Bytes& salt, size_t bytes) {
  // The script contains single quotes only, because it is placed between double quotes on the
  // command line. Its inputs travel as hex, so no byte of a pass phrase can upset the shell.
  const std::string script =
      "import hashlib,sys\n"
      "p=bytes.fromhex(sys.argv[1]);s=bytes.fromhex(sys.argv[2]);n=int(sys.argv[3])\n"
      "d=b'';out=b''\n"
      "while len(out)<n:\n"
      "    d=hashlib.sha1(d+p+s).digest();out+=d\n"
      "print(out[:n].hex())\n";
  int status = 0;
  // An empty value is written as '' to keep its place; otherwise the shell would drop it and the
  // later arguments would move up by one.
  std::string out = cipher_test::RunCommand(std::string(cipher_test::PythonPath()) + " -c \"" + script + "\" " +
                                           (pass.empty() ? "''" : Hex(pass)) + " " + (salt.empty() ? "''" : Hex(salt)) +
                                           " " + std::to_string(bytes),
                                       &status);
  EXPECT_EQ(status, 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(CipherCatalogue, RowsHaveTheCatalogueLengths) {
  struct Row {
    int algorithm;
    const char* name;
    int block, key, iv;
  };
  // The lengths do not follow from the mode alone: BLOWFISH_CFB has block size 1 but
  // RIJNDAEL_CFB_256 has 16, and of the ECB rows IDEA keeps an IV length of 8, TWOFISH 0 and
  // RIJNDAEL 16.
  const Row rows[] = {
      {0, "NONE", 1, 0, 0},           {1, "IDEA_ECB", 8, 16, 8},          {2, "IDEA_CFB", 1, 16, 8},
      {17, "BLOWFISH_CFB", 1, 16, 8}, {19, "BLOWFISH_CBC", 8, 16, 8},     {32, "CAST5_ECB", 8, 16, 8},
      {49, "DES_ECB", 8, 8, 8},       {53, "DES3_ECB", 8, 24, 8},         {58, "DESE_CFB", 1, 16, 8},
      {64, "TWOFISH_CBC", 16, 32, 16}, {65, "TWOFISH_ECB", 16, 32, 0},    {66, "TWOFISH_CFB", 1, 32, 16},
      {82, "RIJNDAEL_CFB_256", 16, 32, 16}, {87, "RIJNDAEL_ECB_128", 16, 16, 16},
      {101, "SERPENT_CFB_192", 16, 24, 16}, {104, "SERPENT_CFB_128", 16, 16, 16},
      {257, "RC4", 1, 16, 0},
  };
  for (const Row& r : rows) {
    const CipherEntry* e = ov::sGetCipher(r.algorithm);
    // Stops the test here, since e is dereferenced right after.
    ASSERT_NE(e, nullptr) << r.name;
    EXPECT_STREQ(e->name, r.name);
    EXPECT_EQ(e->block_size, r.block) << r.name;
    EXPECT_EQ(e->key_length, r.key) << r.name;
    EXPECT_EQ(e->iv_length, r.iv) << r.name;
  }
  // 25 + 21 + 1 = 47. The count catches a row added or lost that the sample above does not name.
  EXPECT_EQ(ov::CipherCatalogue().size(), 47u);  // 25 OpenSSL and IDEA rows, 21 own, RC4
}

// Takes numbers from the gaps between the rows as well as from below and above them; the lookup
// has to return null for each.
TEST(CipherCatalogue, NumbersOutsideTheTableHaveNoCipher) {
  for (int a : {-1, 5, 15, 20, 31, 36, 48, 61, 63, 67, 79, 89, 95, 105, 256, 258, 0x7fffffff}) {
    EXPECT_EQ(ov::sGetCipher(a), nullptr) << a;
  }
}

TEST(CipherCatalogue, OpenSslRowsAgreeWithOpenSslOnBlockAndKeySize) {
  for (const CipherEntry& e : ov::CipherCatalogue()) {
    // Rows of other backends have no OpenSSL cipher to compare with.
    if (e.backend != ov::CipherBackend::kOpenSsl) continue;
    SCOPED_TRACE(e.name);
    EXPECT_EQ(EVP_CIPHER_get_block_size(e.evp()), e.block_size);
    EXPECT_EQ(EVP_CIPHER_get_key_length(e.evp()), e.key_length);
    // ECB rows: OpenSSL says 0, the catalogue keeps 8 for the derivation.
    const int openssl_iv = EVP_CIPHER_get_iv_length(e.evp());
    EXPECT_TRUE(openssl_iv == e.iv_length || (openssl_iv == 0 && e.iv_length == 8)) << openssl_iv;
  }
}

TEST(KeyDerivation, IvEightRowsEqualEvpBytesToKey) {
  // The last two characters go beyond ASCII: U+4E2D enters as 2d 4e, so a derivation that dropped
  // the high byte would fail.
  const Bytes pass = Utf16Units(u"correct horse \u00e9\u4e2d");
  // The library gets the long salt and OpenSSL only its first 8 bytes; equal results show that the
  // rest is ignored.
  const Bytes long_salt = Ascii("NaClNaCl and more after eight");
  const Bytes salt8 = Bytes(long_salt.begin(), long_salt.begin() + 8);
  for (const CipherEntry& e : ov::CipherCatalogue()) {
    if (e.iv_length != 8) continue;
    SCOPED_TRACE(e.name);
    // OpenSSL gives its ECB ciphers no IV, and has no IDEA: their lengths
    // come from a CBC stand-in with the same key length (IV length 8).
    const EVP_CIPHER* lengths = e.evp ? e.evp() : nullptr;
    if (lengths == nullptr || EVP_CIPHER_get_iv_length(lengths) == 0) {
      lengths = e.key_length == 8 ? EVP_des_cbc() : e.key_length == 16 ? EVP_bf_cbc() : EVP_des_ede3_cbc();
    }
    ASSERT_EQ(EVP_CIPHER_get_key_length(lengths), e.key_length);
    ASSERT_EQ(EVP_CIPHER_get_iv_length(lengths), 8);
    const Derived with_salt = BytesToKey(lengths, pass, &salt8);
    Derived ours = Derive(e, pass, &long_salt);
    EXPECT_EQ(Hex(ours.key), Hex(with_salt.key));
    EXPECT_EQ(Hex(ours.iv), Hex(with_salt.iv));
    const Derived no_salt = BytesToKey(lengths, pass, nullptr);
    ours = Derive(e, pass, nullptr);
    EXPECT_EQ(Hex(ours.key), Hex(no_salt.key));
    EXPECT_EQ(Hex(ours.iv), Hex(no_salt.iv));
  }
}

// Even without an IV, a row takes 8 bytes of salt, here the first 8 of 12. The 32-byte key also
// needs a second SHA-1 output, as one gives only 20 bytes.
TEST(KeyDerivation, IvZeroRowsTakeEightSaltBytes) {
  const Bytes pass = Utf16Units(u"pw");
  const Bytes salt = Ascii("abcdefghIJKL");
  const Bytes salt8(salt.begin(), salt.begin() + 8);
  const CipherEntry* rc4 = ov::sGetCipher(257);
  EXPECT_EQ(Hex(Derive(*rc4, pass, &salt).key), Hex(BytesToKey(EVP_rc4(), pass, &salt8).key));
  const CipherEntry* twofish_ecb = ov::sGetCipher(65);  // key 32, IV 0, like AES-256-ECB
  EXPECT_EQ(Hex(Derive(*twofish_ecb, pass, &salt).key), Hex(BytesToKey(EVP_aes_256_ecb(), pass, &salt8).key));
}

TEST(KeyDerivation, IvSixteenRowsTakeSixteenSaltBytes) {
  const Bytes pass = Utf16Units(u"pass phrase");
  const Bytes salt = Ascii("0123456789ABCDEFtail");
  const Bytes salt8(salt.begin(), salt.begin() + 8);
  const Bytes salt16(salt.begin(), salt.begin() + 16);
  for (int algorithm : {64, 66, 80, 84, 88, 96, 101, 104}) {
    const CipherEntry* e = ov::sGetCipher(algorithm);
    ASSERT_NE(e, nullptr);
    SCOPED_TRACE(e->name);
    const Derived ours = Derive(*e, pass, &salt);
    // Key and IV are consecutive parts of one chain. Row 64 needs 32 + 16 = 48 bytes, hence three
    // SHA-1 outputs of 20.
    const std::string chain = PythonChain(pass, salt16, static_cast<size_t>(e->key_length + e->iv_length));
    EXPECT_EQ(Hex(ours.key) + Hex(ours.iv), chain);
    // EVP_BytesToKey would have taken only 8 of them.
    const std::string eight = PythonChain(pass, salt8, static_cast<size_t>(e->key_length + e->iv_length));
    EXPECT_NE(Hex(ours.key) + Hex(ours.iv), eight);
  }
}

// The salts differ from the ninth byte on. Row 52 has an 8-byte IV and never sees the difference;
// row 87 has a 16-byte IV and does.
TEST(KeyDerivation, SaltsAgreeingInFirstEightDifferOnlyForIvSixteen) {
  const Bytes pass = Utf16Units(u"x");
  const Bytes a = Ascii("SameSameAAAAAAAA"), b = Ascii("SameSameBBBBBBBB");
  const CipherEntry* des = ov::sGetCipher(52);
  const CipherEntry* rijndael = ov::sGetCipher(87);
  EXPECT_EQ(Derive(*des, pass, &a).key, Derive(*des, pass, &b).key);
  EXPECT_EQ(Derive(*des, pass, &a).iv, Derive(*des, pass, &b).iv);
  EXPECT_NE(Derive(*rijndael, pass, &a).key, Derive(*rijndael, pass, &b).key);
  EXPECT_NE(Derive(*rijndael, pass, &a).iv, Derive(*rijndael, pass, &b).iv);
}

// Each character contributes two bytes and no terminator is added, so "abc" enters as 6 bytes.
TEST(KeyDerivation, PassPhraseEntersAsUtf16CodeUnits) {
  const Bytes units = Utf16Units(u"abc");
  EXPECT_EQ(Hex(units), "610062006300");
  const CipherEntry* bf = ov::sGetCipher(19);
  EXPECT_EQ(Hex(Derive(*bf, units, nullptr).key), PythonChain(units, {}, 16));
}

// Both lengths are 0 in this row, and the derivation still has to report success, which Derive
// checks.
TEST(KeyDerivation, NullCipherTakesNothing) {
  const CipherEntry* none = ov::sGetCipher(0);
  const Derived d = Derive(*none, Utf16Units(u"p"), nullptr);
  EXPECT_TRUE(d.key.empty());
  EXPECT_TRUE(d.iv.empty());
}

// The key takes all 20 bytes of the first SHA-1 output and 4 of the second, and the IV the next 8.
// The 8 bytes left over must not spill into the buffers.
TEST(KeyDerivation, BuffersBeyondTheLengthsStayZero) {
  const CipherEntry* des3 = ov::sGetCipher(56);
  ov::CipherKeyMaterial m;
  const Bytes pass = Utf16Units(u"p");
  ASSERT_TRUE(ov::DerivePassPhraseKey(*des3, pass, std::nullopt, &m));
  for (size_t i = 24; i < sizeof m.key; ++i) EXPECT_EQ(m.key[i], 0) << i;
  for (size_t i = 8; i < sizeof m.iv; ++i) EXPECT_EQ(m.iv[i], 0) << i;
  // The chain runs across blocks: 24 + 8 bytes need two SHA-1 outputs.
  EXPECT_EQ(Hex(m.key, 24) + Hex(m.iv, 8), PythonChain(pass, {}, 32));
}

TEST(KeyDerivation, RawMaterialIsZeroPaddedAndCut) {
  ov::CipherKeyMaterial m;
  // Filling the key with a non-zero value first shows that the call clears old bytes behind a
  // short key.
  std::memset(m.key, 0xee, sizeof m.key);
  const Bytes key = {0x00, 0x11, 0x22, 0x33};
  ov::SetRawKeyMaterial(key, Bytes(20, 0x7f), &m);
  EXPECT_EQ(Hex(m.key, 16), "00112233000000000000000000000000");
  for (size_t i = 4; i < sizeof m.key; ++i) EXPECT_EQ(m.key[i], 0);
  std::string sixteen_7f;
  for (int i = 0; i < 16; ++i) sixteen_7f += "7f";
  EXPECT_EQ(Hex(m.iv, 16), sixteen_7f);
  // An overlong key is cut to the buffer, and an empty IV must overwrite the 0x7f bytes left by
  // the previous call with zeros.
  ov::SetRawKeyMaterial(Bytes(300, 1), {}, &m);
  for (uint8_t b : m.key) EXPECT_EQ(b, 1);
  for (uint8_t b : m.iv) EXPECT_EQ(b, 0);
}

// Both buffers start out non-zero, so the zeros found afterwards can come only from Wipe.
TEST(KeyDerivation, WipeClearsBoth) {
  ov::CipherKeyMaterial m;
  std::memset(m.key, 0xaa, sizeof m.key);
  std::memset(m.iv, 0xbb, sizeof m.iv);
  m.Wipe();
  for (uint8_t b : m.key) EXPECT_EQ(b, 0);
  for (uint8_t b : m.iv) EXPECT_EQ(b, 0);
}

}  // namespace
