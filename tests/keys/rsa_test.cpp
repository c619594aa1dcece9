// ov_c_RSAKey: signatures checked against an independent raw RSA
// computation of the DigestInfo, the raw PKCS#1 v1.5 operations against
// Python's cryptography, and the check orders.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <map>
#include <string>
#include <vector>

#include "key_test_util.h"
#include "keys/Cov_c_RSAKey.h"

namespace keytest {
namespace {

constexpr const char* kSign = "Cov_c_RSAKey::Sign()";
constexpr const char* kVerify = "Cov_c_RSAKey::Verify()";
// The four raw operations, public and private, all report their failures under this one name.
constexpr const char* kEncrypt = "Cov_c_RSAKey::encrypt()";
constexpr const char* kGenerate = "Cov_c_RSAKey::GenerateKey()";

// HRESULT is signed, so codes such as 0xC2050348 need this cast before they can be compared with a
// returned hr.
HRESULT Code(uint32_t value) { return static_cast<HRESULT>(value); }

// The DER content octets of the signature-algorithm identifiers.
const std::map<int, std::string> kOids = {
    {7, "2A864886F70D010102"},
    {8, "2A864886F70D010104"},
    {42, "2B0E03020F"},
    {64, "2B0E03021A"},  // sha1 itself: OpenSSL knows its identifier too
};

// Makes repeatable hex input in which byte i is seed * 37 + i * 11, cut to 8 bits. Three bytes
// with seed 1 give 25303B. The result has two characters per byte, which matters wherever a limit
// is given in characters.
std::string Digest(size_t bytes, int seed = 1) {
  std::vector<uint8_t> digest(bytes);
  for (size_t i = 0; i < bytes; ++i) digest[i] = static_cast<uint8_t>(seed * 37 + i * 11);
  return ovtest::Hex(digest);
}

// A DER SEQUENCE of INTEGERs, for keys no generator would make.
std::string DerIntegers(const std::vector<const BIGNUM*>& values) {
  std::vector<uint8_t> body;
  for (const BIGNUM* value : values) {
    // The conversion keeps the sign, so negative components can be encoded too. With der null, i2d
    // allocates the buffer itself, and it has to be released with OPENSSL_free.
    ASN1_INTEGER* integer = BN_to_ASN1_INTEGER(value, nullptr);
    unsigned char* der = nullptr;
    int n = i2d_ASN1_INTEGER(integer, &der);
    body.insert(body.end(), der, der + n);
    OPENSSL_free(der);
    ASN1_INTEGER_free(integer);
  }
  std::vector<uint8_t> out = {0x30};
  size_t length = body.size();
  // Lengths below 128 take one byte. Longer ones take a count byte with the top bit set, then the
  // length with its high byte first: 300 becomes 82 01 2C.
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    std::vector<uint8_t> bytes;
    for (size_t rest = length; rest != 0; rest >>= 8) bytes.insert(bytes.begin(), static_cast<uint8_t>(rest));
    out.push_back(static_cast<uint8_t>(0x80 | bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), body.begin(), body.end());
  return ovtest::Hex(out);
}

// Each test starts with key_ holding the suite's private key and public_only_ holding just the
// public half of the same pair. Signatures and blocks made with one can therefore be checked with
// the other. The suite's key is shared as exported text, so a test that changes its own key
// objects does not affect the next.
class RsaTest : public ::testing::Test {
 protected:
  // One 1024-bit key for the whole suite, kept as its private-key DER.
  static void SetUpTestSuite() {
    Object generator = NewRsa();
    ASSERT_EQ(generator.Call("GenerateKey", {Var::I4(65537), Var::I4(1024)}).hr, S_OK);
    private_der_ = new std::string(
        Ok(generator.Call("ExportPrivateKey", {Var::I4(1), Var::I4(0), Var::Str8("")}), "export private"));
    public_der_ = new std::string(
        Ok(generator.Call("ExportPublicKey", {Var::I4(1), Var::I4(0), Var::Str8("")}), "export public"));
    // The modulus and exponents are read from the exported DER by the Python reference, not by the
    // class under test.
    numbers_ = new std::map<std::string, std::string>(PythonNumbers("rsa", "der", "private", *private_der_));
  }
  static void TearDownTestSuite() {
    delete private_der_;
    delete public_der_;
    delete numbers_;
  }

