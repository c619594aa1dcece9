// The key objects through the late-bound path (IDispatch::Invoke) against the
// same OpenSSL operation called directly on a copy of the same key, in the
// same run: RSA-2048 Sign and PrivateDecrypt, DSA Sign, DH ComputeSessionKey.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "bench_util.h"
#include "late_bound.h"
#include "frame/crypto_init.h"
#include "frame/bstr.h"
#include "frame/hex.h"
#include "frame/text.h"
#include "keys/Cov_c_DHKey.h"
#include "keys/Cov_c_DSAKey.h"
#include "keys/Cov_c_RSAKey.h"

namespace {

using ovbench::DispIdOf;
using ovbench::I4;
using ovbench::Invoke;
using ovbench::New;
using ovbench::Str;

// RFC 3526 group 14 (2048-bit MODP): a fixed prime, so that the run does
// not spend minutes searching for one.
const char* kModp2048 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

// Calls ovclient::Invoke itself because no result is wanted; the true marks a property put, as
// ovbench::Invoke passes for that flag. value is borrowed and stays the caller's to free.
HRESULT PutProperty(IDispatch* object, const char16_t* name, BSTR value) {
  VARIANT arg = Str(value);
  return ovclient::Invoke(object, DispIdOf(object, name), DISPATCH_PROPERTYPUT, {&arg, 1}, true, false).hr;
}

std::string GetString(IDispatch* object, const char16_t* name) {
  VARIANT result;
  Invoke(object, DispIdOf(object, name), {}, &result, DISPATCH_PROPERTYGET);
  // The text is copied before VariantClear frees the BSTR. A result of another type gives an empty
  // string.
  std::string out = result.vt == VT_BSTR ? ov::WideToAnsi(ov::WideView(result.bstrVal)) : std::string();
  VariantClear(&result);
  return out;
}

// BN_hex2bn allocates the number because value starts null. The caller owns it until a DH_set0
// call takes it over.
BIGNUM* Bn(const std::string& hex) {
  BIGNUM* value = nullptr;
  BN_hex2bn(&value, hex.c_str());
  return value;
}

// The object's private key DER, decoded into a separate structure.
template <class Key, Key* (*decode)(Key**, const unsigned char**, long)>
Key* CopyOfPrivateKey(IDispatch* object) {
  VARIANT der;
  Invoke(object, DispIdOf(object, u"ExportPrivateKey"), {I4(1), I4(0), Str(nullptr)}, &der);
  // The export arrives as hex text. The decoded bytes are a copy of their own, so the VARIANT can
  // be cleared before they are parsed.
  std::vector<uint8_t> bytes = ov::HexDecodeWide(ov::WideView(der.bstrVal), 0);
  VariantClear(&der);
  // The d2i functions move the pointer they are given past what they read, hence a separate p.
  // With nullptr as first argument they allocate the structure, which the caller frees with
  // RSA_free or DSA_free.
  const unsigned char* p = bytes.data();
  return decode(nullptr, &p, static_cast<long>(bytes.size()));
}

// One RSA key held twice: in the object for the late-bound side and in rsa for the direct side.
// The constructor generates it, so key generation stays outside the timed sections, though it is
// repeated each time the library calls the benchmark function.
class RsaFixture {
 public:
  RsaFixture() {
    ov::EnsureCryptoProviders();
    object = New<ov::Cov_c_RSAKey>();
    VARIANT ignored;
    Invoke(object, DispIdOf(object, u"GenerateKey"), {I4(65537), I4(2048)}, &ignored);
    // Has to follow GenerateKey, since it exports the key made there.
    rsa = CopyOfPrivateKey<RSA, &d2i_RSAPrivateKey>(object);
  }
  ~RsaFixture() {
    RSA_free(rsa);
    object->Release();
  }
  IDispatch* object;
  RSA* rsa;
};

void BM_RsaSign2048(benchmark::State& state) {
  RsaFixture key;
  std::vector<uint8_t> digest(20);
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i * 7);
  BSTR digest_hex = ov::AnsiToBstr(ov::HexEncode(digest));
  std::vector<uint8_t> digest_info;
  // RSA_private_encrypt adds the PKCS #1 padding but not the DigestInfo around the digest, so the
  // direct side needs it ready made. It is built once, outside the timing.
  if (!ov::BuildRsaDigestInfo(ORVANE_RSA_SIGN_ALGORITHM_SHA1, digest, &digest_info)) {
    // This early return has to free the string by hand; the fixture's destructor takes care of the
    // key.
    SysFreeString(digest_hex);
    state.SkipWithError("no DigestInfo");
    return;
  }
  // Looked up once, so finding the member by name is not part of the timed call.
  DISPID sign = DispIdOf(key.object, u"Sign");
  // An RSA signature is as long as the modulus: 256 bytes for 2048 bits.
  std::vector<uint8_t> signature(RSA_size(key.rsa));
  ovbench::PairTimer timer;
  for (auto _ : state) {
    timer.Reference([&] {
      RSA_private_encrypt(static_cast<int>(digest_info.size()), digest_info.data(), signature.data(), key.rsa,
                          RSA_PKCS1_PADDING);
      benchmark::DoNotOptimize(signature.data());
    });
    timer.Candidate([&] {
      VARIANT result;
      // The object takes the digest as hex text, so any conversion it does counts as late-bound
      // time.
      if (Invoke(key.object, sign, {I4(ORVANE_RSA_SIGN_ALGORITHM_SHA1), Str(digest_hex)}, &result) != S_OK)
        state.SkipWithError("Sign failed");
      VariantClear(&result);
    });
  }
  timer.Report(state);
  SysFreeString(digest_hex);
}
BENCHMARK(BM_RsaSign2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RsaPrivateDecrypt2048(benchmark::State& state) {
  RsaFixture key;
  // PKCS #1 v1.5 padding takes at least 11 bytes, so a 2048-bit key can carry up to 256 - 11 =
  // 245; 100 fits.
  std::vector<uint8_t> plain(100, 0x5A);
  std::vector<uint8_t> cipher(RSA_size(key.rsa));
  // Encrypted once with the public half of the copy. The object holds the same key, so both sides
  // decrypt this same cipher text.
  RSA_public_encrypt(static_cast<int>(plain.size()), plain.data(), cipher.data(), key.rsa, RSA_PKCS1_PADDING);
  BSTR cipher_hex = ov::AnsiToBstr(ov::HexEncode(cipher));
  DISPID decrypt = DispIdOf(key.object, u"PrivateDecrypt");
  std::vector<uint8_t> out(RSA_size(key.rsa));
  ovbench::PairTimer timer;
  for (auto _ : state) {
    timer.Reference([&] {
      RSA_private_decrypt(static_cast<int>(cipher.size()), cipher.data(), out.data(), key.rsa, RSA_PKCS1_PADDING);
      benchmark::DoNotOptimize(out.data());
    });
    timer.Candidate([&] {
      VARIANT result;
      if (Invoke(key.object, decrypt, {Str(cipher_hex)}, &result) != S_OK)
        state.SkipWithError("PrivateDecrypt failed");
      VariantClear(&result);
    });
  }
  timer.Report(state);
  SysFreeString(cipher_hex);
}
BENCHMARK(BM_RsaPrivateDecrypt2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DsaSign(benchmark::State& state) {
  ov::EnsureCryptoProviders();
  IDispatch* object = New<ov::Cov_c_DSAKey>();
  VARIANT ignored;
  Invoke(object, DispIdOf(object, u"GenerateParameters"), {I4(static_cast<LONG>(state.range(0))), Str(nullptr)},
               &ignored);
  // Needs the parameters from the call before it. Both steps run ahead of the loop and are not
  // timed.
  Invoke(object, DispIdOf(object, u"GenerateKey"), {}, &ignored);
  DSA* dsa = CopyOfPrivateKey<DSA, &d2i_DSAPrivateKey>(object);
  std::vector<uint8_t> digest(32, 0x3C);
  BSTR digest_hex = ov::AnsiToBstr(ov::HexEncode(digest));
  DISPID sign = DispIdOf(object, u"Sign");
  // DSA_size is the upper bound of the DER signature; the real length varies from one signature to
  // the next and goes into length.
  std::vector<uint8_t> signature(DSA_size(dsa));
  ovbench::PairTimer timer;
  for (auto _ : state) {
    timer.Reference([&] {
      unsigned int length = 0;
      // DSA uses a fresh random number per signature, so the two sides' results cannot be compared
      // byte for byte; the late-bound call is checked by its HRESULT. OpenSSL ignores the first
      // argument.
      DSA_sign(0, digest.data(), static_cast<int>(digest.size()), signature.data(), &length, dsa);
      benchmark::DoNotOptimize(signature.data());
    });
    timer.Candidate([&] {
      VARIANT result;
      if (Invoke(object, sign, {Str(digest_hex)}, &result) != S_OK) state.SkipWithError("Sign failed");
      VariantClear(&result);
    });
  }
  timer.Report(state);
  SysFreeString(digest_hex);
  DSA_free(dsa);
  object->Release();
}
BENCHMARK(BM_DsaSign)->Arg(2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DhComputeSessionKey2048(benchmark::State& state) {
  ov::EnsureCryptoProviders();
  IDispatch* object = New<ov::Cov_c_DHKey>();
  BSTR prime = ov::AnsiToBstr(kModp2048);
  BSTR two = ov::AnsiToBstr("02");
  // The group has to be in place before GenerateKey, which takes no arguments.
  PutProperty(object, u"prime", prime);
  PutProperty(object, u"generator", two);
  VARIANT ignored;
  Invoke(object, DispIdOf(object, u"GenerateKey"), {}, &ignored);
  // The reference: a DH structure with the same group and private key.
  DH* dh = DH_new();
  // DH_set0_pqg takes ownership of the numbers, so dh and peer each get their own from Bn, and
  // DH_free frees them. q may be null.
  DH_set0_pqg(dh, Bn(kModp2048), nullptr, Bn("02"));
  DH_set0_key(dh, nullptr, Bn(GetString(object, u"privateKey")));
  // With a private key already set, DH_generate_key keeps it and computes just the matching public
  // key. For peer, which has none, it makes a random one.
  DH_generate_key(dh);
  // The peer: another key of the group.
  DH* peer = DH_new();
  DH_set0_pqg(peer, Bn(kModp2048), nullptr, Bn("02"));
  DH_generate_key(peer);
  // Points into peer, which therefore has to live until the last DH_compute_key.
  const BIGNUM* peer_public = DH_get0_pub_key(peer);
  char* peer_hex = BN_bn2hex(peer_public);
  BSTR peer_bstr = ov::AnsiToBstr(peer_hex);
  // BN_bn2hex allocates with OpenSSL's allocator, so the text goes back through OPENSSL_free, once
  // the BSTR has been made from it.
  OPENSSL_free(peer_hex);
  DISPID compute = DispIdOf(object, u"ComputeSessionKey");
  // The secret is a number below the prime, so DH_size, 256 bytes here, is always enough room.
  std::vector<uint8_t> secret(DH_size(dh));
  ovbench::PairTimer timer;
  for (auto _ : state) {
    timer.Reference([&] {
      DH_compute_key(secret.data(), peer_public, dh);
      benchmark::DoNotOptimize(secret.data());
    });
    timer.Candidate([&] {
      VARIANT result;
      if (Invoke(object, compute, {Str(peer_bstr)}, &result) != S_OK)
        state.SkipWithError("ComputeSessionKey failed");
      VariantClear(&result);
    });
  }
  timer.Report(state);
  // Str only lends its BSTR to each call, so the string is freed after the loop.
  SysFreeString(peer_bstr);
  SysFreeString(prime);
  SysFreeString(two);
  DH_free(peer);
  DH_free(dh);
  object->Release();
}
BENCHMARK(BM_DhComputeSessionKey2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
