/*
 * Runs each key operation over the single OpenSSL structure in rsa_: arguments and key parts are
 * checked, hexadecimal text is decoded to bytes, OpenSSL does the arithmetic, and the result goes
 * back as hexadecimal text. Generation, import and ReplaceStructure put a new structure in rsa_,
 * each after opening a SharedKeys::Change on shared_, the member through which ShareKey hands the
 * key out. Signing and verifying both obtain their DigestInfo from BuildRsaDigestInfo, so the
 * bytes compared are built the same way as the bytes signed. A fresh object holds an empty
 * structure, so a key must be generated, imported or assigned before the other operations succeed.
 */
#include "keys/Cov_c_RSAKey.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <array>
#include <climits>
#include <cstring>

#include "frame/crypto_init.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/hex.h"

namespace ov {

namespace {

constexpr const char* kGenerateKeySource = "Cov_c_RSAKey::GenerateKey()";
constexpr const char* kSignSource = "Cov_c_RSAKey::Sign()";
constexpr const char* kVerifySource = "Cov_c_RSAKey::Verify()";
constexpr const char* kMaxEncryptSizeSource = "Cov_c_RSAKey::get_maxEncryptSize()";
constexpr const char* kEncryptSource = "Cov_c_RSAKey::encrypt()";
// Both exports report under this one source name, and both imports under the next.
constexpr const char* kExportSource = "Cov_c_RSAKey::ExportObject()";
constexpr const char* kImportSource = "Cov_c_RSAKey::ImportPrivateKey()";
constexpr const char* kKeyTypeSource = "Cov_c_RSAKey::get_keyType()";

constexpr HRESULT kNotInitialised = CatalogueCode(0xC2050341);
constexpr HRESULT kGenerateFailed = CatalogueCode(0xC2050342);
constexpr HRESULT kNoDataToSign = CatalogueCode(0xC2050345);
constexpr HRESULT kOddHex = CatalogueCode(0xC2050346);
constexpr HRESULT kDigestTooLong = CatalogueCode(0xC2050347);
constexpr HRESULT kSignFailed = CatalogueCode(0xC2050348);
constexpr HRESULT kNoSignature = CatalogueCode(0xC2050349);
constexpr HRESULT kPublicKeyMissing = CatalogueCode(0xC2050354);
constexpr HRESULT kPrivateKeyMissing = CatalogueCode(0xC2050355);

// Signatures and raw results are produced into buffers of this size.
constexpr int kResultBufferSize = 2048;
// Verify accepts digests of at most this many hexadecimal characters (made
// for 20-byte digests)...
constexpr UINT kMaxVerifyDigestChars = 42;

// ...and, for the standard PKCS#1 rows, a digest of that algorithm's own
// length.
UINT MaxVerifyDigestChars(long algo) {
  static constexpr struct {
    long algo;
    UINT digest_bytes;
  } kStandardRows[] = {
      {ORVANE_RSA_SIGN_ALGORITHM_PKCS1_SHA1, 20},   {ORVANE_RSA_SIGN_ALGORITHM_PKCS1_SHA224, 28},
      {ORVANE_RSA_SIGN_ALGORITHM_PKCS1_SHA256, 32}, {ORVANE_RSA_SIGN_ALGORITHM_PKCS1_SHA384, 48},
      {ORVANE_RSA_SIGN_ALGORITHM_PKCS1_SHA512, 64},
  };
  // A row counts only when it raises the limit: SHA-256 gives 2 * 32 = 64 characters, while SHA-1
  // needs 40, which is below 42, and so falls through to the general limit.
  for (const auto& row : kStandardRows)
    if (row.algo == algo && 2 * row.digest_bytes > kMaxVerifyDigestChars) return 2 * row.digest_bytes;
  return kMaxVerifyDigestChars;
}
// PKCS#1 v1.5 padding takes at least this many bytes of the block.
constexpr int kPkcs1PaddingSize = 11;

// The codes are matched by position to the members of KeyStorageCodes, which is why they are not
// in numerical order.
constexpr KeyStorageCodes kStorageCodes = {
    CatalogueCode(0xC205034E), CatalogueCode(0xC205034B), CatalogueCode(0xC205034C),
    CatalogueCode(0xC205034D), CatalogueCode(0xC205034A),
};

// These adapters hide the RSA type behind void*, so that a KeyPartCodec can hold plain function
// pointers for any kind of key.
void* NewRsa() { return RSA_new(); }
int EncodePrivate(const void* key, unsigned char** out) { return i2d_RSAPrivateKey(static_cast<const RSA*>(key), out); }
// Follows the d2i convention: on success the input pointer is moved past the bytes read, and null
// is returned on failure.
void* DecodePrivate(void** key, const unsigned char** in, long length) {
  return d2i_RSAPrivateKey(reinterpret_cast<RSA**>(key), in, length);
}
int EncodePublic(const void* key, unsigned char** out) { return i2d_RSAPublicKey(static_cast<const RSA*>(key), out); }
void* DecodePublic(void** key, const unsigned char** in, long length) {
  return d2i_RSAPublicKey(reinterpret_cast<RSA**>(key), in, length);
}

const KeyPartCodec kPrivateCodec = {&NewRsa, &EncodePrivate, &DecodePrivate, "RSA PRIVATE KEY"};
const KeyPartCodec kPublicCodec = {&NewRsa, &EncodePublic, &DecodePublic, "RSA PUBLIC KEY"};

// The PKCS#8 and SubjectPublicKeyInfo forms openssl writes, read besides
// the class's own.
void* TakeRsa(const EVP_PKEY* key) { return EVP_PKEY_get1_RSA(const_cast<EVP_PKEY*>(key)); }
// Indexed by KeyPart.
const StandardKeyForm kStandardForms[] = {{KeyPart::kPrivateKey, EVP_PKEY_RSA, &TakeRsa},
                                          {KeyPart::kPublicKey, EVP_PKEY_RSA, &TakeRsa}};

// Any part other than the private key gets the public codec.
const KeyPartCodec& CodecFor(KeyPart part) { return part == KeyPart::kPrivateKey ? kPrivateCodec : kPublicCodec; }

// Lengths below 128 take one byte. Longer ones take a byte of 0x80 plus the count of length bytes,
// then the length itself, highest byte first: 300 is 0x012C and is written 82 01 2C.
void AppendDerLength(size_t length, std::vector<uint8_t>* out) {
  if (length < 0x80) {
    out->push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t bytes[sizeof(size_t)];
  int n = 0;
  // Collects the bytes lowest first; the closing loop writes them out in reverse, as DER wants.
  for (size_t rest = length; rest != 0; rest >>= 8) bytes[n++] = static_cast<uint8_t>(rest & 0xFF);
  out->push_back(static_cast<uint8_t>(0x80 | n));
  while (n > 0) out->push_back(bytes[--n]);
}

// Appends to out without clearing it, so several elements can be written one after another into
// the same parent. content must not point into out, which may reallocate while it grows.
void AppendDer(uint8_t tag, std::span<const uint8_t> content, std::vector<uint8_t>* out) {
  out->push_back(tag);
  AppendDerLength(content.size(), out);
  out->insert(out->end(), content.begin(), content.end());
}

// The modulus must fit the result buffers.
[[nodiscard]] bool FitsResultBuffer(const RSA* rsa) {
  // RSA_size is the modulus length in bytes, and OpenSSL writes up to that many bytes into the
  // caller's buffer without knowing how large it is.
  if (RSA_size(rsa) <= kResultBufferSize) return true;
  ERR_raise(ERR_LIB_RSA, RSA_R_MODULUS_TOO_LARGE);
  return false;
}

}  // namespace

// Builds from the inside outwards, because each DER header needs the finished length of its
// content. With a 9-byte identifier and a 20-byte digest, the algorithm content is 11 + 2 = 13
// bytes, the body 15 + 22 = 37, and the result 39.
bool BuildRsaDigestInfo(int nid, std::span<const uint8_t> digest, std::vector<uint8_t>* out) {
  out->clear();
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  if (object == nullptr) {
    ERR_raise(ERR_LIB_RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE);
    return false;
  }
  size_t oid_length = OBJ_length(object);
  const unsigned char* oid = OBJ_get0_data(object);
  // The null test above is not enough: OpenSSL has an object for the undefined NID 0, and that
  // object carries no identifier bytes.
  if (oid_length == 0 || oid == nullptr) {
    ERR_raise(ERR_LIB_RSA, RSA_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD);
    return false;
  }
  std::vector<uint8_t> algorithm;
  AppendDer(0x06, std::span<const uint8_t>(oid, oid_length), &algorithm);
  algorithm.push_back(0x05);  // NULL parameters
  algorithm.push_back(0x00);
  std::vector<uint8_t> body;
  AppendDer(0x30, algorithm, &body);
  AppendDer(0x04, digest, &body);
  AppendDer(0x30, body, out);
  // The body holds a copy of the digest. The result holds another, which Sign and Verify keep in a
  // SecretBytes.
  WipeContents(body);
  return true;
}

std::span<const InterfaceEntry> Cov_c_RSAKey::InterfaceMap() {
  // The exportable-key and IDispatch identifiers are both answered through Iov_c_RSAKey. The table
  // is static because the returned span refers to it after the call.
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Cov_c_RSAKey, Iov_c_RSAKey),
      OV_INTERFACE_AS(Cov_c_RSAKey, IID_Iov_c_ExportableKey, Iov_c_RSAKey),
      OV_INTERFACE_AS(Cov_c_RSAKey, IID_IDispatch, Iov_c_RSAKey),
      OV_INTERFACE(Cov_c_RSAKey, ISupportErrorInfo),
      OV_INTERFACE(Cov_c_RSAKey, IConnectionPointContainer),
      OV_INTERFACE(Cov_c_RSAKey, IOvSharedKey),
  };
  return kMap;
}