  void SetUp() override {
    ASSERT_EQ(key_.Call("ImportPrivateKey", {Var::I4(1), Var::Str8(""), Var::Str8(*private_der_)}).hr, S_OK);
    ASSERT_EQ(public_only_.Call("ImportPublicKey", {Var::I4(1), Var::Str8(""), Var::Str8(*public_der_)}).hr, S_OK);
  }

  std::string SignOk(int algo, const std::string& digest) {
    return Ok(key_.Call("Sign", {Var::I4(algo), Var::Str8(digest)}), "Sign");
  }
  // Separates the outcome of the call from its answer: a signature that does not match is still
  // S_OK, with the value 0.
  int VerifyValue(const Object& key, int algo, const std::string& digest, const std::string& signature) {
    CallResult r = key.Call("Verify", {Var::I4(algo), Var::Str8(digest), Var::Str8(signature)});
    EXPECT_EQ(r.hr, S_OK) << r.description;
    return BoolValue(r);
  }
  std::string N() const { return numbers_->at("n"); }
  std::string E() const { return numbers_->at("e"); }
  std::string D() const { return numbers_->at("d"); }

  static std::string* private_der_;
  static std::string* public_der_;
  static std::map<std::string, std::string>* numbers_;
  Object key_ = NewRsa();
  Object public_only_ = NewRsa();
};

std::string* RsaTest::private_der_ = nullptr;
std::string* RsaTest::public_der_ = nullptr;
std::map<std::string, std::string>* RsaTest::numbers_ = nullptr;

TEST_F(RsaTest, SignaturesMatchAnIndependentRawRsaCheckOfTheDigestInfo) {
  struct Case {
    int algo;
    size_t digest_bytes;
  };
  // The sizes need not be those of the real hash. The last case is the largest that fits: 2 + 11 +
  // 2 bytes of DER around a 102-byte digest make 117, which is 128 - 11.
  const Case cases[] = {{42, 20}, {8, 16}, {7, 16}, {42, 1}, {8, 36}, {64, 20}, {42, 102}};
  for (const Case& c : cases) {
    std::string where = "algo " + std::to_string(c.algo) + ", " + std::to_string(c.digest_bytes) + " bytes";
    std::string digest = Digest(c.digest_bytes, c.algo);
    std::string signature = SignOk(c.algo, digest);
    // 256 characters are 128 bytes, the length of a 1024-bit modulus.
    EXPECT_EQ(signature.size(), 256u) << where;
    EXPECT_EQ(Python({"rsa_raw_verify", N(), E(), kOids.at(c.algo), digest, signature}), "1") << where;
    // PKCS#1 v1.5 type 1 is deterministic: the same bytes every time.
    EXPECT_EQ(SignOk(c.algo, digest), signature) << where;
    // Verify takes at most 42 digest characters, so longer digests are cut to 21 bytes and signed
    // again for this check. substr leaves shorter ones whole.
    EXPECT_EQ(VerifyValue(key_, c.algo, digest.substr(0, 42), SignOk(c.algo, digest.substr(0, 42))), 1) << where;
  }
}

TEST_F(RsaTest, VerifyAcceptsIndependentSignaturesAndRejectsEveryMismatch) {
  const std::string digest = Digest(20);
  for (int algo : {7, 8, 42}) {
    // The signature comes from n and d alone, so a mistake shared by Sign and Verify could not
    // hide here.
    std::string signature = Python({"rsa_raw_sign", N(), D(), kOids.at(algo), digest});
    EXPECT_EQ(VerifyValue(key_, algo, digest, signature), 1) << algo;
    EXPECT_EQ(VerifyValue(public_only_, algo, digest, signature), 1) << algo;
  }
  std::string signature = SignOk(42, digest);
  std::string flipped = signature;
  // Picks a digit that surely differs from the old one, so the signature stays valid hex of the
  // right length but has another value.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"other identifier", {"8", digest, signature}},
      {"other digest", {"42", Digest(20, 2), signature}},
      {"shorter digest", {"42", digest.substr(0, 38), signature}},
      {"changed signature", {"42", digest, flipped}},
      {"signature 00", {"42", digest, "00"}},
      {"signature too long", {"42", digest, signature + "00"}},
      {"signature too short", {"42", digest, signature.substr(2)}},
      {"unknown identifier", {"0", digest, signature}},
  };
  // Each row holds algorithm, digest and signature. Wrong lengths and an unknown identifier must
  // also come back as S_OK with 0, not as an error code.
  for (const auto& [name, args] : cases) EXPECT_EQ(VerifyValue(key_, std::stoi(args[0]), args[1], args[2]), 0) << name;
  // A failed verification leaves nothing behind for the next error report.
  CallResult failure = key_.Call("Sign", {Var::I4(42), Var::Str8("")});
  // The empty digest is refused as an argument, so an OpenSSL reason in this text could only be a
  // leftover from the verifications above.
  EXPECT_EQ(failure.description.find("OpenSSL"), std::string::npos) << failure.description;
}

TEST_F(RsaTest, SignRefusesDigestInfosTheKeyCannotHoldAndUnknownIdentifiers) {
  // 1024 bits: 128 - 11 bytes of DigestInfo, i.e. a 102-byte digest with the
  // five-byte identifier of algo 42.
  EXPECT_EQ(SignOk(42, Digest(102)).size(), 256u);
  // A 103-byte digest makes a DigestInfo of 118 bytes, one more than fits. All four rows must give
  // the same code, with OpenSSL's own reason in the description.
  for (auto [algo, bytes] : {std::pair{42, 103}, std::pair{0, 20}, std::pair{99999, 20}, std::pair{114, 36}}) {
    CallResult r = key_.Call("Sign", {Var::I4(algo), Var::Str8(Digest(bytes))});
    ExpectFailure(r, Code(0xC2050348), kSign, "algo " + std::to_string(algo));
    EXPECT_NE(r.description.find("OpenSSL: "), std::string::npos) << r.description;
  }
  // Signing has no digest limit of its own; verifying does.
  std::string digest44 = Digest(22);
  // 22 bytes are 44 characters: Sign accepts them, while Verify refuses the same digest before
  // looking at whether the signature matches.
  std::string signature = SignOk(42, digest44);
  ExpectFailure(key_.Call("Verify", {Var::I4(42), Var::Str8(digest44), Var::Str8(signature)}), Code(0xC2050347),
                kVerify, "44 characters");
}

TEST_F(RsaTest, CheckOrderOfSignVerifyAndEncrypt) {
  // This object never gets a key, so the code it returns shows whether a method looks at its
  // arguments or at its key first.
  Object fresh = NewRsa();
  const std::string digest = Digest(20);
  // Well-formed hex of the right length for the key, so that only the digest is at fault in the
  // cases that use it.
  const std::string sig = std::string(256, 'A');
  // Several rows are wrong in more than one way, and the expected code tells which check runs
  // first. With digest and signature both empty, Verify must return the signature's code
  // 0xC2050349, not the digest's 0xC2050345. Reordering checks in the class changes these results.
  std::vector<ovtest::FailureCase> cases = {
      // Sign: arguments before the key.
      {"sign null digest", &fresh, "Sign", {Var::I4(42), Var::NullStr()}, 0x80070057, kSign},
      {"sign empty digest", &fresh, "Sign", {Var::I4(42), Var::Str8("")}, 0xC2050345, kSign},
      {"sign odd digest", &fresh, "Sign", {Var::I4(42), Var::Str8("ABC")}, 0xC2050346, kSign},
      {"sign no key", &fresh, "Sign", {Var::I4(42), Var::Str8(digest)}, 0xC2050355, kSign},
      {"sign public only", &public_only_, "Sign", {Var::I4(42), Var::Str8(digest)}, 0xC2050355, kSign},
      // Verify: the key before the arguments.
      {"verify no key, null args",
       &fresh,
       "Verify",
       {Var::I4(42), Var::NullStr(), Var::NullStr()},
       0xC2050354,
       kVerify},
      {"verify null signature", &key_, "Verify", {Var::I4(42), Var::Str8(digest), Var::NullStr()}, 0x80070057, kVerify},
      {"verify null digest", &key_, "Verify", {Var::I4(42), Var::NullStr(), Var::Str8(sig)}, 0x80070057, kVerify},
      {"verify empty signature first",
       &key_,
       "Verify",
       {Var::I4(42), Var::Str8(""), Var::Str8("")},
       0xC2050349,
       kVerify},
      {"verify odd signature", &key_, "Verify", {Var::I4(42), Var::Str8(""), Var::Str8("ABC")}, 0xC2050346, kVerify},
      {"verify empty digest", &key_, "Verify", {Var::I4(42), Var::Str8(""), Var::Str8(sig)}, 0xC2050345, kVerify},
      {"verify odd digest", &key_, "Verify", {Var::I4(42), Var::Str8("ABC"), Var::Str8(sig)}, 0xC2050346, kVerify},
      {"verify long digest",
       &key_,
       "Verify",
       {Var::I4(42), Var::Str8(Digest(22)), Var::Str8(sig)},
       0xC2050347,
       kVerify},
      // encrypt: arguments, then the key.
      {"null input", &fresh, "PrivateEncrypt", {Var::NullStr()}, 0x80070057, kEncrypt},
      {"empty input", &fresh, "PublicEncrypt", {Var::Str8("")}, 0x80070057, kEncrypt},
      {"odd input", &fresh, "PrivateDecrypt", {Var::Str8("ABC")}, 0xC2050346, kEncrypt},
      {"private op, no key", &fresh, "PrivateDecrypt", {Var::Str8("AB")}, 0xC2050355, kEncrypt},
      {"public op, no key", &fresh, "PublicDecrypt", {Var::Str8("AB")}, 0xC2050354, kEncrypt},
      {"private op, public key", &public_only_, "PrivateEncrypt", {Var::Str8("AB")}, 0xC2050355, kEncrypt},
      {"maxEncryptSize, public key",
       &public_only_,
       "maxEncryptSize",
       {},
       0xC2050341,
       "Cov_c_RSAKey::get_maxEncryptSize()"},
  };
  ovtest::ExpectFailures(cases);
  // 21 bytes are exactly at the limit, so the call reaches the real comparison and answers 0
  // instead of failing.
  EXPECT_EQ(VerifyValue(key_, 42, Digest(21), sig), 0);  // 42 characters proceed
}

TEST_F(RsaTest, NullOutParametersAreRefusedThroughTheInterface) {
  // The methods are called directly on the interface here, which lets the test pass a null out
  // pointer itself.
  Iov_c_RSAKey* key = nullptr;
  ASSERT_EQ(key_.get()->QueryInterface(IID_Iov_c_RSAKey, reinterpret_cast<void**>(&key)), S_OK);
  // 40 hex digits, or 20 bytes, make a well-formed digest. This leaves the null out pointer as the
  // reason for refusal in the Sign call.
  BSTR digest = SysAllocString(u"00112233445566778899AABBCCDDEEFF00112233");
  EXPECT_EQ(key->Sign(ORVANE_RSA_SIGN_ALGORITHM_SHA1, digest, nullptr), E_INVALIDARG);
  EXPECT_EQ(key->Verify(ORVANE_RSA_SIGN_ALGORITHM_SHA1, digest, digest, nullptr), E_INVALIDARG);
  EXPECT_EQ(key->get_maxEncryptSize(nullptr), E_INVALIDARG);
  EXPECT_EQ(key->PublicEncrypt(digest, nullptr), E_INVALIDARG);
  // Only failure is required here; the test does not fix which code is returned.
  EXPECT_NE(key->ExportPrivateKey(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE, nullptr, nullptr), S_OK);
  SysFreeString(digest);
  key->Release();
}

TEST_F(RsaTest, RawOperations) {
  // 128 bytes of modulus less 11 bytes of PKCS#1 v1.5 padding leave 117.
  EXPECT_EQ(key_.Get("maxEncryptSize").value.get()->lVal, 117);
  const std::string max = Digest(117);
  std::string encrypted = Ok(key_.Call("PublicEncrypt", {Var::Str8(max)}), "117 bytes");
  EXPECT_EQ(encrypted.size(), 256u);
  // One byte over the limit fails in both directions, each with the code of its own operation.
  ExpectFailure(key_.Call("PublicEncrypt", {Var::Str8(Digest(118))}), Code(0xC2050352), kEncrypt, "118 bytes");
  ExpectFailure(key_.Call("PrivateEncrypt", {Var::Str8(Digest(118))}), Code(0xC2050350), kEncrypt, "118 private");

  // Public encryption is randomised and opens with an independent PKCS#1 v1.5
  // decryption; private encryption is the deterministic type-1 block.
  const std::string plain = "00FF10203040";
  std::string c1 = Ok(public_only_.Call("PublicEncrypt", {Var::Str8(plain)}), "encrypt 1");
  std::string c2 = Ok(public_only_.Call("PublicEncrypt", {Var::Str8(plain)}), "encrypt 2");
  // The random padding makes two encryptions of the same text differ; equal results would mean
  // that it is missing.
  EXPECT_NE(c1, c2);
  Object exporter = NewRsa();
  std::string pem = Ok(key_.Call("ExportPrivateKey", {Var::I4(0), Var::I4(0), Var::Str8("")}), "pem");
  std::string pem_path = WriteTemp("raw.pem", pem);
  // The plain text starts with a 00 byte, so this and the following comparisons also show that
  // leading zeros survive.
  EXPECT_EQ(Python({"rsa_decrypt", pem_path, c1}), plain);
  EXPECT_EQ(Ok(key_.Call("PrivateDecrypt", {Var::Str8(c2)}), "decrypt"), plain);
  std::string p1 = Ok(key_.Call("PrivateEncrypt", {Var::Str8(plain)}), "private 1");
  EXPECT_EQ(Ok(key_.Call("PrivateEncrypt", {Var::Str8(plain)}), "private 2"), p1);
  // The reference builds the block from n and d, which pins the exact bytes and not just the round
  // trip.
  EXPECT_EQ(Python({"rsa_private_block", N(), D(), plain}), p1);
  EXPECT_EQ(Ok(public_only_.Call("PublicDecrypt", {Var::Str8(p1)}), "public decrypt"), plain);
  // Lower-case input decodes the same.
  std::string lower = p1;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Ok(public_only_.Call("PublicDecrypt", {Var::Str8(lower)}), "lower case"), plain);

