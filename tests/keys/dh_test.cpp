// ov_c_DHKey: parameters, keys and shared secrets, checked against
// Python's cryptography and OpenSSL's big-number arithmetic.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <sstream>
#include <string>
#include <vector>

#include "key_test_util.h"

namespace keytest {
namespace {

constexpr const char* kCompute = "Cov_c_DHKey::ComputeSessionKey()";

HRESULT Code(uint32_t value) { return static_cast<HRESULT>(value); }

struct Bignum {
  explicit Bignum(const std::string& hex) { BN_hex2bn(&value, hex.c_str()); }
  Bignum() : value(BN_new()) {}
  ~Bignum() { BN_free(value); }
  std::string Hex() const {
    char* text = BN_bn2hex(value);
    std::string out(text);
    OPENSSL_free(text);
    return out;
  }
  BIGNUM* value = nullptr;
};

std::string ModExp(const std::string& base, const std::string& exponent, const std::string& modulus) {
  Bignum b(base), e(exponent), m(modulus), r;
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(r.value, b.value, e.value, m.value, ctx);
  BN_CTX_free(ctx);
  return r.Hex();
}

class DhTest : public ::testing::Test {
 protected:
  // One 512-bit prime (generator 2) for the suite, generated with two sinks.
  static void SetUpTestSuite() {
    Object dh = NewDh();
    log_ = new std::vector<SinkCall>();
    RecordingSink* first = new RecordingSink(0, log_);
    RecordingSink* second = new RecordingSink(1, log_);
    Connect(dh, DIID__Iov_c_DHKeyEvents, first);
    Connect(dh, DIID__Iov_c_DHKeyEvents, second);
    ASSERT_EQ(dh.Call("GenerateParameters", {Var::I4(512), Var::I4(ORVANE_DH_GENERATOR_2)}).hr, S_OK);
    prime_ = new std::string(dh.Get("prime").value.str());
    generator_ = new std::string(dh.Get("generator").value.str());
    keys_after_generation_ = new std::string(dh.Get("privateKey").value.str() + dh.Get("publicKey").value.str());
    first->Release();
    second->Release();
  }
  static void TearDownTestSuite() {
    delete log_;
    delete prime_;
    delete generator_;
    delete keys_after_generation_;
  }
  Object WithParameters() {
    Object dh = NewDh();
    EXPECT_EQ(dh.Put("prime", Var::Str8(*prime_)).hr, S_OK);
    EXPECT_EQ(dh.Put("generator", Var::Str8(*generator_)).hr, S_OK);
    return dh;
  }