std::span<const IID* const> Cov_c_RSAKey::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_RSAKey, &IID_Iov_c_ExportableKey};
  return kIids;
}

Cov_c_RSAKey::~Cov_c_RSAKey() = default;

HRESULT Cov_c_RSAKey::FinalConstruct() {
  EnsureCryptoProviders();
  // An object whose structure could not be created still exists; every
  // method that needs the key then reports E_OUTOFMEMORY.
  rsa_.reset(RSA_new());
  return S_OK;
}

// --- Iov_c_ExportableKey ----------------------------------------------------------------

HRESULT Cov_c_RSAKey::get_keyType(ORVANE_ASYMMETRIC_KEY_TYPE* pVal) {
  if (pVal == nullptr) return ReportCatalogueError(E_POINTER, kKeyTypeSource);
  *pVal = ORVANE_RSA_KEY;
  return S_OK;
}

HRESULT Cov_c_RSAKey::ExportPrivateKey(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                       BSTR* exportString) {
  return ExportObject(rsa_.get(), kPrivateCodec, kStorageCodes, fmt, algo, passPhrase, exportString, kExportSource);
}

HRESULT Cov_c_RSAKey::ExportPublicKey(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                      BSTR* exportString) {
  return ExportObject(rsa_.get(), kPublicCodec, kStorageCodes, fmt, algo, passPhrase, exportString, kExportSource);
}

