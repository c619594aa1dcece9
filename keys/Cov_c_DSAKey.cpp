/*
 * Wraps one OpenSSL DSA structure as a COM key object that generates parameters and key pairs,
 * signs and verifies hexadecimal digests, and moves keys in and out as encoded text or single big
 * numbers. Import, parameter generation and the two Assign functions prepare a new structure and
 * swap it in through ReplaceStructure, while the property setters and GenerateKey alter the held
 * one in place. Both routes first create a SharedKeys::Change on shared_, from which ShareKey
 * serves other objects, and a new mutator must do the same. GenerateKey needs p, q and g first;
 * Sign and Verify need a key.
 */
#include "keys/Cov_c_DSAKey.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <array>
#include <climits>
#include <memory>

#include "frame/crypto_init.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/bstr.h"
#include "frame/hex.h"

namespace ov {

namespace {

constexpr const char* kGenerateParametersSource = "Cov_c_DSAKey::GenerateParameters()";
constexpr const char* kGenerateKeySource = "Cov_c_DSAKey::GenerateKey()";
constexpr const char* kSignSource = "Cov_c_DSAKey::Sign()";
constexpr const char* kVerifySource = "Cov_c_DSAKey::Verify()";
// Errors from all three exports carry this source, and those from all three imports the next one,
// whichever key part was asked for.
constexpr const char* kExportSource = "Cov_c_DSAKey::ExportObject()";
constexpr const char* kImportSource = "Cov_c_DSAKey::ImportPrivateKey()";
constexpr const char* kKeyTypeSource = "Cov_c_DSAKey::get_keyType()";

constexpr HRESULT kOddSeed = CatalogueCode(0xC2050330);
constexpr HRESULT kNotInitialised = CatalogueCode(0xC2050331);
constexpr HRESULT kGenerateKeyFailed = CatalogueCode(0xC2050332);
constexpr HRESULT kPublicKeyMissing = CatalogueCode(0xC2050333);
constexpr HRESULT kPrivateKeyMissing = CatalogueCode(0xC2050334);
constexpr HRESULT kNoDataToSign = CatalogueCode(0xC2050335);
constexpr HRESULT kOddHex = CatalogueCode(0xC2050336);
constexpr HRESULT kDigestTooLong = CatalogueCode(0xC2050337);
constexpr HRESULT kSignFailed = CatalogueCode(0xC2050338);
constexpr HRESULT kNoSignature = CatalogueCode(0xC2050339);

// Signatures are produced into a buffer of this size.
constexpr int kSignatureBufferSize = 2048;
// Verify accepts digests of at most this many hexadecimal characters.
constexpr UINT kMaxVerifyDigestChars = 42;
// FIPS 186-3 keys (q longer than 160 bits) pair with SHA-224 to SHA-512:
// their Verify takes digests of up to 64 bytes.
constexpr UINT kMaxVerifyDigestCharsLongQ = 128;
constexpr int kShortQBits = 160;

constexpr KeyStorageCodes kStorageCodes = {
    CatalogueCode(0xC205033E), CatalogueCode(0xC205033B), CatalogueCode(0xC205033C),
    CatalogueCode(0xC205033D), CatalogueCode(0xC205033A),
};

// KeyPartCodec takes functions over void*, so these wrappers put the DSA type back around
// OpenSSL's typed calls. OpenSSL's conventions still hold: an encoder given a null out only
// returns the length, and a decoder moves *in past what it read and returns null on failure.
void* NewDsa() { return DSA_new(); }
int EncodePrivate(const void* key, unsigned char** out) { return i2d_DSAPrivateKey(static_cast<const DSA*>(key), out); }
void* DecodePrivate(void** key, const unsigned char** in, long length) {
  return d2i_DSAPrivateKey(reinterpret_cast<DSA**>(key), in, length);
}
int EncodePublic(const void* key, unsigned char** out) { return i2d_DSAPublicKey(static_cast<const DSA*>(key), out); }
int EncodeParameters(const void* key, unsigned char** out) { return i2d_DSAparams(static_cast<const DSA*>(key), out); }
void* DecodeParameters(void** key, const unsigned char** in, long length) {
  return d2i_DSAparams(reinterpret_cast<DSA**>(key), in, length);
}

const KeyPartCodec kPrivateCodec = {&NewDsa, &EncodePrivate, &DecodePrivate, "DSA PRIVATE KEY"};
const KeyPartCodec kPublicCodec = {&NewDsa, &EncodePublic, &DsaPublicKeyD2i, "DSA PUBLIC KEY"};
// Differs from kPublicCodec in its encoder alone and serves structures that hold a public key
// without p, q and g. Since both share one decoder, an import need not know beforehand which form
// it is reading.
const KeyPartCodec kPublicAloneCodec = {&NewDsa, &DsaPublicKeyAloneI2d, &DsaPublicKeyD2i, "DSA PUBLIC KEY"};
const KeyPartCodec kParametersCodec = {&NewDsa, &EncodeParameters, &DecodeParameters, "DSA PARAMETERS"};

// The PKCS#8 and SubjectPublicKeyInfo forms openssl writes, read besides
// the class's own.
void* TakeDsa(const EVP_PKEY* key) { return EVP_PKEY_get1_DSA(const_cast<EVP_PKEY*>(key)); }
// Indexed by KeyPart; the DSA parameters have no standard form.
const StandardKeyForm kStandardForms[] = {{KeyPart::kPrivateKey, EVP_PKEY_DSA, &TakeDsa},
                                          {KeyPart::kPublicKey, EVP_PKEY_DSA, &TakeDsa}};

const KeyPartCodec& CodecFor(KeyPart part) {
  switch (part) {
    case KeyPart::kPrivateKey:
      return kPrivateCodec;
    case KeyPart::kPublicKey:
      return kPublicCodec;
    case KeyPart::kParameters:
      break;
  }
  return kParametersCodec;
}

// Parameters no key can be generated from. A negative or zero value, a q
// longer than p or a modulus beyond OpenSSL's DSA limit give nothing usable.
[[nodiscard]] bool UsableForKeyGeneration(const DSA* dsa) {
  // The three pointers are used without a null check, so the caller must have seen
  // DsaHasParameters succeed, as GenerateKey does.
  const BIGNUM* p = DSA_get0_p(dsa);
  const BIGNUM* q = DSA_get0_q(dsa);
  const BIGNUM* g = DSA_get0_g(dsa);
  for (const BIGNUM* value : {p, q, g})
    if (BN_is_negative(value) || BN_is_zero(value)) return false;
  return BN_num_bits(p) <= OPENSSL_DSA_MAX_MODULUS_BITS && BN_num_bits(q) <= BN_num_bits(p);
}

// A new key pair from the structure's parameters: x uniformly random in
// [1, q - 1] and y = g^x mod p, replacing any keys held before. OpenSSL 3's
// DSA_generate_key does the same but refuses parameter sizes outside FIPS
// 186-4 (512 bits, for one) unless it generated them itself; parameters
// that were imported or set must work like generated ones.
[[nodiscard]] bool GenerateKeyPair(DSA* dsa) {
  const BIGNUM* p = DSA_get0_p(dsa);
  const BIGNUM* q = DSA_get0_q(dsa);
  const BIGNUM* g = DSA_get0_g(dsa);
  OsslPtr<BN_CTX> ctx(BN_CTX_secure_new_ex(CryptoLibContext()));
  OsslPtr<BIGNUM> x(BN_secure_new());
  OsslPtr<BIGNUM> y(BN_new());
  // A copy, because the subtraction below works in place and q belongs to dsa. The draw runs from
  // 0 up to but not including the range, and adding 1 shifts it: with q = 11 the range is 10, the
  // draw 0 to 9 and x 1 to 10. With q = 1 the range is 0 and the draw fails.
  OsslPtr<BIGNUM> range(BN_dup(q));
  if (ctx == nullptr || x == nullptr || y == nullptr || range == nullptr) return false;
  // The BN_CTX belongs to the library's context, and with it the draw.
  if (BN_sub_word(range.get(), 1) != 1 || BN_priv_rand_range_ex(x.get(), range.get(), 0, ctx.get()) != 1 ||
      BN_add_word(x.get(), 1) != 1)
    return false;
  // BN_mod_exp looks for this flag on the exponent and then takes its constant-time path, so it
  // must be set before the call. Without it the timing could depend on the private x.
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp(y.get(), g, x.get(), p, ctx.get()) != 1) return false;
  WipeBignum(DSA_get0_pub_key(dsa));
  if (DSA_set0_key(dsa, y.get(), x.get()) != 1) return false;
  y.release();
  x.release();
  return true;
}

}  // namespace