  // Blocks that are not valid for the operation.
  const std::pair<const char*, std::string> bad[] = {{"garbage", std::string(256, '7')},
                                                     {"short", "0102"},
                                                     {"too long", c1 + "00"},
                                                     {"junk digits", "ZZ" + c1.substr(2)}};
  // All four inputs have an even number of characters, so they pass the odd-length check and must
  // fail with the decrypting method's own code. That includes the one with characters that are not
  // hex digits.
  for (const auto& [name, input] : bad) {
    ExpectFailure(key_.Call("PrivateDecrypt", {Var::Str8(input)}), Code(0xC2050351), kEncrypt, name);
    ExpectFailure(key_.Call("PublicDecrypt", {Var::Str8(input)}), Code(0xC2050353), kEncrypt, name);
  }
}

TEST_F(RsaTest, GenerationAdaptsTheExponentAndKeepsTheOldKeyOnFailure) {
  Object rsa = NewRsa();
  // 512 bits is enough here, since the test only looks at the numbers of the key and at its
  // replacement.
  ASSERT_EQ(rsa.Call("GenerateKey", {Var::I4(65537), Var::I4(512)}).hr, S_OK);
  std::string before = Ok(rsa.Call("ExportPrivateKey", {Var::I4(1), Var::I4(0), Var::Str8("")}), "export");
  std::map<std::string, std::string> numbers = PythonNumbers("rsa", "der", "private", before);
  // 65537 is written in whole bytes, hence the leading zero. The modulus of 64 bytes takes 128
  // characters.
  EXPECT_EQ(numbers["e"], "010001");
  EXPECT_EQ(numbers["n"].size(), 128u);
  // Refused by OpenSSL (too small, exponent out of range), or by the object
  // (beyond what the 2048-byte buffers serve).
  const std::pair<LONG, LONG> refused[] = {{65537, 100}, {65537, -5},     {65537, 0}, {2, 512},
                                           {1, 512},     {0, 512},        {4, 512},   {65537, 0x7FFFFFFF},
                                           {3, 16385},   {65537, 1 << 20}};
  // The caller sees one code whether OpenSSL or the object refuses. 16385 bits is the first size
  // past the buffers, as 2048 * 8 is 16384.
  for (auto [exponent, bits] : refused) {
    CallResult r = rsa.Call("GenerateKey", {Var::I4(exponent), Var::I4(bits)});
    ExpectFailure(r, Code(0xC2050342), kGenerate, std::to_string(exponent) + "/" + std::to_string(bits));
  }
  // Comparing the whole private export shows that none of the failed calls replaced or altered any
  // part of the earlier key.
  EXPECT_EQ(Ok(rsa.Call("ExportPrivateKey", {Var::I4(1), Var::I4(0), Var::Str8("")}), "unchanged"), before);
  // The exponent is taken as the unsigned 32-bit value it holds.
  ASSERT_EQ(rsa.Call("GenerateKey", {Var::I4(-1), Var::I4(512)}).hr, S_OK);
  // -1 holds the bits FFFFFFFF, an odd number, so it works as an exponent. The public export is
  // enough to read it back.
  std::string der = Ok(rsa.Call("ExportPublicKey", {Var::I4(1), Var::I4(0), Var::Str8("")}), "public");
  EXPECT_EQ(PythonNumbers("rsa", "der", "public", der)["e"], "FFFFFFFF");
}