HRESULT Cov_c_RSAKey::ImportPrivateKey(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) {
  return Import(KeyPart::kPrivateKey, fmt, passPhrase, importString);
}

HRESULT Cov_c_RSAKey::ImportPublicKey(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) {
  return Import(KeyPart::kPublicKey, fmt, passPhrase, importString);
}

HRESULT Cov_c_RSAKey::ShareKey(KeyWanted which, EVP_PKEY** out) {
  if (out == nullptr) return E_POINTER;
  // Any request other than the private key is answered with the public part.
  const KeyPart part = which == KeyWanted::kPrivate ? KeyPart::kPrivateKey : KeyPart::kPublicKey;
  return shared_.Share(which, rsa_.get(), CodecFor(part), EVP_PKEY_RSA, out);
}

HRESULT Cov_c_RSAKey::Import(KeyPart part, long fmt, BSTR passPhrase, BSTR importString) {
  // Opened before anything can touch rsa_ and held until return, so the replacement below happens
  // within its lifetime.
  SharedKeys::Change change(&shared_);
  void* decoded = nullptr;
  // The ov:: qualifier is needed: the member ImportPrivateKey would otherwise hide the free
  // function. That function serves both parts, and the codec and standard form passed in decide
  // which one is read.
  HRESULT hr =
      ov::ImportPrivateKey(CodecFor(part), kStorageCodes, fmt, passPhrase, importString, &decoded, kImportSource,
                           StandardFormFor(kStandardForms, part));
  // Returning here leaves the key the object already held in place.
  if (FAILED(hr)) return hr;
  // Takes ownership of the decoded structure and frees the previous one.
  rsa_.reset(static_cast<RSA*>(decoded));
  return S_OK;
}

