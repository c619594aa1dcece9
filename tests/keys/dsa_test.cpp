// ov_c_DSAKey: parameters, keys and DER signatures, checked against the
// openssl command and OpenSSL's big-number arithmetic.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <chrono>
#include <string>
#include <vector>

#include "key_test_util.h"

namespace keytest {
namespace {

constexpr const char* kSign = "Cov_c_DSAKey::Sign()";
constexpr const char* kVerify = "Cov_c_DSAKey::Verify()";

HRESULT Code(uint32_t value) { return static_cast<HRESULT>(value); }

std::string Digest(size_t bytes, int seed = 1) {
  std::vector<uint8_t> digest(bytes);
  for (size_t i = 0; i < bytes; ++i) digest[i] = static_cast<uint8_t>(seed * 29 + i * 13);
  return ovtest::Hex(digest);
}

BIGNUM* Bn(const std::string& hex) {
  BIGNUM* value = nullptr;
  BN_hex2bn(&value, hex.c_str());
  return value;
}

std::string ModExpHex(const std::string& base, const std::string& exponent, const std::string& modulus) {
  BIGNUM *b = Bn(base), *e = Bn(exponent), *m = Bn(modulus), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(r, b, e, m, ctx);
  char* hex = BN_bn2hex(r);
  std::string out(hex);
  OPENSSL_free(hex);
  BN_CTX_free(ctx);
  BN_free(b);
  BN_free(e);
  BN_free(m);
  BN_free(r);
  return out;
}

class DsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Object generator = NewDsa();
    ASSERT_EQ(generator.Call("GenerateParameters", {Var::I4(512), Var::Str8("")}).hr, S_OK);
    ASSERT_EQ(generator.Call("GenerateKey", {}).hr, S_OK);
    private_der_ =
        new std::string(Ok(generator.Call("ExportPrivateKey", {Var::I4(1), Var::I4(0), Var::Str8("")}), "export"));
  }
  static void TearDownTestSuite() { delete private_der_; }
  void SetUp() override {
    ASSERT_EQ(key_.Call("ImportPrivateKey", {Var::I4(1), Var::Str8(""), Var::Str8(*private_der_)}).hr, S_OK);
  }
  std::string SignOk(const std::string& digest) { return Ok(key_.Call("Sign", {Var::Str8(digest)}), "Sign"); }
  int VerifyValue(const Object& key, const std::string& digest, const std::string& signature) {
    CallResult r = key.Call("Verify", {Var::Str8(digest), Var::Str8(signature)});
    EXPECT_EQ(r.hr, S_OK) << r.description;
    return BoolValue(r);
  }

  static std::string* private_der_;
  Object key_ = NewDsa();
};

std::string* DsaTest::private_der_ = nullptr;

TEST_F(DsaTest, GeneratedParametersHaveTheSizesAndNoKeys) {
  Object dsa = NewDsa();
  ASSERT_EQ(dsa.Call("GenerateParameters", {Var::I4(512), Var::Str8("")}).hr, S_OK);
  EXPECT_EQ(dsa.Get("p").value.str().size(), 128u);
  EXPECT_EQ(dsa.Get("q").value.str().size(), 40u);
  EXPECT_FALSE(dsa.Get("g").value.str().empty());
  ExpectFailure(dsa.Get("privateKey"), Code(0xC2050334), "Cov_c_DSAKey::get_privateKey()", "x");
  ExpectFailure(dsa.Get("publicKey"), Code(0xC2050333), "Cov_c_DSAKey::get_publicKey()", "y");
  // Generating parameters drops the keys held before.
  ASSERT_EQ(key_.Call("GenerateParameters", {Var::I4(512), Var::NullStr()}).hr, S_OK);
  ExpectFailure(key_.Get("privateKey"), Code(0xC2050334), "Cov_c_DSAKey::get_privateKey()", "keys dropped");
}