std::span<const InterfaceEntry> Cov_c_DSAKey::InterfaceMap() {
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Cov_c_DSAKey, Iov_c_DSAKey),
      OV_INTERFACE_AS(Cov_c_DSAKey, IID_Iov_c_ExportableKey, Iov_c_DSAKey),
      OV_INTERFACE_AS(Cov_c_DSAKey, IID_IDispatch, Iov_c_DSAKey),
      OV_INTERFACE(Cov_c_DSAKey, ISupportErrorInfo),
      OV_INTERFACE(Cov_c_DSAKey, IConnectionPointContainer),
      OV_INTERFACE(Cov_c_DSAKey, IOvSharedKey),
  };
  return kMap;
}

std::span<const IID* const> Cov_c_DSAKey::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_DSAKey, &IID_Iov_c_ExportableKey};
  return kIids;
}

Cov_c_DSAKey::~Cov_c_DSAKey() = default;

HRESULT Cov_c_DSAKey::FinalConstruct() {
  EnsureCryptoProviders();
  dsa_.reset(DSA_new());
  return S_OK;
}

// After construction the structure is exchanged only here, so that dsa_, the waiting parameters
// and public_key_alone_ change together under one Change. A null dsa is allowed and leaves the
// object without a structure, as the Assign functions do at their start.
void Cov_c_DSAKey::ReplaceStructure(OsslPtr<DSA> dsa, bool public_key_alone) {
  SharedKeys::Change change(&shared_);
  dsa_ = std::move(dsa);
  for (OsslPtr<BIGNUM>& value : pending_) value.reset();
  public_key_alone_ = public_key_alone;
}