// --- Generation ---------------------------------------------------------------------------

HRESULT Cov_c_RSAKey::GenerateKey(LONG exponent, LONG bits) {
  SharedKeys::Change change(&shared_);
  // Generation fills a separate structure, yet an object whose own structure is absent still
  // reports E_OUTOFMEMORY here.
  if (rsa_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kGenerateKeySource);
  // A key the signing and raw operations could not serve is not generated
  // (and a modulus of that size would take hours to find).
  if (bits > kResultBufferSize * 8) {
    ERR_raise(ERR_LIB_RSA, RSA_R_MODULUS_TOO_LARGE);
    return ReportCatalogueError(kGenerateFailed, kGenerateKeySource);
  }
  // The key is generated apart from rsa_, so a failed generation leaves the current key usable.
  OsslPtr<RSA> fresh(RSA_new());
  OsslPtr<BIGNUM> e(BN_new());
  // Events reach this object from inside RSA_generate_key_ex, while the old key is still in rsa_.
  ProgressCallback callback(this);
  if (fresh == nullptr || e == nullptr || callback.get() == nullptr)
    return ReportCatalogueError(E_OUTOFMEMORY, kGenerateKeySource);
  // The exponent is read as the unsigned 32-bit value it holds.
  LibContextScope context;  // the primes' random numbers
  if (BN_set_word(e.get(), static_cast<uint32_t>(exponent)) != 1 ||
      RSA_generate_key_ex(fresh.get(), bits, e.get(), callback.get()) != 1)
    return ReportCatalogueError(kGenerateFailed, kGenerateKeySource);
  rsa_ = std::move(fresh);
  return S_OK;
}

// --- Signatures -----------------------------------------------------------------------------