TEST_F(RsaTest, KeysBeyondTheResultBuffersAreRefusedNotOverrun) {
  // A private key structure whose modulus has 16392 bits: every component is
  // present, so only the size check stands between it and the buffers.
  BIGNUM* n = BN_new();
  // Bits are counted from 0, so setting bit 16391 gives a number of 16392 bits, or 2049 bytes: one
  // more than the buffers hold. Adding 1 makes it odd, as a modulus should be.
  BN_set_bit(n, 16391);
  BN_add_word(n, 1);
  BIGNUM* small = BN_new();
  BN_set_word(small, 3);
  BIGNUM* zero = BN_new();  // version 0
  // The order is that of a PKCS#1 private key: version, modulus, then seven more components. The
  // value 3 merely fills those places; the numbers do not form a working key.
  std::string der = DerIntegers({zero, n, small, small, small, small, small, small, small});
  Object big = NewRsa();
  // The import has to succeed, because the size is expected to be refused when the key is used.
  ASSERT_EQ(big.Call("ImportPrivateKey", {Var::I4(1), Var::Str8(""), Var::Str8(der)}).hr, S_OK);
  // The reported size follows the modulus, giving 2038, even though no operation will run with
  // this key.
  EXPECT_EQ(big.Get("maxEncryptSize").value.get()->lVal, 2049 - 11);
  ExpectFailure(big.Call("Sign", {Var::I4(42), Var::Str8(Digest(20))}), Code(0xC2050348), kSign, "sign");
  const std::pair<const char*, uint32_t> operations[] = {{"PrivateEncrypt", 0xC2050350},
                                                         {"PrivateDecrypt", 0xC2050351},
                                                         {"PublicEncrypt", 0xC2050352},
                                                         {"PublicDecrypt", 0xC2050353}};
  for (const auto& [method, code] : operations) {
    CallResult r = big.Call(method, {Var::Str8(Digest(20))});
    ExpectFailure(r, static_cast<HRESULT>(code), kEncrypt, method);
    // 20 bytes is far below the 2038 allowed, so the text must blame the modulus and not the
    // input.
    EXPECT_NE(r.description.find("modulus too large"), std::string::npos) << r.description;
  }
  // The signature is as long as the modulus, so its length is not what gives it away. Unlike the
  // other operations, Verify answers S_OK with 0 here.
  CallResult verify = big.Call("Verify", {Var::I4(42), Var::Str8(Digest(20)), Var::Str8(Digest(2049))});
  EXPECT_EQ(verify.hr, S_OK);
  EXPECT_EQ(BoolValue(verify), 0);
  // DerIntegers copied the values into text, so the numbers still belong to the test.
  BN_free(n);
  BN_free(small);
  BN_free(zero);
}