// --- Iov_c_ExportableKey ----------------------------------------------------------------

HRESULT Cov_c_DSAKey::get_keyType(ORVANE_ASYMMETRIC_KEY_TYPE* pVal) {
  if (pVal == nullptr) return ReportCatalogueError(E_POINTER, kKeyTypeSource);
  *pVal = ORVANE_DSA_KEY;
  return S_OK;
}

HRESULT Cov_c_DSAKey::ExportPrivateKey(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                       BSTR* exportString) {
  return Export(KeyPart::kPrivateKey, fmt, algo, passPhrase, exportString);
}

HRESULT Cov_c_DSAKey::ExportPublicKey(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                      BSTR* exportString) {
  return Export(KeyPart::kPublicKey, fmt, algo, passPhrase, exportString);
}

HRESULT Cov_c_DSAKey::ExportParameters(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                       BSTR* exportString) {
  return Export(KeyPart::kParameters, fmt, algo, passPhrase, exportString);
}

HRESULT Cov_c_DSAKey::ImportPrivateKey(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) {
  return Import(KeyPart::kPrivateKey, fmt, passPhrase, importString);
}

HRESULT Cov_c_DSAKey::ImportPublicKey(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) {
  return Import(KeyPart::kPublicKey, fmt, passPhrase, importString);
}

HRESULT Cov_c_DSAKey::ImportParameters(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) {
  return Import(KeyPart::kParameters, fmt, passPhrase, importString);
}

const KeyPartCodec& Cov_c_DSAKey::ExportCodec(KeyPart part) const {
  return part == KeyPart::kPublicKey && public_key_alone_ ? kPublicAloneCodec : CodecFor(part);
}

HRESULT Cov_c_DSAKey::Export(KeyPart part, long fmt, long algo, BSTR passPhrase, BSTR* out) {
  return ExportObject(dsa_.get(), ExportCodec(part), kStorageCodes, fmt, algo, passPhrase, out, kExportSource);
}

