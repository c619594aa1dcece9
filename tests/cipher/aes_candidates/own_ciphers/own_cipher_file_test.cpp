// Encrypted files with the own ciphers: the library object from the module
// writes the length header and the reference encryption of the file and its
// digest block, and reads it back.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "OrvaneLib.h"
#include "own_cipher_reference.h"
#include "test_support.h"

using ovtest::CallResult;
using ovtest::Hex;
using ovtest::Object;
using ovtest::Var;
using own_test::Bytes;

namespace {

using ovtest::ReadFile;
using ovtest::WriteFile;

TEST(OwnCipherFiles, EncryptFileMatchesReferenceAndRoundTrips) {
  own_test::InitGcrypt();
  Object library = ovtest::Module::Get().Create(CLSID_ov_c_Library);
  ASSERT_TRUE(library);
  const std::u16string pass = u"file pass \u00e9";
  const std::string salt = "file-salt-0123456789";
  std::mt19937 rng(42);
  Bytes plain(10001);  // several 4096-byte pieces and a partial one
  for (auto& b : plain) b = static_cast<uint8_t>(rng());
  const std::string dir = ovtest::TempDir();
  const std::string in = dir + "/own-plain.bin";
  WriteFile(in, plain);
  for (int algorithm : {ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CBC_256, ORVANE_CIPHER_ALGORITHM_SERPENT_CFB_192,
                        ORVANE_CIPHER_ALGORITHM_TWOFISH_CFB}) {
    const own_test::Row& row = own_test::RowOf(algorithm);
    SCOPED_TRACE(row.name);
    const std::string enc = dir + "/own-" + std::to_string(algorithm) + ".enc";
    const std::string back = dir + "/own-" + std::to_string(algorithm) + ".back";
    const int sha1 = 1;
    CallResult r = library.Call("EncryptFile", {Var::I4(algorithm), Var::I4(sha1), Var::Str(pass), Var::Str8(salt),
                                                Var::Str8(in), Var::Str8(enc)});
    ASSERT_EQ(r.hr, S_OK) << r.description;

    // Header: the plain length, little-endian; then the encryption of the
    // plain bytes and the 37-byte digest block (SHA-1, zero-filled).
    Bytes body = plain;
    Bytes digest(37, 0);
    SHA1(plain.data(), plain.size(), digest.data());
    body.insert(body.end(), digest.begin(), digest.end());
    Bytes key, iv;
    own_test::DeriveKey(row, pass, salt, &key, &iv);
    Bytes expected = {0x11, 0x27, 0x00, 0x00};
    const Bytes cipher_text = own_test::ReferenceEncrypt(row, key, iv, body);
    expected.insert(expected.end(), cipher_text.begin(), cipher_text.end());
    EXPECT_EQ(Hex(ReadFile(enc)), Hex(expected));

    r = library.Call("DecryptFile", {Var::I4(algorithm), Var::I4(sha1), Var::Str(pass), Var::Str8(salt),
                                     Var::Str8(enc), Var::Str8(back)});
    ASSERT_EQ(r.hr, S_OK) << r.description;
    EXPECT_TRUE(ReadFile(back) == plain);
    std::filesystem::remove(enc);
    std::filesystem::remove(back);
  }
  std::filesystem::remove(in);
}

}  // namespace