TEST_F(RsaTest, NegativeAndDegenerateComponentsFailCleanly) {
  BIGNUM* zero = BN_new();
  BIGNUM* negative = BN_new();
  BN_set_word(negative, 0x10001);
  // The sign is set after the value, giving -65537.
  BN_set_negative(negative, 1);
  const BIGNUM* n = nullptr;
  BIGNUM* n_value = nullptr;
  // BN_hex2bn allocates the number because n_value is null. n is only a const view of it for the
  // lists below, so n_value is the one to free.
  BN_hex2bn(&n_value, N().c_str());
  n = n_value;
  const std::pair<const char*, std::vector<const BIGNUM*>> keys[] = {
      {"negative e", {zero, n, negative, n, n, n, n, n, n}},
      {"zero modulus", {zero, zero, negative, zero, zero, zero, zero, zero, zero}},
      {"negative everything", {zero, negative, negative, negative, negative, negative, negative, negative, negative}},
  };
  for (const auto& [name, values] : keys) {
    Object rsa = NewRsa();
    CallResult imported = rsa.Call("ImportPrivateKey", {Var::I4(1), Var::Str8(""), Var::Str8(DerIntegers(values))});
    // Refusing such a key at import is as good as accepting it, provided the code is the import's
    // own. There is then no key to try, and the next set follows.
    if (imported.hr != S_OK) {
      ExpectFailure(imported, Code(0xC205034A), "Cov_c_RSAKey::ImportPrivateKey()", name);
      continue;
    }
    // OpenSSL either computes something or refuses; the object reports
    // exactly the method's code, and nothing crashes.
    const std::pair<const char*, uint32_t> operations[] = {{"PrivateEncrypt", 0xC2050350},
                                                           {"PrivateDecrypt", 0xC2050351},
                                                           {"PublicEncrypt", 0xC2050352},
                                                           {"PublicDecrypt", 0xC2050353}};
    for (const auto& [method, code] : operations) {
      CallResult r = rsa.Call(method, {Var::Str8(Digest(20))});
      // Success is allowed because the result depends on how OpenSSL treats these numbers; only
      // the code of a failure is fixed.
      if (r.hr != S_OK) ExpectFailure(r, static_cast<HRESULT>(code), kEncrypt, std::string(name) + " " + method);
    }
    CallResult sign = rsa.Call("Sign", {Var::I4(42), Var::Str8(Digest(20))});
    if (sign.hr != S_OK) ExpectFailure(sign, Code(0xC2050348), kSign, name);
    CallResult verify = rsa.Call("Verify", {Var::I4(42), Var::Str8(Digest(20)), Var::Str8(Digest(20))});
    // Verify has no such freedom: whatever the key, it must answer S_OK with 0 for this made-up
    // signature.
    EXPECT_EQ(verify.hr, S_OK) << name;
    EXPECT_EQ(BoolValue(verify), 0) << name;
  }
  // These are freed only after the loop, since the lists in keys hold bare pointers to them.
  BN_free(zero);
  BN_free(negative);
  BN_free(n_value);
}