// Picks the codec an export would, so a public key held without parameters is shared in that form.
// A request other than kPrivate is served as public. A null out gets a bare E_POINTER, with no
// error report.
HRESULT Cov_c_DSAKey::ShareKey(KeyWanted which, EVP_PKEY** out) {
  if (out == nullptr) return E_POINTER;
  return shared_.Share(which, dsa_.get(),
                       ExportCodec(which == KeyWanted::kPrivate ? KeyPart::kPrivateKey : KeyPart::kPublicKey),
                       EVP_PKEY_DSA, out);
}

HRESULT Cov_c_DSAKey::Import(KeyPart part, long fmt, BSTR passPhrase, BSTR text) {
  void* decoded = nullptr;
  // The ov:: is needed: inside the class the plain name finds the member ImportPrivateKey, not the
  // free function. CodecFor is used instead of ExportCodec because public_key_alone_ describes the
  // key about to be replaced, not the text being read.
  HRESULT hr = ov::ImportPrivateKey(CodecFor(part), kStorageCodes, fmt, passPhrase, text, &decoded, kImportSource,
                                    StandardFormFor(kStandardForms, part));
  if (FAILED(hr)) return hr;
  OsslPtr<DSA> key(static_cast<DSA*>(decoded));
  // Only the INTEGER form of a public key comes without parameters.
  bool alone = part == KeyPart::kPublicKey && DSA_get0_p(key.get()) == nullptr;
  // Up to here the old key is untouched, so a failed import changes nothing. A successful one
  // replaces the whole structure: importing parameters also drops the keys held before.
  ReplaceStructure(std::move(key), alone);
  return S_OK;
}

// --- Big-number properties ------------------------------------------------------------

HRESULT Cov_c_DSAKey::GetParameter(Parameter which, BSTR* out, const char* source) {
  const BIGNUM* value = nullptr;
  if (dsa_ != nullptr) {
    const BIGNUM* held[3];
    DSA_get0_pqg(dsa_.get(), &held[kP], &held[kQ], &held[kG]);
    // The enumerators index held and pending_ alike. A value not yet in the structure is taken
    // from the waiting ones, so p can be read back before q and g are set.
    value = held[which] != nullptr ? held[which] : pending_[which].get();
  }
  return GetBignumProperty(dsa_ != nullptr, value, out, source);
}

HRESULT Cov_c_DSAKey::PutParameter(Parameter which, BSTR text, const char* source) {
  SharedKeys::Change change(&shared_);
  OsslPtr<BIGNUM> value;
  HRESULT hr = ParseBignumProperty(dsa_ != nullptr, text, &value, source);
  if (FAILED(hr)) return hr;
  if (DsaHasParameters(dsa_.get())) {
    // A null slot makes DSA_set0_pqg keep the value it has. For put_q the slots are {null, value,
    // null}, so q alone is replaced, and keys already held are not recomputed. The old number is
    // wiped first because the call frees it.
    BIGNUM* slots[3] = {nullptr, nullptr, nullptr};
    slots[which] = value.get();
    const BIGNUM* held[3];
    DSA_get0_pqg(dsa_.get(), &held[kP], &held[kQ], &held[kG]);
    WipeBignum(held[which]);
    if (DSA_set0_pqg(dsa_.get(), slots[kP], slots[kQ], slots[kG]) != 1)
      return ReportCatalogueError(E_OUTOFMEMORY, source);
    value.release();
    return S_OK;
  }
  // DSA_set0_pqg refuses a null for a field that is still empty, so the values wait here until the
  // third arrives, in whatever order they are set. Setting p twice before that keeps the later
  // one. Once the structure has taken all three it owns them, hence the release.
  pending_[which] = std::move(value);
  if (pending_[kP] != nullptr && pending_[kQ] != nullptr && pending_[kG] != nullptr &&
      DSA_set0_pqg(dsa_.get(), pending_[kP].get(), pending_[kQ].get(), pending_[kG].get()) == 1) {
    for (OsslPtr<BIGNUM>& held : pending_) held.release();
  }
  return S_OK;
}

