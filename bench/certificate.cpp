// The certificate object through the late-bound path (IDispatch::Invoke):
// Sign with an RSA-2048 key object (SHA-1), then Export as PEM, against the
// same OpenSSL calls made directly in the same run.
//
// The object takes its key from the key object's DER export each time it
// signs (objects never share key structures), so the reference makes the
// same calls: encode the RSA key (i2d_RSAPrivateKey), decode it
// (d2i_RSAPrivateKey into an EVP_PKEY), X509_sign, PEM_ASN1_write_bio, read
// the text back. BM_CertificateSignExport2048 reports that ratio (the
// target). BM_CertificateSignExport2048_ParsedKey compares with a reference
// that signs with a key decoded once, to show what the per-call key
// hand-over costs.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "bench_util.h"
#include "late_bound.h"
#include "certificate/Cov_c_Certificate.h"
#include "frame/crypto_init.h"
#include "frame/bstr.h"
#include "frame/hex.h"
#include "keys/Cov_c_RSAKey.h"

namespace {

using ovbench::Dispatch;
using ovbench::DispIdOf;
using ovbench::I4;
using ovbench::Invoke;
using ovbench::New;
using ovbench::Str;

// An RSA-2048 key object, an unsigned certificate for it (DER) and a copy
// of the key for the reference.
class Fixture {
 public:
  Fixture() {
    ov::EnsureCryptoProviders();
    key = New<ov::Cov_c_RSAKey>();
    VARIANT ignored;
    Invoke(key, DispIdOf(key, u"GenerateKey"), {I4(65537), I4(2048)}, &ignored);
    VARIANT der;
    Invoke(key, DispIdOf(key, u"ExportPrivateKey"), {I4(1), I4(0), Str(nullptr)}, &der);
    std::vector<uint8_t> bytes = ov::HexDecodeWide(ov::WideView(der.bstrVal), 0);
    VariantClear(&der);
    const unsigned char* p = bytes.data();
    rsa = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(bytes.size()));

    // A certificate with every field set, signed once so that it can be
    // encoded, then with its signature emptied again.
    IDispatch* certificate = New<ov::Cov_c_Certificate>();
    BSTR serial = SysAllocString(u"123456789");
    Invoke(certificate, DispIdOf(certificate, u"serialNumber"), {Str(serial)}, &ignored, DISPATCH_PROPERTYPUT);
    SysFreeString(serial);
    Invoke(certificate, DispIdOf(certificate, u"publicKey"), {Dispatch(key)}, &ignored, DISPATCH_PROPERTYPUT);
    for (const char16_t* field : {u"notBefore", u"notAfter"}) {
      VARIANT date;
      date.vt = VT_DATE;
      date.date = 40000;
      Invoke(certificate, DispIdOf(certificate, field), {date}, &ignored, DISPATCH_PROPERTYPUT);
    }
    Invoke(certificate, DispIdOf(certificate, u"Sign"), {Dispatch(key), I4(1)}, &ignored);
    Invoke(certificate, DispIdOf(certificate, u"Export"), {I4(1), I4(0), Str(nullptr)}, &der);
    std::vector<uint8_t> signed_der = ov::HexDecodeWide(ov::WideView(der.bstrVal), 0);
    VariantClear(&der);
    certificate->Release();
    p = signed_der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(signed_der.size()));
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, x);
    ASN1_BIT_STRING_set(const_cast<ASN1_BIT_STRING*>(signature), nullptr, 0);
    unsigned char* out = nullptr;
    int n = i2d_X509(x, &out);
    unsigned_der.assign(out, out + n);
    OPENSSL_free(out);
    X509_free(x);
    unsigned_hex = ov::AnsiToBstr(ov::HexEncode(unsigned_der));
  }
  ~Fixture() {
    SysFreeString(unsigned_hex);
    RSA_free(rsa);
    key->Release();
  }

  X509* UnsignedCopy() const {
    const unsigned char* p = unsigned_der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(unsigned_der.size()));
  }

  IDispatch* key;
  RSA* rsa;
  std::vector<uint8_t> unsigned_der;
  BSTR unsigned_hex;
};

// The PEM text of x, read back from a memory stream as the object does.
std::string PemText(X509* x) {
  BIO* stream = BIO_new(BIO_s_mem());
  PEM_ASN1_write_bio(reinterpret_cast<i2d_of_void*>(i2d_X509), "CERTIFICATE", stream, x, nullptr, nullptr, 0, nullptr,
                     nullptr);
  std::string text(BIO_number_written(stream), '\0');
  BIO_read(stream, text.data(), static_cast<int>(text.size()));
  BIO_free(stream);
  return text;
}

void Run(benchmark::State& state, bool reference_decodes_key) {
  Fixture fixture;
  IDispatch* certificate = New<ov::Cov_c_Certificate>();
  const DISPID import = DispIdOf(certificate, u"Import");
  const DISPID sign = DispIdOf(certificate, u"Sign");
  const DISPID export_id = DispIdOf(certificate, u"Export");
  EVP_PKEY* parsed = EVP_PKEY_new();
  EVP_PKEY_set1_RSA(parsed, fixture.rsa);
  ovbench::PairTimer timer;
  for (auto _ : state) {
    // Fresh unsigned certificates, outside the timed parts.
    X509* x = fixture.UnsignedCopy();
    VARIANT ignored;
    Invoke(certificate, import, {I4(1), Str(nullptr), Str(fixture.unsigned_hex)}, &ignored);

    timer.Reference([&] {
      EVP_PKEY* key = parsed;
      if (reference_decodes_key) {
        unsigned char* der = nullptr;
        int n = i2d_RSAPrivateKey(fixture.rsa, &der);
        const unsigned char* p = der;
        key = EVP_PKEY_new();
        EVP_PKEY_assign_RSA(key, d2i_RSAPrivateKey(nullptr, &p, n));
        OPENSSL_clear_free(der, n);
      }
      X509_sign(x, key, EVP_sha1());
      if (reference_decodes_key) EVP_PKEY_free(key);
      std::string text = PemText(x);
      benchmark::DoNotOptimize(text.data());
    });
    timer.Candidate([&] {
      VARIANT result;
      if (Invoke(certificate, sign, {Dispatch(fixture.key), I4(1)}, &result) != S_OK)
        state.SkipWithError("Sign failed");
      if (Invoke(certificate, export_id, {I4(0), I4(0), Str(nullptr)}, &result) != S_OK)
        state.SkipWithError("Export failed");
      VariantClear(&result);
    });
    X509_free(x);
  }
  timer.Report(state);
  EVP_PKEY_free(parsed);
  certificate->Release();
}

void BM_CertificateSignExport2048(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_CertificateSignExport2048)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_CertificateSignExport2048_ParsedKey(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_CertificateSignExport2048_ParsedKey)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
