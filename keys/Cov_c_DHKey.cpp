/*
 * Wraps a single OpenSSL DH structure, dh_, as a COM object that generates parameters and keys and
 * derives a shared secret as hexadecimal text. GenerateParameters builds a separate structure and
 * swaps it in on success, while GenerateKey and the property setters change the held one in place.
 * A null dh_ means that an allocation failed: GenerateKey, ComputeSessionKey and Clear then report
 * E_OUTOFMEMORY, and a successful GenerateParameters supplies a structure again. Parameters have
 * to be in place before GenerateKey, and a private key before ComputeSessionKey.
 */
#include "keys/Cov_c_DHKey.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "frame/crypto_init.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/hex.h"

namespace ov {

namespace {

constexpr const char* kGenerateParametersSource = "Cov_c_DHKey::GenerateParameters()";
constexpr const char* kGenerateKeySource = "Cov_c_DHKey::GenerateKey()";
constexpr const char* kComputeSource = "Cov_c_DHKey::ComputeSessionKey()";
constexpr const char* kClearSource = "Cov_c_DHKey::Clear()";

constexpr HRESULT kParametersMissing = CatalogueCode(0xC2050301);
constexpr HRESULT kNotInitialised = CatalogueCode(0xC2050302);
constexpr HRESULT kInvalidBigNumber = CatalogueCode(0xC2050303);

}  // namespace

std::span<const InterfaceEntry> Cov_c_DHKey::InterfaceMap() {
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Cov_c_DHKey, Iov_c_DHKey),
      OV_INTERFACE_AS(Cov_c_DHKey, IID_IDispatch, Iov_c_DHKey),
      OV_INTERFACE(Cov_c_DHKey, ISupportErrorInfo),
      OV_INTERFACE(Cov_c_DHKey, IConnectionPointContainer),
  };
  return kMap;
}

std::span<const IID* const> Cov_c_DHKey::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_DHKey};
  return kIids;
}

Cov_c_DHKey::~Cov_c_DHKey() = default;

HRESULT Cov_c_DHKey::FinalConstruct() {
  EnsureCryptoProviders();
  // A failed DH_new is not reported here: construction still succeeds with a null dh_, and the
  // methods test for it.
  dh_.reset(DH_new());
  return S_OK;
}

// --- Generation and agreement ----------------------------------------------------------

HRESULT Cov_c_DHKey::GenerateParameters(LONG bits, ORVANE_DH_GENERATOR generator) {
  // Any value other than ORVANE_DH_GENERATOR_2 selects 5.
  int g = generator == ORVANE_DH_GENERATOR_2 ? 2 : 5;
  OsslPtr<DH> fresh(DH_new());
  ProgressCallback callback(this);
  if (fresh == nullptr || callback.get() == nullptr)
    return ReportCatalogueError(E_OUTOFMEMORY, kGenerateParametersSource);
  LibContextScope context;  // the primes' random numbers
  if (DH_generate_parameters_ex(fresh.get(), bits, g, callback.get()) != 1)
    return ReportCatalogueError(E_FAIL, kGenerateParametersSource);
  // Reached only on success, so a failed run leaves the old parameters and keys in place. The new
  // structure has no key pair yet, and values waiting in pending_ belong to the old set.
  dh_ = std::move(fresh);
  for (OsslPtr<BIGNUM>& value : pending_) value.reset();
  return S_OK;
}

HRESULT Cov_c_DHKey::GenerateKey() {
  if (dh_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kGenerateKeySource);
  if (!DhHasParameters(dh_.get())) return ReportCatalogueError(kParametersMissing, kGenerateKeySource);
  LibContextScope context;  // the private key's random numbers
  // DH_generate_key draws a private key only if the structure has none. One set through
  // put_privateKey is kept, and the matching public key is computed from it.
  if (DH_generate_key(dh_.get()) != 1) return ReportCatalogueError(E_FAIL, kGenerateKeySource);
  return S_OK;
}

HRESULT Cov_c_DHKey::ComputeSessionKey(BSTR publicKey, BSTR* sharedSessionKey) {
  // Cleared before the checks, so a failure below leaves the caller a null string. A null pointer
  // is itself refused only after the key and the peer's value have been checked.
  if (sharedSessionKey != nullptr) *sharedSessionKey = nullptr;
  if (dh_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kComputeSource);
  if (!DhHasSessionKeyReady(dh_.get())) return ReportCatalogueError(kNotInitialised, kComputeSource);
  OsslPtr<BIGNUM> peer = HexToBignum(publicKey);
  if (peer == nullptr) return ReportCatalogueError(kInvalidBigNumber, kComputeSource);
  if (sharedSessionKey == nullptr) return ReportCatalogueError(E_INVALIDARG, kComputeSource);
  // DH_size is the prime's length in bytes, the most DH_compute_key can write. That call drops
  // leading zero bytes: a 2048-bit prime gives a 256-byte buffer, but a secret with one leading
  // zero byte returns 255 and so 510 hexadecimal characters, not 512.
  int size = DH_size(dh_.get());
  if (size <= 0) return ReportCatalogueError(E_FAIL, kComputeSource);
  SecretBytes secret(std::vector<uint8_t>(static_cast<size_t>(size)));
  // OpenSSL 3 also answers some refusals with 0; no secret has zero bytes.
  LibContextScope context;  // blinding draws random numbers
  int length = DH_compute_key(secret.data(), peer.get(), dh_.get());
  if (length <= 0) return ReportCatalogueError(E_FAIL, kComputeSource);
  peer.reset();
  std::string hex = HexEncode(std::span<const uint8_t>(secret.data(), static_cast<size_t>(length)));
  WipeOnExit wipe_hex(hex);
  *sharedSessionKey = AsciiToBstr(hex);
  if (*sharedSessionKey == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kComputeSource);
  return S_OK;
}