HRESULT Cov_c_DSAKey::GetKey(bool private_key, BSTR* out, const char* source) {
  if (dsa_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, source);
  const BIGNUM* value = private_key ? DSA_get0_priv_key(dsa_.get()) : DSA_get0_pub_key(dsa_.get());
  if (value == nullptr) return ReportCatalogueError(private_key ? kPrivateKeyMissing : kPublicKeyMissing, source);
  if (out == nullptr) return ReportCatalogueError(E_INVALIDARG, source);
  *out = BignumToHex(value);
  if (*out == nullptr) return ReportCatalogueError(E_FAIL, source);
  return S_OK;
}

HRESULT Cov_c_DSAKey::PutKey(bool private_key, BSTR text, const char* source) {
  SharedKeys::Change change(&shared_);
  OsslPtr<BIGNUM> value;
  HRESULT hr = ParseBignumProperty(dsa_ != nullptr, text, &value, source);
  if (FAILED(hr)) return hr;
  // Replaces one half of the pair and does not derive the other, so a caller who sets both by hand
  // has to supply values that match.
  WipeBignum(private_key ? DSA_get0_priv_key(dsa_.get()) : DSA_get0_pub_key(dsa_.get()));
  int ok =
      private_key ? DSA_set0_key(dsa_.get(), nullptr, value.get()) : DSA_set0_key(dsa_.get(), value.get(), nullptr);
  if (ok != 1) return ReportCatalogueError(E_OUTOFMEMORY, source);
  value.release();
  return S_OK;
}

HRESULT Cov_c_DSAKey::get_p(BSTR* pVal) { return GetParameter(kP, pVal, "Cov_c_DSAKey::get_p()"); }
HRESULT Cov_c_DSAKey::put_p(BSTR newVal) { return PutParameter(kP, newVal, "Cov_c_DSAKey::put_p()"); }
HRESULT Cov_c_DSAKey::get_g(BSTR* pVal) { return GetParameter(kG, pVal, "Cov_c_DSAKey::get_g()"); }
HRESULT Cov_c_DSAKey::put_g(BSTR newVal) { return PutParameter(kG, newVal, "Cov_c_DSAKey::put_g()"); }
HRESULT Cov_c_DSAKey::get_q(BSTR* pVal) { return GetParameter(kQ, pVal, "Cov_c_DSAKey::get_q()"); }
HRESULT Cov_c_DSAKey::put_q(BSTR newVal) { return PutParameter(kQ, newVal, "Cov_c_DSAKey::put_q()"); }
HRESULT Cov_c_DSAKey::get_privateKey(BSTR* pVal) { return GetKey(true, pVal, "Cov_c_DSAKey::get_privateKey()"); }
HRESULT Cov_c_DSAKey::put_privateKey(BSTR newVal) { return PutKey(true, newVal, "Cov_c_DSAKey::put_privateKey()"); }
HRESULT Cov_c_DSAKey::get_publicKey(BSTR* pVal) { return GetKey(false, pVal, "Cov_c_DSAKey::get_publicKey()"); }
HRESULT Cov_c_DSAKey::put_publicKey(BSTR newVal) { return PutKey(false, newVal, "Cov_c_DSAKey::put_publicKey()"); }

// --- Generation ------------------------------------------------------------------------