// Calls the DigestInfo builder directly, without a key object, so the exact bytes can be compared.
// The two successful cases cover both ways of writing a DER length.
TEST(RsaDigestInfo, BytesAreTheSignatureAlgorithmsDer) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(ov::BuildRsaDigestInfo(42, ovtest::Unhex("0102"), &out));
  // 11 bytes of identifier and 4 of octet string make 15, the 0F after the first 30.
  EXPECT_EQ(ovtest::Hex(out),
            "300F300906052B0E03020F05000402"
            "0102");
  ASSERT_TRUE(ov::BuildRsaDigestInfo(8, std::vector<uint8_t>(200, 0xAB), &out));
  // 200 bytes need the long form, C8 after 81. The outer length is 15 + 3 + 200 = 218, or DA, and
  // the 42 characters compared are the 21 bytes before the digest.
  EXPECT_EQ(ovtest::Hex(out).substr(0, 42), "3081DA300D06092A864886F70D01010405000481C8");
  EXPECT_FALSE(ov::BuildRsaDigestInfo(0, ovtest::Unhex("01"), &out));
  // Empties this thread's OpenSSL error queue after the refused identifier, so nothing from it can
  // appear in a later test's error text.
  ERR_clear_error();
}

}  // namespace
}  // namespace keytest