HRESULT Cov_c_RSAKey::Sign(ORVANE_RSA_SIGN_ALGORITHM algo, BSTR hexStrMessageDigest, BSTR* hexSignature) {
  // The output pointer is tested before it is cleared, so the later error returns leave the client
  // a null string.
  if (hexStrMessageDigest == nullptr || hexSignature == nullptr) return ReportCatalogueError(E_INVALIDARG, kSignSource);
  *hexSignature = nullptr;
  HRESULT hr = CheckHexInput(hexStrMessageDigest, kNoDataToSign, kOddHex, kSignSource);
  if (FAILED(hr)) return hr;
  if (rsa_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kSignSource);
  if (!RsaHasPrivateKey(rsa_.get())) return ReportCatalogueError(kPrivateKeyMissing, kSignSource);

  SecretBytes digest = DecodeHexHalf(hexStrMessageDigest);
  SecretBytes digest_info;
  // The algorithm value is passed on as an OpenSSL NID. The digest's length is not compared with
  // the algorithm here; the key size sets the limit below.
  if (!FitsResultBuffer(rsa_.get()) || !BuildRsaDigestInfo(algo, digest.span(), &digest_info.get()))
    return ReportCatalogueError(kSignFailed, kSignSource);
  // The DigestInfo must leave room for the padding: a 1024-bit key has a 128-byte block, so at
  // most 117 bytes fit.
  if (digest_info.size() > static_cast<size_t>(RSA_size(rsa_.get()) - kPkcs1PaddingSize)) {
    ERR_raise(ERR_LIB_RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
    return ReportCatalogueError(kSignFailed, kSignSource);
  }
  std::array<uint8_t, kResultBufferSize> signature;
  LibContextScope context;  // blinding draws random numbers
  // Private encryption with this padding builds block type 1. The result is as long as the
  // modulus, so a 1024-bit key gives 128 bytes, or 256 characters.
  int length = RSA_private_encrypt(static_cast<int>(digest_info.size()), digest_info.data(), signature.data(),
                                   rsa_.get(), RSA_PKCS1_PADDING);
  if (length <= 0) return ReportCatalogueError(kSignFailed, kSignSource);
  *hexSignature = AsciiToBstr(HexEncode(std::span<const uint8_t>(signature.data(), static_cast<size_t>(length))));
  if (*hexSignature == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kSignSource);
  return S_OK;
}

HRESULT Cov_c_RSAKey::Verify(ORVANE_RSA_SIGN_ALGORITHM algo, BSTR hexStrMessageDigest, BSTR hexSignature,
                             VARIANT_BOOL* bValid) {
  // The key is checked before the arguments, so a missing public key is reported even when the
  // arguments are null as well. Sign does this the other way round.
  if (rsa_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kVerifySource);
  if (!RsaHasPublicKey(rsa_.get())) return ReportCatalogueError(kPublicKeyMissing, kVerifySource);
  if (hexStrMessageDigest == nullptr || hexSignature == nullptr || bValid == nullptr)
    return ReportCatalogueError(E_INVALIDARG, kVerifySource);
  *bValid = 0;
  HRESULT hr = CheckHexInput(hexSignature, kNoSignature, kOddHex, kVerifySource);
  if (FAILED(hr)) return hr;
  hr = CheckHexInput(hexStrMessageDigest, kNoDataToSign, kOddHex, kVerifySource);
  if (FAILED(hr)) return hr;
  // This is an upper limit only; a shorter digest goes on to the comparison as it is.
  if (SysStringLen(hexStrMessageDigest) > MaxVerifyDigestChars(algo))
    return ReportCatalogueError(kDigestTooLong, kVerifySource);

  std::vector<uint8_t> signature = HexDecodeWide(hexSignature, SysStringLen(hexSignature) / 2);
  SecretBytes digest = DecodeHexHalf(hexStrMessageDigest);
  // A signature that does not verify is an answer, not a failure: what
  // OpenSSL queued while finding that out is dropped with it. Running out of
  // memory is no answer.
  VerdictScope verdict;
  bool valid = false;
  int size = RSA_size(rsa_.get());
  SecretBytes expected;
  // A signature must be exactly as long as the modulus, and RSA_public_decrypt below is told to
  // read that many bytes. A wrong length or an algorithm without an identifier leaves valid false,
  // and the call still succeeds.
  if (size > 0 && signature.size() == static_cast<size_t>(size) &&
      BuildRsaDigestInfo(algo, digest.span(), &expected.get())) {
    SecretBytes recovered(std::vector<uint8_t>(static_cast<size_t>(size)));
    int n = RSA_public_decrypt(size, signature.data(), recovered.data(), rsa_.get(), RSA_PKCS1_PADDING);
    // n is -1 when the padding is wrong. The lengths must agree before the bytes are compared,
    // since expected may be longer than the recovered buffer.
    valid = n > 0 && static_cast<size_t>(n) == expected.size() &&
            CRYPTO_memcmp(recovered.data(), expected.data(), expected.size()) == 0;
  }
  if (verdict.OutOfMemory()) return ReportCatalogueError(E_OUTOFMEMORY, kVerifySource);
  *bValid = valid ? 1 : 0;
  return S_OK;
}

// --- Raw operations ------------------------------------------------------------------------

HRESULT Cov_c_RSAKey::get_maxEncryptSize(LONG* pVal) {
  if (rsa_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kMaxEncryptSizeSource);
  if (!RsaHasPrivateKey(rsa_.get())) return ReportCatalogueError(kNotInitialised, kMaxEncryptSizeSource);
  // For a 2048-bit key the result is 256 - 11 = 245 bytes, which is 490 characters of hexadecimal
  // input.
  if (pVal == nullptr) return ReportCatalogueError(E_INVALIDARG, kMaxEncryptSizeSource);
  *pVal = RSA_size(rsa_.get()) - kPkcs1PaddingSize;
  return S_OK;
}

HRESULT Cov_c_RSAKey::PrivateEncrypt(BSTR hexPlainText, BSTR* hexCipherText) {
  return encrypt(kPrivateEncrypt, hexPlainText, hexCipherText);
}

HRESULT Cov_c_RSAKey::PrivateDecrypt(BSTR hexCipherText, BSTR* hexPlainText) {
  return encrypt(kPrivateDecrypt, hexCipherText, hexPlainText);
}

HRESULT Cov_c_RSAKey::PublicEncrypt(BSTR hexPlainText, BSTR* hexCipherText) {
  return encrypt(kPublicEncrypt, hexPlainText, hexCipherText);
}

HRESULT Cov_c_RSAKey::PublicDecrypt(BSTR hexCipherText, BSTR* hexPlainText) {
  return encrypt(kPublicDecrypt, hexCipherText, hexPlainText);
}

// Checks the input, then the key parts, and runs the OpenSSL function the selector picks. The four
// public methods differ only in that selector.
HRESULT Cov_c_RSAKey::encrypt(Operation operation, BSTR input, BSTR* output) {
  // Indexed by Operation, as is kOperations below: both must keep the order private encrypt,
  // private decrypt, public encrypt, public decrypt.
  static constexpr HRESULT kFailure[] = {CatalogueCode(0xC2050350), CatalogueCode(0xC2050351),
                                         CatalogueCode(0xC2050352), CatalogueCode(0xC2050353)};
  using RawOperation = int (*)(int, const unsigned char*, unsigned char*, RSA*, int);
  static constexpr RawOperation kOperations[] = {&RSA_private_encrypt, &RSA_private_decrypt, &RSA_public_encrypt,
                                                 &RSA_public_decrypt};
  if (input == nullptr || output == nullptr || SysStringLen(input) == 0)
    return ReportCatalogueError(E_INVALIDARG, kEncryptSource);
  *output = nullptr;
  if (SysStringLen(input) % 2 != 0) return ReportCatalogueError(kOddHex, kEncryptSource);
  if (rsa_ == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kEncryptSource);
  bool private_operation = operation == kPrivateEncrypt || operation == kPrivateDecrypt;
  if (private_operation && !RsaHasPrivateKey(rsa_.get()))
    return ReportCatalogueError(kPrivateKeyMissing, kEncryptSource);
  // Private operations reach this test too, so all four need the public components.
  if (!RsaHasPublicKey(rsa_.get())) return ReportCatalogueError(kPublicKeyMissing, kEncryptSource);

  SecretBytes data = DecodeHexHalf(input);
  // OpenSSL takes the length as an int, hence the second test. Data too long for the padding is
  // left for OpenSSL to refuse, which ends in the same failure code.
  if (!FitsResultBuffer(rsa_.get()) || data.size() > INT_MAX)
    return ReportCatalogueError(kFailure[operation], kEncryptSource);
  std::array<uint8_t, kResultBufferSize> result;
  LibContextScope context;  // padding and blinding draw random numbers
  int length =
      kOperations[operation](static_cast<int>(data.size()), data.data(), result.data(), rsa_.get(), RSA_PKCS1_PADDING);
  // Zero is a valid length, because a block can decrypt to an empty message; only a negative
  // result is a failure. The buffer is wiped here too, as it may hold part of a plaintext.
  if (length < 0) {
    WipeContents(result);
    return ReportCatalogueError(kFailure[operation], kEncryptSource);
  }
  std::string hex = HexEncode(std::span<const uint8_t>(result.data(), static_cast<size_t>(length)));
  // The text may be a decrypted message, so it is wiped on either return below, including when the
  // string cannot be allocated.
  WipeOnExit wipe_hex(hex);
  WipeContents(result);
  *output = AsciiToBstr(hex);
  if (*output == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kEncryptSource);
  return S_OK;
}

// --- Handing structures in ---------------------------------------------------------------

namespace {

// The old structure goes first, so a null source or a failed copy leaves the object with none and
// gives false. source must not be the key's own structure, which the first step frees.
[[nodiscard]] bool Assign(Cov_c_RSAKey* key, const RSA* source, const KeyPartCodec& codec) {
  key->ReplaceStructure(nullptr);
  if (source != nullptr) key->ReplaceStructure(CopyThroughEncoding(source, codec));
  return key->structure() != nullptr;
}

}  // namespace

// The codec limits what is copied: private components in source are left behind.
bool AssignPublicKey(Cov_c_RSAKey* key, const RSA* source) { return Assign(key, source, kPublicCodec); }

bool AssignPrivateKey(Cov_c_RSAKey* key, const RSA* source) { return Assign(key, source, kPrivateCodec); }

}  // namespace ov