  static std::vector<SinkCall>* log_;
  static std::string* prime_;
  static std::string* generator_;
  static std::string* keys_after_generation_;
};

std::vector<SinkCall>* DhTest::log_ = nullptr;
std::string* DhTest::prime_ = nullptr;
std::string* DhTest::generator_ = nullptr;
std::string* DhTest::keys_after_generation_ = nullptr;

TEST_F(DhTest, GeneratedParameters) {
  EXPECT_EQ(prime_->size(), 128u);
  EXPECT_EQ(*generator_, "02");
  EXPECT_EQ(*keys_after_generation_, "");
  std::vector<LONG> values = ExpectTwoSinksInStep(*log_);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 3);
  // A safe prime: (p - 1) / 2 is prime too.
  Bignum p(*prime_);
  Bignum q;
  BN_rshift1(q.value, p.value);
  EXPECT_EQ(BN_check_prime(p.value, nullptr, nullptr), 1);
  EXPECT_EQ(BN_check_prime(q.value, nullptr, nullptr), 1);
}

TEST_F(DhTest, GeneratorOtherThanTwoIsFive) {
  Object dh = NewDh();
  ASSERT_EQ(dh.Call("GenerateParameters", {Var::I4(512), Var::I4(3)}).hr, S_OK);
  EXPECT_EQ(dh.Get("generator").value.str(), "05");
  EXPECT_EQ(dh.Get("prime").value.str().size(), 128u);
  // Sizes OpenSSL refuses come back as E_FAIL; the old parameters stay.
  for (LONG bits : {100, 0, -1, 20000, 0x7FFFFFFF})
    ExpectFailure(dh.Call("GenerateParameters", {Var::I4(bits), Var::I4(2)}), E_FAIL,
                  "Cov_c_DHKey::GenerateParameters()", std::to_string(bits));
  EXPECT_EQ(dh.Get("generator").value.str(), "05");
}

TEST_F(DhTest, TwoObjectsAgreeAndAgreeWithCryptography) {
  Object a = WithParameters();
  Object b = WithParameters();
  ASSERT_EQ(a.Call("GenerateKey", {}).hr, S_OK);
  ASSERT_EQ(b.Call("GenerateKey", {}).hr, S_OK);
  std::string a_public = a.Get("publicKey").value.str();
  std::string b_public = b.Get("publicKey").value.str();
  std::string ab = Ok(a.Call("ComputeSessionKey", {Var::Str8(b_public)}), "a");
  std::string ba = Ok(b.Call("ComputeSessionKey", {Var::Str8(a_public)}), "b");
  EXPECT_EQ(ab, ba);
  EXPECT_EQ(ab, ModExp(b_public, a.Get("privateKey").value.str(), *prime_));

  std::istringstream reference(Python({"dh_exchange", *prime_, *generator_, a_public}));
  std::string their_public, their_secret;
  reference >> their_public >> their_secret;
  ASSERT_FALSE(their_secret.empty()) << their_public;
  EXPECT_EQ(Ok(a.Call("ComputeSessionKey", {Var::Str8(their_public)}), "with cryptography"), their_secret);
}

TEST_F(DhTest, GenerateKeyKeepsAPrivateKeyThatWasSet) {
  Object dh = WithParameters();
  ASSERT_EQ(dh.Put("privateKey", Var::Str8("123456789ABCDEF")).hr, S_OK);
  ASSERT_EQ(dh.Call("GenerateKey", {}).hr, S_OK);
  EXPECT_EQ(dh.Get("privateKey").value.str(), "0123456789ABCDEF");
  std::string expected = ModExp(*generator_, "123456789ABCDEF", *prime_);
  EXPECT_EQ(dh.Get("publicKey").value.str(), expected);
  ASSERT_EQ(dh.Call("GenerateKey", {}).hr, S_OK);
  EXPECT_EQ(dh.Get("privateKey").value.str(), "0123456789ABCDEF");
  EXPECT_EQ(dh.Get("publicKey").value.str(), expected);
  // Setting a parameter keeps the keys.
  ASSERT_EQ(dh.Put("generator", Var::Str8("05")).hr, S_OK);
  EXPECT_EQ(dh.Get("publicKey").value.str(), expected);
}

TEST_F(DhTest, ChecksOfComputeSessionKey) {
  Object fresh = NewDh();
  ExpectFailure(fresh.Call("ComputeSessionKey", {Var::Str8("")}), Code(0xC2050302), kCompute, "no key, empty");
  Object params = WithParameters();
  ExpectFailure(params.Call("ComputeSessionKey", {Var::Str8("05")}), Code(0xC2050302), kCompute, "no private key");
  ASSERT_EQ(params.Put("privateKey", Var::Str8("ABCDEF")).hr, S_OK);
  ExpectFailure(params.Call("ComputeSessionKey", {Var::Str8("")}), Code(0xC2050303), kCompute, "empty");
  ExpectFailure(params.Call("ComputeSessionKey", {Var::NullStr()}), Code(0xC2050303), kCompute, "null");
  // Peer values OpenSSL refuses.
  Bignum p(*prime_);
  Bignum p_minus_one;
  BN_sub(p_minus_one.value, p.value, BN_value_one());
  for (const std::string& peer :
       {std::string("0"), std::string("1"), *prime_, p_minus_one.Hex(), std::string("xyz"), *prime_ + "00"})
    ExpectFailure(params.Call("ComputeSessionKey", {Var::Str8(peer)}), E_FAIL, kCompute, "peer " + peer);
  // A negative value is OpenSSL's to judge: a result or E_FAIL, nothing else.
  CallResult negative = params.Call("ComputeSessionKey", {Var::Str8("-5")});
  if (negative.hr != S_OK) ExpectFailure(negative, E_FAIL, kCompute, "peer -5");
  // The own public key is not needed.
  EXPECT_EQ(Ok(params.Call("ComputeSessionKey", {Var::Str8("05")}), "05"), ModExp("05", "ABCDEF", *prime_));
}

// A secret whose top byte is zero comes back without it: two hex digits
// shorter than the prime.
TEST_F(DhTest, SharedSecretWithLeadingZeroByteIsShortened) {
  Object dh = WithParameters();
  ASSERT_EQ(dh.Call("GenerateKey", {}).hr, S_OK);
  std::string x = dh.Get("privateKey").value.str();
  bool found = false;
  for (int attempt = 0; attempt < 20000 && !found; ++attempt) {
    uint8_t k[16];
    RAND_bytes(k, sizeof k);
    std::string peer = ModExp(*generator_, ovtest::Hex(std::vector<uint8_t>(k, k + sizeof k)), *prime_);
    std::string expected = ModExp(peer, x, *prime_);
    if (expected.size() > prime_->size() - 2) continue;
    std::string secret = Ok(dh.Call("ComputeSessionKey", {Var::Str8(peer)}), "secret");
    EXPECT_EQ(secret, expected);
    EXPECT_LE(secret.size(), prime_->size() - 2);
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(DhTest, ClearAndPartialParameters) {
  Object dh = WithParameters();
  ASSERT_EQ(dh.Call("GenerateKey", {}).hr, S_OK);
  ASSERT_EQ(dh.Call("Clear", {}).hr, S_OK);
  for (const char* name : {"prime", "generator", "privateKey", "publicKey"}) EXPECT_EQ(dh.Get(name).value.str(), "");
  ASSERT_EQ(dh.Call("Clear", {}).hr, S_OK);
  ExpectFailure(dh.Call("GenerateKey", {}), Code(0xC2050301), "Cov_c_DHKey::GenerateKey()", "after clear");
  ExpectFailure(dh.Call("ComputeSessionKey", {Var::Str8("05")}), Code(0xC2050302), kCompute, "after clear");
  // One parameter alone reads back and is not enough.
  ASSERT_EQ(dh.Put("generator", Var::Str8("2")).hr, S_OK);
  EXPECT_EQ(dh.Get("generator").value.str(), "02");
  EXPECT_EQ(dh.Get("prime").value.str(), "");
  ExpectFailure(dh.Call("GenerateKey", {}), Code(0xC2050301), "Cov_c_DHKey::GenerateKey()", "generator only");
  ASSERT_EQ(dh.Put("prime", Var::Str8(*prime_)).hr, S_OK);
  EXPECT_EQ(dh.Call("GenerateKey", {}).hr, S_OK);
  // Values OpenSSL cannot work with fail, they do not crash.
  for (const char* prime : {"-5", "1", "4", "0"}) {
    Object odd = NewDh();
    ASSERT_EQ(odd.Put("prime", Var::Str8(prime)).hr, S_OK);
    ASSERT_EQ(odd.Put("generator", Var::Str8("2")).hr, S_OK);
    ExpectFailure(odd.Call("GenerateKey", {}), E_FAIL, "Cov_c_DHKey::GenerateKey()", prime);
    ASSERT_EQ(odd.Put("privateKey", Var::Str8("-77")).hr, S_OK);
    ExpectFailure(odd.Call("ComputeSessionKey", {Var::Str8("05")}), E_FAIL, kCompute, prime);
  }
}

}  // namespace
}  // namespace keytest