HRESULT Cov_c_DHKey::Clear() {
  if (dh_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kClearSource);
  dh_.reset();
  for (OsslPtr<BIGNUM>& value : pending_) value.reset();
  dh_.reset(DH_new());
  // The object stays without a structure, as every later call will say.
  if (dh_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kClearSource);
  return S_OK;
}

// --- Big-number properties ------------------------------------------------------------

HRESULT Cov_c_DHKey::GetParameter(Parameter which, BSTR* out, const char* source) {
  const BIGNUM* value = nullptr;
  if (dh_ != nullptr) {
    const BIGNUM* held = which == kP ? DH_get0_p(dh_.get()) : DH_get0_g(dh_.get());
    // A value in the structure wins. Otherwise the waiting one is used, so a prime set alone can
    // be read back before the generator arrives.
    value = held != nullptr ? held : pending_[which].get();
  }
  return GetBignumProperty(dh_ != nullptr, value, out, source);
}

HRESULT Cov_c_DHKey::PutParameter(Parameter which, BSTR text, const char* source) {
  OsslPtr<BIGNUM> value;
  HRESULT hr = ParseBignumProperty(dh_ != nullptr, text, &value, source);
  if (FAILED(hr)) return hr;
  if (DhHasParameters(dh_.get())) {
    // DH_set0_pqg frees the number it replaces, so the wipe has to come while the old pointer is
    // still valid. The null arguments leave the other values as they are, and a key pair already
    // held is not recomputed.
    WipeBignum(which == kP ? DH_get0_p(dh_.get()) : DH_get0_g(dh_.get()));
    int ok = which == kP ? DH_set0_pqg(dh_.get(), value.get(), nullptr, nullptr)
                         : DH_set0_pqg(dh_.get(), nullptr, nullptr, value.get());
    if (ok != 1) return ReportCatalogueError(E_OUTOFMEMORY, source);
    // The structure owns the number now; keeping it here too would free it twice.
    value.release();
    return S_OK;
  }
  pending_[which] = std::move(value);
  if (pending_[kP] != nullptr && pending_[kG] != nullptr &&
      DH_set0_pqg(dh_.get(), pending_[kP].get(), nullptr, pending_[kG].get()) == 1) {
    for (OsslPtr<BIGNUM>& held : pending_) held.release();
  }
  return S_OK;
}

HRESULT Cov_c_DHKey::GetKey(bool private_key, BSTR* out, const char* source) {
  const BIGNUM* value = nullptr;
  if (dh_ != nullptr) value = private_key ? DH_get0_priv_key(dh_.get()) : DH_get0_pub_key(dh_.get());
  return GetBignumProperty(dh_ != nullptr, value, out, source);
}

HRESULT Cov_c_DHKey::PutKey(bool private_key, BSTR text, const char* source) {
  OsslPtr<BIGNUM> value;
  HRESULT hr = ParseBignumProperty(dh_ != nullptr, text, &value, source);
  if (FAILED(hr)) return hr;
  WipeBignum(private_key ? DH_get0_priv_key(dh_.get()) : DH_get0_pub_key(dh_.get()));
  // Only the named half is replaced. Setting a private key does not derive its public key; a
  // GenerateKey call afterwards does.
  int ok = private_key ? DH_set0_key(dh_.get(), nullptr, value.get()) : DH_set0_key(dh_.get(), value.get(), nullptr);
  if (ok != 1) return ReportCatalogueError(E_OUTOFMEMORY, source);
  value.release();
  return S_OK;
}

HRESULT Cov_c_DHKey::get_prime(BSTR* pVal) { return GetParameter(kP, pVal, "Cov_c_DHKey::get_Prime()"); }
HRESULT Cov_c_DHKey::put_prime(BSTR newVal) { return PutParameter(kP, newVal, "Cov_c_DHKey::put_Prime()"); }
HRESULT Cov_c_DHKey::get_generator(BSTR* pVal) { return GetParameter(kG, pVal, "Cov_c_DHKey::get_ParamGenerator()"); }
HRESULT Cov_c_DHKey::put_generator(BSTR newVal) {
  return PutParameter(kG, newVal, "Cov_c_DHKey::put_ParamGenerator()");
}
HRESULT Cov_c_DHKey::get_privateKey(BSTR* pVal) { return GetKey(true, pVal, "Cov_c_DHKey::get_PrivateKey()"); }
HRESULT Cov_c_DHKey::put_privateKey(BSTR newVal) { return PutKey(true, newVal, "Cov_c_DHKey::put_PrivateKey()"); }
HRESULT Cov_c_DHKey::get_publicKey(BSTR* pVal) { return GetKey(false, pVal, "Cov_c_DHKey::get_PublicKey()"); }
HRESULT Cov_c_DHKey::put_publicKey(BSTR newVal) { return PutKey(false, newVal, "Cov_c_DHKey::put_PublicKey()"); }

}  // namespace ov