HRESULT Cov_c_DSAKey::GenerateParameters(LONG bits, BSTR hexStrSeed) {
  SecretBytes seed;
  if (!IsAbsentOrEmpty(hexStrSeed)) {
    // Two characters make one byte: "abc" is refused, while "0a1b" becomes the two bytes 0a and
    // 1b.
    if (SysStringLen(hexStrSeed) % 2 != 0) return ReportCatalogueError(kOddSeed, kGenerateParametersSource);
    seed.get() = HexDecodeWide(hexStrSeed, SysStringLen(hexStrSeed) / 2);
  }
  // Parameters beyond OpenSSL's DSA limit could never be used for a
  // signature, and finding them takes hours.
  if (bits > OPENSSL_DSA_MAX_MODULUS_BITS) {
    // OpenSSL has not been asked to generate anything yet, so the reason is put on its error queue
    // by hand before the report.
    ERR_raise(ERR_LIB_DSA, DSA_R_MODULUS_TOO_LARGE);
    return ReportCatalogueError(E_FAIL, kGenerateParametersSource);
  }
  if (seed.size() > INT_MAX) return ReportCatalogueError(E_FAIL, kGenerateParametersSource);
  OsslPtr<DSA> fresh(DSA_new());
  ProgressCallback callback(this);
  if (fresh == nullptr || callback.get() == nullptr)
    return ReportCatalogueError(E_OUTOFMEMORY, kGenerateParametersSource);
  int counter = 0;
  unsigned long h = 0;
  LibContextScope context;  // the primes' random numbers
  // An empty seed goes in as null with length 0, which makes OpenSSL choose its own.
  if (DSA_generate_parameters_ex(fresh.get(), bits, seed.size() > 0 ? seed.data() : nullptr,
                                 static_cast<int>(seed.size()), &counter, &h, callback.get()) != 1)
    return ReportCatalogueError(E_FAIL, kGenerateParametersSource);
  ReplaceStructure(std::move(fresh));
  return S_OK;
}

HRESULT Cov_c_DSAKey::GenerateKey() {
  SharedKeys::Change change(&shared_);
  if (dsa_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kGenerateKeySource);
  // Parameters still waiting in pending_ do not count: with p and q set on a new object but no g,
  // the answer is kNotInitialised.
  if (!DsaHasParameters(dsa_.get())) return ReportCatalogueError(kNotInitialised, kGenerateKeySource);
  if (!UsableForKeyGeneration(dsa_.get())) {
    ERR_raise(ERR_LIB_DSA, DSA_R_INVALID_PARAMETERS);
    return ReportCatalogueError(kGenerateKeyFailed, kGenerateKeySource);
  }
  if (!GenerateKeyPair(dsa_.get())) return ReportCatalogueError(kGenerateKeyFailed, kGenerateKeySource);
  return S_OK;
}

// --- Signatures ----------------------------------------------------------------------------

HRESULT Cov_c_DSAKey::Sign(BSTR hexStrMessageDigest, BSTR* hexSignature) {
  // Both pointers are checked first because the next statement writes through hexSignature. From
  // then on a failure leaves the caller a null string.
  if (hexStrMessageDigest == nullptr || hexSignature == nullptr) return ReportCatalogueError(E_INVALIDARG, kSignSource);
  *hexSignature = nullptr;
  HRESULT hr = CheckHexInput(hexStrMessageDigest, kNoDataToSign, kOddHex, kSignSource);
  if (FAILED(hr)) return hr;
  if (dsa_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kSignSource);
  if (!DsaHasSigningKey(dsa_.get())) return ReportCatalogueError(kNotInitialised, kSignSource);

  SecretBytes digest = DecodeHexHalf(hexStrMessageDigest);
  // DSA_sign is not told the buffer's size, so the largest possible signature has to be compared
  // with it beforehand. A 160-bit q allows at most 48 bytes, far below 2048.
  if (DSA_size(dsa_.get()) > kSignatureBufferSize || digest.size() > INT_MAX) {
    ERR_raise(ERR_LIB_DSA, DSA_R_MODULUS_TOO_LARGE);
    return ReportCatalogueError(kSignFailed, kSignSource);
  }
  std::array<uint8_t, kSignatureBufferSize> signature;
  // Unsigned, so a length of -1 shows up as 4294967295 and is caught by the comparison with the
  // buffer's size. Without that test the encoding below would read far past the array.
  unsigned int length = 0;
  // DSA_sign reports success with a length of -1 when encoding the
  // signature runs out of memory.
  LibContextScope context;  // the signature's random number
  if (DSA_sign(0, digest.data(), static_cast<int>(digest.size()), signature.data(), &length, dsa_.get()) != 1 ||
      length == 0 || length > signature.size())
    return ReportCatalogueError(kSignFailed, kSignSource);
  *hexSignature = AsciiToBstr(HexEncode(std::span<const uint8_t>(signature.data(), length)));
  if (*hexSignature == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kSignSource);
  return S_OK;
}