TEST_F(DsaTest, SeedsAreCheckedAndPassedOn) {
  Object dsa = NewDsa();
  const std::string seed = "00112233445566778899AABBCCDDEEFF01234567";  // 20 bytes
  ASSERT_EQ(dsa.Call("GenerateParameters", {Var::I4(512), Var::Str8(seed)}).hr, S_OK);
  std::string p = dsa.Get("p").value.str(), g = dsa.Get("g").value.str();
  EXPECT_EQ(p.size(), 128u);
  ExpectFailure(dsa.Call("GenerateParameters", {Var::I4(512), Var::Str8(seed.substr(1))}), Code(0xC2050330),
                "Cov_c_DSAKey::GenerateParameters()", "39 characters");
  // A seed this OpenSSL cannot use (so the seed is passed on), and sizes it
  // refuses, fail with E_FAIL.
  const std::pair<LONG, std::string> refused[] = {{512, "0011"},    {100, ""},   {-1, ""},
                                                  {0x7FFFFFFF, ""}, {20000, ""}, {0, ""}};
  for (const auto& [bits, s] : refused) {
    auto start = std::chrono::steady_clock::now();
    ExpectFailure(dsa.Call("GenerateParameters", {Var::I4(bits), Var::Str8(s)}), E_FAIL,
                  "Cov_c_DSAKey::GenerateParameters()", std::to_string(bits) + " " + s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << bits;
  }
  EXPECT_EQ(dsa.Get("p").value.str(), p);
  EXPECT_EQ(dsa.Get("g").value.str(), g);
}

TEST_F(DsaTest, SignaturesVerifyWithOpenSslAndBack) {
  const std::string digest = Digest(20);
  std::string s1 = SignOk(digest);
  std::string s2 = SignOk(digest);
  EXPECT_EQ(s1.substr(0, 2), "30");
  EXPECT_NE(s1, s2);
  EXPECT_EQ(VerifyValue(key_, digest, s1), 1);
  EXPECT_EQ(VerifyValue(key_, digest, s2), 1);

  std::string pem = Ok(key_.Call("ExportPrivateKey", {Var::I4(0), Var::I4(0), Var::Str8("")}), "pem");
  std::string key_path = WriteTemp("dsa-sign.pem", pem);
  std::string digest_path = WriteTempBytes("dsa-digest.bin", ovtest::Unhex(digest));
  std::string sig_path = WriteTempBytes("dsa-sig.bin", ovtest::Unhex(s1));
  int status = -1;
  std::string out = OpenSsl("pkeyutl -verify -inkey " + ovtest::ShellQuote(key_path) + " -in " +
                                ovtest::ShellQuote(digest_path) + " -sigfile " + ovtest::ShellQuote(sig_path),
                            &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
  std::string openssl_sig = ovtest::TempDir() + "/dsa-openssl.sig";
  OpenSsl("pkeyutl -sign -inkey " + ovtest::ShellQuote(key_path) + " -in " + ovtest::ShellQuote(digest_path) +
              " -out " + ovtest::ShellQuote(openssl_sig),
          &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(VerifyValue(key_, digest, ovtest::Hex(ReadFileBytes(openssl_sig))), 1);

  // Only the public part is needed to verify.
  Object verifier = NewDsa();
  ASSERT_EQ(verifier
                .Call("ImportPublicKey",
                      {Var::I4(1), Var::Str8(""),
                       Var::Str8(Ok(key_.Call("ExportPublicKey", {Var::I4(1), Var::I4(0), Var::Str8("")}), "pub"))})
                .hr,
            S_OK);
  EXPECT_EQ(VerifyValue(verifier, digest, s1), 1);
  std::string changed = s1;
  changed[20] = changed[20] == '1' ? '2' : '1';
  const std::pair<const char*, std::pair<std::string, std::string>> wrong[] = {
      {"changed byte", {digest, changed}},    {"signature 00", {digest, "00"}},  {"other digest", {Digest(20, 2), s1}},
      {"trailing byte", {digest, s1 + "00"}}, {"not DER", {digest, Digest(46)}},
  };
  for (const auto& [name, args] : wrong) EXPECT_EQ(VerifyValue(verifier, args.first, args.second), 0) << name;
}

TEST_F(DsaTest, DigestLimitsOfSignAndVerify) {
  std::string digest44 = Digest(22);
  std::string signature = SignOk(digest44);
  ExpectFailure(key_.Call("Verify", {Var::Str8(digest44), Var::Str8(signature)}), Code(0xC2050337), kVerify, "44");
  std::string digest42 = Digest(21);
  EXPECT_EQ(VerifyValue(key_, digest42, SignOk(digest42)), 1);
  EXPECT_EQ(SignOk(Digest(200)).substr(0, 2), "30");
}

TEST_F(DsaTest, CheckOrderOfSignAndVerify) {
  Object params_only = NewDsa();
  ASSERT_EQ(params_only
                .Call("ImportParameters",
                      {Var::I4(1), Var::Str8(""),
                       Var::Str8(Ok(key_.Call("ExportParameters", {Var::I4(1), Var::I4(0), Var::Str8("")}), "params"))})
                .hr,
            S_OK);
  Object fresh = NewDsa();
  const std::string digest = Digest(20);
  const std::string sig = SignOk(digest);
  std::vector<ovtest::FailureCase> cases = {
      {"sign null digest", &fresh, "Sign", {Var::NullStr()}, 0x80070057, kSign},
      {"sign empty", &fresh, "Sign", {Var::Str8("")}, 0xC2050335, kSign},
      {"sign odd", &fresh, "Sign", {Var::Str8("ABC")}, 0xC2050336, kSign},
      {"sign no key", &fresh, "Sign", {Var::Str8(digest)}, 0xC2050331, kSign},
      {"sign parameters only", &params_only, "Sign", {Var::Str8(digest)}, 0xC2050331, kSign},
      {"verify parameters only, null args",
       &params_only,
       "Verify",
       {Var::NullStr(), Var::NullStr()},
       0xC2050331,
       kVerify},
      {"verify null signature", &key_, "Verify", {Var::Str8(digest), Var::NullStr()}, 0x80070057, kVerify},
      {"verify empty signature first", &key_, "Verify", {Var::Str8(""), Var::Str8("")}, 0xC2050339, kVerify},
      {"verify odd signature", &key_, "Verify", {Var::Str8(""), Var::Str8("ABC")}, 0xC2050336, kVerify},
      {"verify empty digest", &key_, "Verify", {Var::Str8(""), Var::Str8(sig)}, 0xC2050335, kVerify},
      {"verify odd digest", &key_, "Verify", {Var::Str8("ABC"), Var::Str8(sig)}, 0xC2050336, kVerify},
  };
  ovtest::ExpectFailures(cases);
}

TEST_F(DsaTest, ComponentsSetByHand) {
  std::string p = key_.Get("p").value.str(), q = key_.Get("q").value.str(), g = key_.Get("g").value.str();
  std::string x = key_.Get("privateKey").value.str(), y = key_.Get("publicKey").value.str();
  // Setting a parameter keeps the keys.
  ASSERT_EQ(key_.Put("p", Var::Str8(p)).hr, S_OK);
  EXPECT_EQ(key_.Get("privateKey").value.str(), x);
  EXPECT_EQ(key_.Get("publicKey").value.str(), y);

  Object fresh = NewDsa();
  ExpectFailure(fresh.Call("GenerateKey", {}), Code(0xC2050331), "Cov_c_DSAKey::GenerateKey()", "fresh");
  ASSERT_EQ(fresh.Put("p", Var::Str8(p)).hr, S_OK);
  EXPECT_EQ(fresh.Get("p").value.str(), p);
  EXPECT_EQ(fresh.Get("q").value.str(), "");
  ExpectFailure(fresh.Call("GenerateKey", {}), Code(0xC2050331), "Cov_c_DSAKey::GenerateKey()", "p only");
  ASSERT_EQ(fresh.Put("q", Var::Str8(q)).hr, S_OK);
  ASSERT_EQ(fresh.Put("g", Var::Str8(g)).hr, S_OK);
  ASSERT_EQ(fresh.Call("GenerateKey", {}).hr, S_OK);
  std::string new_x = fresh.Get("privateKey").value.str();
  EXPECT_EQ(fresh.Get("publicKey").value.str(), ModExpHex(g, new_x, p));
  EXPECT_EQ(fresh.Call("GenerateKey", {}).hr, S_OK);
  EXPECT_NE(fresh.Get("privateKey").value.str(), new_x);  // a new x replaces the old

  // Keys set by hand sign and verify; a mismatching public key is used as set.
  Object manual = NewDsa();
  for (auto [name, value] :
       {std::pair{"p", p}, std::pair{"q", q}, std::pair{"g", g}, std::pair{"privateKey", x}, std::pair{"publicKey", y}})
    ASSERT_EQ(manual.Put(name, Var::Str8(value)).hr, S_OK) << name;
  std::string signature = Ok(manual.Call("Sign", {Var::Str8(Digest(20))}), "manual sign");
  EXPECT_EQ(VerifyValue(key_, Digest(20), signature), 1);
  ASSERT_EQ(manual.Put("publicKey", Var::Str8("05")).hr, S_OK);
  EXPECT_EQ(VerifyValue(manual, Digest(20), signature), 0);
}

TEST_F(DsaTest, DegenerateParametersFailWithoutHanging) {
  std::string p = key_.Get("p").value.str(), q = key_.Get("q").value.str(), g = key_.Get("g").value.str();
  struct Case {
    const char* name;
    std::string p, q, g;
  };
  const Case cases[] = {
      {"negative q", p, "-" + q, g}, {"negative p", "-" + p, q, g}, {"zero q", p, "0", g}, {"q of one", p, "1", g},
      {"g of one", p, q, "1"},       {"q longer than p", q, p, g},  {"zero g", p, q, "0"},
  };
  for (const Case& c : cases) {
    Object dsa = NewDsa();
    ASSERT_EQ(dsa.Put("p", Var::Str8(c.p)).hr, S_OK);
    ASSERT_EQ(dsa.Put("q", Var::Str8(c.q)).hr, S_OK);
    ASSERT_EQ(dsa.Put("g", Var::Str8(c.g)).hr, S_OK);
    auto start = std::chrono::steady_clock::now();
    CallResult generated = dsa.Call("GenerateKey", {});
    if (generated.hr != S_OK) ExpectFailure(generated, Code(0xC2050332), "Cov_c_DSAKey::GenerateKey()", c.name);
    ASSERT_EQ(dsa.Put("privateKey", Var::Str8("1234")).hr, S_OK);
    ASSERT_EQ(dsa.Put("publicKey", Var::Str8("5678")).hr, S_OK);
    CallResult signed_ = dsa.Call("Sign", {Var::Str8(Digest(20))});
    if (signed_.hr != S_OK) ExpectFailure(signed_, Code(0xC2050338), kSign, c.name);
    CallResult verified = dsa.Call("Verify", {Var::Str8(Digest(20)), Var::Str8(SignOk(Digest(20)))});
    EXPECT_EQ(verified.hr, S_OK) << c.name;
    EXPECT_EQ(BoolValue(verified), 0) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
  }
}

}  // namespace
}  // namespace keytest