HRESULT Cov_c_DSAKey::Verify(BSTR hexStrMessageDigest, BSTR hexSignature, VARIANT_BOOL* bValid) {
  if (dsa_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kVerifySource);
  if (!DsaHasVerifyingKey(dsa_.get())) return ReportCatalogueError(kNotInitialised, kVerifySource);
  if (hexStrMessageDigest == nullptr || hexSignature == nullptr || bValid == nullptr)
    return ReportCatalogueError(E_INVALIDARG, kVerifySource);
  *bValid = 0;
  HRESULT hr = CheckHexInput(hexSignature, kNoSignature, kOddHex, kVerifySource);
  if (FAILED(hr)) return hr;
  hr = CheckHexInput(hexStrMessageDigest, kNoDataToSign, kOddHex, kVerifySource);
  if (FAILED(hr)) return hr;
  const BIGNUM* q = DSA_get0_q(dsa_.get());
  // A q of exactly 160 bits still counts as short and allows 42 characters, or 21 bytes, which
  // leaves room for a 20-byte SHA-1 digest. A 256-bit q allows 128 characters, or 64 bytes, enough
  // for SHA-512.
  const UINT limit = BN_num_bits(q) > kShortQBits ? kMaxVerifyDigestCharsLongQ : kMaxVerifyDigestChars;
  if (SysStringLen(hexStrMessageDigest) > limit) return ReportCatalogueError(kDigestTooLong, kVerifySource);

  std::vector<uint8_t> signature = HexDecodeWide(hexSignature, SysStringLen(hexSignature) / 2);
  SecretBytes digest = DecodeHexHalf(hexStrMessageDigest);
  // DSA_verify takes the length as an int, and a signature beyond that cannot match, so the answer
  // is the 0 already stored and not an error. The digest needs no such test, having been held to
  // 64 bytes above.
  if (signature.size() > INT_MAX) return S_OK;
  // A signature that does not verify is an answer, not a failure: what
  // OpenSSL queued while finding that out is dropped with it. Running out of
  // memory is no answer.
  VerdictScope verdict;
  int result = DSA_verify(0, digest.data(), static_cast<int>(digest.size()), signature.data(),
                          static_cast<int>(signature.size()), dsa_.get());
  // DSA_verify returns 1 for a match, 0 for none and -1 on an error, and only 1 counts as valid.
  // The memory test has to come first, or a shortage would read as a bad signature.
  if (verdict.OutOfMemory()) return ReportCatalogueError(E_OUTOFMEMORY, kVerifySource);
  *bValid = result == 1 ? 1 : 0;
  return S_OK;
}

// --- Handing structures in ---------------------------------------------------------------

bool AssignPublicKey(Cov_c_DSAKey* key, const DSA* source) {
  // The old key goes before the copy is tried, so a failure leaves the object without a structure
  // rather than with its former key. For the same reason source must not be a structure that only
  // key keeps alive. The copy is made by encoding and decoding, so the two objects share no
  // numbers afterwards.
  key->ReplaceStructure(nullptr);
  if (source == nullptr) return false;
  // A source without parameters is copied as its public key alone.
  OsslPtr<DSA> copy = CopyThroughEncoding(source, DsaHasParameters(source) ? kPublicCodec : kPublicAloneCodec);
  bool alone = copy != nullptr && DSA_get0_p(copy.get()) == nullptr;
  key->ReplaceStructure(std::move(copy), alone);
  return key->structure() != nullptr;
}

bool AssignPrivateKey(Cov_c_DSAKey* key, const DSA* source) {
  key->ReplaceStructure(nullptr);
  // No flag for a missing parameter set is worked out here, since the private encoding carries p,
  // q, g and the public key along with x. A null source leaves the object empty and returns false.
  if (source != nullptr) key->ReplaceStructure(CopyThroughEncoding(source, kPrivateCodec));
  return key->structure() != nullptr;
}

}  // namespace ov
