#include "certificate/Cov_c_Certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "certificate/certificate_extensions.h"
#include "certificate/certificate_fields.h"
#include "certificate/certificate_files.h"
#include "certificate/key_handover.h"
#include "certificate/pkcs12_file.h"
#include "frame/crypto_init.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/bstr.h"
#include "frame/hex.h"
#include "frame/secret.h"
#include "frame/text.h"
#include "frame/variant_arrays.h"
#include "hash/digest.h"
#include "keys/key_codecs.h"

namespace ov {

namespace {

constexpr const char* kGetVersionSource = "Cov_c_Certificate::get_Version()";
constexpr const char* kPutVersionSource = "Cov_c_Certificate::put_Version()";
constexpr const char* kGetNotBeforeSource = "Cov_c_Certificate::get_notBefore()";
constexpr const char* kPutNotBeforeSource = "Cov_c_Certificate::put_notBefore()";
constexpr const char* kGetNotAfterSource = "Cov_c_Certificate::get_notAfter()";
constexpr const char* kPutNotAfterSource = "Cov_c_Certificate::put_notAfter()";
constexpr const char* kGetSerialSource = "Cov_c_Certificate::get_serialNumber()";
constexpr const char* kPutSerialSource = "Cov_c_Certificate::put_serialNumber()";
constexpr const char* kGetSubjectSource = "Cov_c_Certificate::get_subjectFDN()";
constexpr const char* kPutSubjectSource = "Cov_c_Certificate::put_subjectFDN()";
constexpr const char* kGetIssuerSource = "Cov_c_Certificate::get_issuerFDN()";
constexpr const char* kPutIssuerSource = "Cov_c_Certificate::put_issuerFDN()";
constexpr const char* kGetPublicKeySource = "Cov_c_Certificate::get_publicKey()";
constexpr const char* kPutPublicKeySource = "Cov_c_Certificate::put_publicKey()";
constexpr const char* kSignSource = "Cov_c_Certificate::Sign()";
constexpr const char* kVerifySource = "Cov_c_Certificate::Verify()";
constexpr const char* kImportRoutineSource = "Cov_c_Certificate::ImportPrivateKey()";
constexpr const char* kImportSource = "Cov_c_Certificate::Import()";
constexpr const char* kExportRoutineSource = "Cov_c_Certificate::ExportObject()";
constexpr const char* kExportSource = "Cov_c_Certificate::Export()";
constexpr const char* kExportToFileSource = "Cov_c_Certificate::ExportToFile()";
constexpr const char* kImportFromFileSource = "Cov_c_Certificate::ImportFromFile()";
constexpr const char* kTextSource = "Cov_c_Certificate::GenerateCertificateText()";
constexpr const char* kExtGetCountSource = "Cov_c_Certificate::ExtGetCount()";
constexpr const char* kExtGetAtSource = "Cov_c_Certificate::ExtGetAt()";
constexpr const char* kExtRemoveAtSource = "Cov_c_Certificate::ExtRemoveAt()";
constexpr const char* kExtAddSource = "Cov_c_Certificate::ExtAdd()";
constexpr const char* kSha1HashSource = "Cov_c_Certificate::get_sha1Hash()";
constexpr const char* kSignatureNameSource = "Cov_c_Certificate::get_signatureAlgorithmName()";
constexpr const char* kExportPkcs12Source = "Cov_c_Certificate::ExportToPKCS12File()";
constexpr const char* kExportPkcs12Aes256Source = "Cov_c_Certificate::ExportToPKCS12FileAES256()";

constexpr HRESULT kVersionRefused = CatalogueCode(0xC2040400);
constexpr HRESULT kDateMemberRefused = CatalogueCode(0xC2040402);
constexpr HRESULT kSerialRefused = CatalogueCode(0xC2040403);
constexpr HRESULT kNameMemberRefused = CatalogueCode(0xC2040405);
constexpr HRESULT kPublicKeyRefused = CatalogueCode(0xC2040410);
constexpr HRESULT kUnsupportedHash = CatalogueCode(0xC2040411);
constexpr HRESULT kSignFailed = CatalogueCode(0xC2040412);
constexpr HRESULT kAlreadySigned = CatalogueCode(0xC204041A);
constexpr HRESULT kBadExtensionIndex = CatalogueCode(0xC204041B);
constexpr HRESULT kInvalidBigNumber = CatalogueCode(0xC2050303);
constexpr HRESULT kFormatNotSupported = CatalogueCode(0xC2050340);

// The certificate follows the DSA key's export and import codes.
constexpr KeyStorageCodes kStorageCodes = {
    CatalogueCode(0xC205033E), CatalogueCode(0xC205033B), CatalogueCode(0xC205033C),
    CatalogueCode(0xC205033D), CatalogueCode(0xC205033A),
};

// Certificates belong to the library's context, so that what OpenSSL does
// with them later (signing, verification, the public key) fetches there.
X509* NewX509InLibContext() { return X509_new_ex(CryptoLibContext(), nullptr); }

void* NewX509() { return NewX509InLibContext(); }
int EncodeX509(const void* certificate, unsigned char** out) {
  return i2d_X509(static_cast<const X509*>(certificate), out);
}
void* DecodeX509(void** certificate, const unsigned char** in, long length) {
  X509* fresh = nullptr;
  X509** target = certificate != nullptr ? reinterpret_cast<X509**>(certificate) : &fresh;
  // d2i_X509 keeps the context of an object it decodes into; a failure
  // frees that object.
  if (*target == nullptr && (*target = NewX509InLibContext()) == nullptr) return nullptr;
  return d2i_X509(target, in, length);
}

// The PEM reader also accepts the older label "X509 CERTIFICATE" for this one.
const KeyPartCodec kCertificateCodec = {&NewX509, &EncodeX509, &DecodeX509, "CERTIFICATE"};

// A library context without algorithms (only the null provider), made on
// first use and freed with the module; null if it cannot be made.
OSSL_LIB_CTX* AlgorithmFreeContext() {
  struct Context {
    Context()
        : context(OSSL_LIB_CTX_new()),
          provider(context != nullptr ? OSSL_PROVIDER_load(context, "null") : nullptr) {}
    ~Context() {
      if (provider != nullptr) OSSL_PROVIDER_unload(provider);
      OSSL_LIB_CTX_free(context);
    }
    OSSL_LIB_CTX* context;
    OSSL_PROVIDER* provider;
  };
  static Context held;
  return held.provider != nullptr ? held.context : nullptr;
}

// True when the certificate encodes to DER that a reader decodes again
// completely. OpenSSL writes fields it cannot encode properly (an unset
// time) with a bogus tag rather than failing.
//
// The copy is decoded in a context without algorithms: OpenSSL decodes the
// public key of a certificate it reads only as far as it can, so whether
// the certificate reads is the same, and the decoder search for the key
// (which costs half as much as an RSA-2048 signature) is not made.
[[nodiscard]] bool EncodesReadably(const X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  bool readable = false;
  if (length > 0) {
    const unsigned char* p = der;
    OSSL_LIB_CTX* context = AlgorithmFreeContext();
    X509* decoded = X509_new_ex(context != nullptr ? context : CryptoLibContext(), nullptr);
    // d2i_X509 frees the object it decodes into when it fails.
    if (decoded != nullptr && d2i_X509(&decoded, &p, length) == nullptr) decoded = nullptr;
    readable = decoded != nullptr && p == der + length;
    X509_free(decoded);
  }
  OPENSSL_free(der);
  return readable;
}

// True while the validity time was never given a value.
[[nodiscard]] bool TimeUnset(const ASN1_TIME* time) { return time == nullptr || ASN1_STRING_length(time) == 0; }

}  // namespace

// --- Shared operations ----------------------------------------------------------------

bool IsSigned(const X509* certificate) {
  if (certificate == nullptr) return false;
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  return signature != nullptr && ASN1_STRING_length(signature) > 0;
}

// --- Object -------------------------------------------------------------------------------

std::span<const InterfaceEntry> Cov_c_Certificate::InterfaceMap() {
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Cov_c_Certificate, Iov_c_Certificate2),
      OV_INTERFACE_AS(Cov_c_Certificate, IID_Iov_c_Certificate, Iov_c_Certificate2),
      OV_INTERFACE_AS(Cov_c_Certificate, IID_IDispatch, Iov_c_Certificate2),
      OV_INTERFACE(Cov_c_Certificate, ISupportErrorInfo),
      OV_INTERFACE(Cov_c_Certificate, IConnectionPointContainer),
  };
  return kMap;
}

std::span<const IID* const> Cov_c_Certificate::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_Certificate2, &IID_Iov_c_Certificate};
  return kIids;
}

Cov_c_Certificate::~Cov_c_Certificate() = default;

HRESULT Cov_c_Certificate::FinalConstruct() {
  // The PKCS#12 bag ciphers and RIPEMD-160 live in the legacy provider.
  EnsureCryptoProviders();
  // An object without a certificate still exists; its members then report
  // E_UNEXPECTED, and an import gives it one.
  certificate_.reset(NewX509InLibContext());
  return S_OK;
}

HRESULT Cov_c_Certificate::CheckChangeable(const char* source) const {
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, source);
  if (IsSigned(certificate_.get())) return ReportCatalogueError(kAlreadySigned, source);
  return S_OK;
}

void Cov_c_Certificate::MarkModified() {
  // i2d_re_X509_tbs flags the body as changed, so that OpenSSL stops reusing
  // the encoding it kept from an import. A body that cannot be encoded yet
  // (a new certificate) only leaves entries in the error queue, which are
  // not this caller's concern.
  ERR_set_mark();
  i2d_re_X509_tbs(certificate_.get(), nullptr);
  ERR_pop_to_mark();
}

// --- Version ----------------------------------------------------------------------------

HRESULT Cov_c_Certificate::get_Version(LONG* pVal) {
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kGetVersionSource);
  if (pVal == nullptr) return ReportCatalogueError(E_INVALIDARG, kGetVersionSource);
  // A version that does not fit reads -1, as where a long has 32 bits: cut
  // to 32 bits it could pass for a valid one (2^32 + 2 for v3).
  const long version = X509_get_version(certificate_.get());
  *pVal = version < INT32_MIN || version > INT32_MAX ? -1 : static_cast<LONG>(version);
  return S_OK;
}

HRESULT Cov_c_Certificate::put_Version(LONG newVal) {
  HRESULT hr = CheckChangeable(kPutVersionSource);
  if (FAILED(hr)) return hr;
  int result = X509_set_version(certificate_.get(), newVal);
  if (result <= 0) return ReportCatalogueError(kVersionRefused, kPutVersionSource, result);
  MarkModified();
  return S_OK;
}

// --- Validity ---------------------------------------------------------------------------

HRESULT Cov_c_Certificate::GetTime(bool not_after, DATE* pVal, const char* source) {
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, source);
  if (pVal == nullptr) return ReportCatalogueError(E_INVALIDARG, source);
  const ASN1_TIME* time =
      not_after ? X509_get0_notAfter(certificate_.get()) : X509_get0_notBefore(certificate_.get());
  HRESULT hr = DateFromUTCTime(time, pVal);
  if (FAILED(hr)) return ReportCatalogueError(hr, source);
  return S_OK;
}

HRESULT Cov_c_Certificate::PutTime(bool not_after, DATE newVal, const char* source) {
  HRESULT hr = CheckChangeable(source);
  if (FAILED(hr)) return hr;
  OsslPtr<ASN1_TIME> time(ASN1_TIME_new());
  if (time == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, source);
  hr = UTCTimeFromDate(newVal, time.get());
  if (FAILED(hr)) return ReportCatalogueError(hr, source);
  int result = not_after ? X509_set1_notAfter(certificate_.get(), time.get())
                         : X509_set1_notBefore(certificate_.get(), time.get());
  if (result == 0) return ReportCatalogueError(kDateMemberRefused, source);
  MarkModified();
  return S_OK;
}

HRESULT Cov_c_Certificate::get_notBefore(DATE* pVal) { return GetTime(false, pVal, kGetNotBeforeSource); }
HRESULT Cov_c_Certificate::put_notBefore(DATE newVal) { return PutTime(false, newVal, kPutNotBeforeSource); }
HRESULT Cov_c_Certificate::get_notAfter(DATE* pVal) { return GetTime(true, pVal, kGetNotAfterSource); }
HRESULT Cov_c_Certificate::put_notAfter(DATE newVal) { return PutTime(true, newVal, kPutNotAfterSource); }

// --- Serial number --------------------------------------------------------------------

HRESULT Cov_c_Certificate::get_serialNumber(BSTR* pVal) {
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kGetSerialSource);
  if (pVal == nullptr) return ReportCatalogueError(E_INVALIDARG, kGetSerialSource);
  *pVal = nullptr;
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate_.get());
  if (serial == nullptr) return ReportCatalogueError(E_FAIL, kGetSerialSource);
  OsslPtr<BIGNUM> number(ASN1_INTEGER_to_BN(serial, nullptr));
  if (number == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kGetSerialSource);
  char* text = BN_bn2dec(number.get());
  if (text == nullptr) return ReportCatalogueError(E_FAIL, kGetSerialSource);
  *pVal = AnsiToBstr(text);
  OPENSSL_free(text);
  if (*pVal == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kGetSerialSource);
  return S_OK;
}

HRESULT Cov_c_Certificate::put_serialNumber(BSTR newVal) {
  HRESULT hr = CheckChangeable(kPutSerialSource);
  if (FAILED(hr)) return hr;
  std::string text = WideToAnsi(WideView(newVal));
  BIGNUM* parsed = nullptr;
  const int digits = BN_dec2bn(&parsed, text.c_str());
  OsslPtr<BIGNUM> number(parsed);
  if (digits == 0) return ReportCatalogueError(kInvalidBigNumber, kPutSerialSource);
  OsslPtr<ASN1_INTEGER> serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
  if (serial == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kPutSerialSource);
  if (X509_set_serialNumber(certificate_.get(), serial.get()) < 1)
    return ReportCatalogueError(kSerialRefused, kPutSerialSource);
  MarkModified();
  return S_OK;
}

// --- Names ------------------------------------------------------------------------------

HRESULT Cov_c_Certificate::GetName(bool subject, VARIANT* pVal, const char* source) {
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, source);
  if (pVal == nullptr) return ReportCatalogueError(E_INVALIDARG, source);
  const X509_NAME* name =
      subject ? X509_get_subject_name(certificate_.get()) : X509_get_issuer_name(certificate_.get());
  return ArrayFromFDN(name, pVal);
}

HRESULT Cov_c_Certificate::PutName(bool subject, const VARIANT* newVal, const char* source) {
  HRESULT hr = CheckChangeable(source);
  if (FAILED(hr)) return hr;
  OsslPtr<X509_NAME> name;
  hr = FDNFromArray(newVal, &name);
  if (FAILED(hr)) return hr;
  int result = subject ? X509_set_subject_name(certificate_.get(), name.get())
                       : X509_set_issuer_name(certificate_.get(), name.get());
  if (result <= 0) return ReportCatalogueError(kNameMemberRefused, source);
  MarkModified();
  return S_OK;
}

HRESULT Cov_c_Certificate::get_subjectFDN(VARIANT* pVal) { return GetName(true, pVal, kGetSubjectSource); }
HRESULT Cov_c_Certificate::put_subjectFDN(VARIANT newVal) { return PutName(true, &newVal, kPutSubjectSource); }
HRESULT Cov_c_Certificate::get_issuerFDN(VARIANT* pVal) { return GetName(false, pVal, kGetIssuerSource); }
HRESULT Cov_c_Certificate::put_issuerFDN(VARIANT newVal) { return PutName(false, &newVal, kPutIssuerSource); }

// --- Public key -------------------------------------------------------------------------

HRESULT Cov_c_Certificate::get_publicKey(Iov_c_ExportableKey** pVal) {
  if (pVal == nullptr) return ReportCatalogueError(E_INVALIDARG, kGetPublicKeySource);
  *pVal = nullptr;
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kGetPublicKeySource);
  // A certificate without a key answers S_FALSE; OpenSSL's complaints about
  // the empty key field are no failure of the caller's.
  ERR_set_mark();
  OsslPtr<EVP_PKEY> key(X509_get_pubkey(certificate_.get()));
  if (key == nullptr) {
    ERR_pop_to_mark();
    return S_FALSE;
  }
  ERR_clear_last_mark();
  return KeyObjectFor(key.get(), false, pVal, kGetPublicKeySource);
}

HRESULT Cov_c_Certificate::put_publicKey(Iov_c_ExportableKey* newVal) {
  HRESULT hr = CheckChangeable(kPutPublicKeySource);
  if (FAILED(hr)) return hr;
  if (newVal == nullptr) return ReportCatalogueError(E_INVALIDARG, kPutPublicKeySource);
  OsslPtr<EVP_PKEY> key;
  hr = loadEVPKey(newVal, KeyWanted::kPublic, &key);
  if (FAILED(hr)) return hr;
  if (X509_set_pubkey(certificate_.get(), key.get()) == 0)
    return ReportCatalogueError(kPublicKeyRefused, kPutPublicKeySource);
  MarkModified();
  return S_OK;
}

// --- Signing and verification -----------------------------------------------------------

HRESULT Cov_c_Certificate::Sign(Iov_c_ExportableKey* privateKey, ORVANE_HASH_ALGORITHM hashAlgorithm) {
  if (privateKey == nullptr) return ReportCatalogueError(E_INVALIDARG, kSignSource);
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kSignSource);
  if (IsSigned(certificate_.get())) return ReportCatalogueError(kAlreadySigned, kSignSource);

  ORVANE_ASYMMETRIC_KEY_TYPE type = ORVANE_UNKNOWN_KEY;
  if (FAILED(privateKey->get_keyType(&type))) type = ORVANE_UNKNOWN_KEY;
  // MD2 comes from nettle, which X509_sign cannot drive: it counts as
  // unsupported here, like a digest missing from the build.
  const DigestAlgorithm* digest = sGetDigest(hashAlgorithm, type);
  if (digest == nullptr || digest->evp == nullptr) return ReportCatalogueError(kUnsupportedHash, kSignSource);

  OsslPtr<EVP_PKEY> key;
  HRESULT hr = loadEVPKey(privateKey, KeyWanted::kPrivate, &key);
  if (FAILED(hr)) return hr;
  // A validity time never set has no valid encoding: the signed DER would
  // be one that no reader accepts.
  if (TimeUnset(X509_get0_notBefore(certificate_.get())) || TimeUnset(X509_get0_notAfter(certificate_.get()))) {
    return ReportCatalogueError(kSignFailed, kSignSource);
  }
  if (X509_sign(certificate_.get(), key.get(), LibDigest(digest->evp())) <= 0)
    return ReportCatalogueError(kSignFailed, kSignSource);
  // X509_sign can report success after an allocation failure that leaves
  // the certificate unencodable, or over a field that encodes to bytes no
  // reader takes; a failed Sign must leave it unsigned.
  if (!EncodesReadably(certificate_.get())) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, certificate_.get());
    if (signature != nullptr) ASN1_BIT_STRING_set(const_cast<ASN1_BIT_STRING*>(signature), nullptr, 0);
    return ReportCatalogueError(kSignFailed, kSignSource);
  }
  return S_OK;
}

HRESULT Cov_c_Certificate::VerifySignature(Iov_c_ExportableKey* publicKey, LONG* certValid) {
  if (publicKey == nullptr || certValid == nullptr) return ReportCatalogueError(E_INVALIDARG, kVerifySource);
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kVerifySource);
  OsslPtr<EVP_PKEY> key;
  HRESULT hr = loadEVPKey(publicKey, KeyWanted::kPublic, &key);
  if (FAILED(hr)) return hr;
  // An invalid signature is an answer, not a failure: OpenSSL's reasons are
  // dropped rather than left for the next report.
  VerdictScope verdict;
  int result = X509_verify(certificate_.get(), key.get());
  if (verdict.OutOfMemory()) return ReportCatalogueError(E_OUTOFMEMORY, kVerifySource);
  *certValid = result > 0 ? 1 : 0;
  return S_OK;
}

// --- PEM and DER --------------------------------------------------------------------------

HRESULT Cov_c_Certificate::Import(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) {
  if (importString == nullptr) return ReportCatalogueError(E_INVALIDARG, kImportRoutineSource);
  // Unlike the keys, the format is tested before the text is looked at.
  if (fmt != ORVANE_EXPORT_FORMAT_PEM && fmt != ORVANE_EXPORT_FORMAT_DER)
    return ReportCatalogueError(kFormatNotSupported, kImportRoutineSource);
  void* decoded = nullptr;
  HRESULT hr = ImportPrivateKey(kCertificateCodec, kStorageCodes, fmt, passPhrase, importString, &decoded,
                                kImportRoutineSource);
  if (FAILED(hr)) return hr;
  if (decoded == nullptr) return ReportCatalogueError(E_FAIL, kImportSource);
  certificate_.reset(static_cast<X509*>(decoded));
  return S_OK;
}

HRESULT Cov_c_Certificate::Export(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                  BSTR* exportString) {
  if (exportString != nullptr) *exportString = nullptr;
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kExportSource);
  return ExportObject(certificate_.get(), kCertificateCodec, kStorageCodes, fmt, algo, passPhrase, exportString,
                      kExportRoutineSource);
}

HRESULT Cov_c_Certificate::ExportToFile(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                        BSTR fileName, LONG overwrite) {
  Bstr text;
  HRESULT hr = Export(fmt, algo, passPhrase, text.out());
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> bytes;
  if (fmt == ORVANE_EXPORT_FORMAT_DER) {
    bytes = HexDecodeWide(text.get(), 0);
  } else {
    std::string narrow = WideToAnsi(text.view());
    bytes.assign(narrow.begin(), narrow.end());
  }
  return ReportWriteStatus(WriteExchangeFile(WideToAnsi(WideView(fileName)), overwrite != 0, bytes),
                           kExportToFileSource);
}

HRESULT Cov_c_Certificate::ImportFromFile(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR fileName) {
  SecretBytes bytes;
  HRESULT hr =
      ReportReadStatus(ReadExchangeFile(WideToAnsi(WideView(fileName)), &bytes.get()), kImportFromFileSource);
  if (FAILED(hr)) return hr;
  WipedBstr text;
  if (fmt == ORVANE_EXPORT_FORMAT_DER) {
    std::string hex = HexEncode(bytes.span());
    text.reset(AsciiToBstr(hex));
  } else {
    // The text ends at the first zero byte, as a C string would. A PEM file
    // may hold key blocks besides the certificate: the copies are wiped.
    std::span<const uint8_t> all = bytes.span();
    size_t length = 0;
    while (length < all.size() && all[length] != 0) ++length;
    std::u16string wide =
        AnsiToWide(std::string_view(reinterpret_cast<const char*>(all.data()), length));
    text.reset(AllocBstr(wide));
    WipeContents(wide);
  }
  if (text == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kImportFromFileSource);
  return Import(fmt, passPhrase, text.get());
}

// --- Text, fingerprint, signature algorithm ------------------------------------------------

HRESULT Cov_c_Certificate::GenerateCertificateText(BSTR* certificateText) {
  if (certificateText == nullptr) return ReportCatalogueError(E_INVALIDARG, kTextSource);
  *certificateText = nullptr;
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kTextSource);
  OsslPtr<BIO> stream(BIO_new(BIO_s_mem()));
  if (stream == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kTextSource);
  // The dump of an incomplete certificate stops where a field cannot be
  // printed; what was written is the answer, unless memory ran out.
  VerdictScope verdict;
  X509_print(stream.get(), certificate_.get());
  if (verdict.OutOfMemory()) return ReportCatalogueError(E_OUTOFMEMORY, kTextSource);
  std::string text;
  HRESULT code = S_OK;
  if (!ReadStream(stream.get(), &text, &code)) return ReportCatalogueError(code, kTextSource);
  *certificateText = AnsiToBstr(text);
  if (*certificateText == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kTextSource);
  return S_OK;
}

HRESULT Cov_c_Certificate::get_sha1Hash(BSTR* pVal) {
  if (pVal == nullptr) return ReportCatalogueError(E_INVALIDARG, kSha1HashSource);
  *pVal = nullptr;
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kSha1HashSource);
  // Digest of a fresh encoding: X509_digest may answer from a fingerprint
  // OpenSSL computed before the certificate was last changed.
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate_.get(), &der);
  if (length < 0 || der == nullptr) return ReportCatalogueError(E_FAIL, kSha1HashSource);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  int ok = EVP_Digest(der, static_cast<size_t>(length), digest, &digest_length, LibDigest(EVP_sha1()), nullptr);
  OPENSSL_free(der);
  if (ok != 1) return ReportCatalogueError(E_FAIL, kSha1HashSource);
  *pVal = HexBstr(std::span<const uint8_t>(digest, digest_length));
  if (*pVal == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kSha1HashSource);
  return S_OK;
}

HRESULT Cov_c_Certificate::get_signatureAlgorithmName(BSTR* pVal) {
  if (pVal == nullptr) return ReportCatalogueError(E_INVALIDARG, kSignatureNameSource);
  *pVal = nullptr;
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kSignatureNameSource);
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(nullptr, &algorithm, certificate_.get());
  if (algorithm == nullptr) return ReportCatalogueError(E_FAIL, kSignatureNameSource);
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  const char* name = OBJ_nid2ln(OBJ_obj2nid(object));
  *pVal = AnsiToBstr(name != nullptr ? name : "undefined");
  if (*pVal == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kSignatureNameSource);
  return S_OK;
}

// --- Extensions ---------------------------------------------------------------------------

HRESULT Cov_c_Certificate::ExtGetCount(LONG* count) {
  if (count == nullptr) return ReportCatalogueError(E_INVALIDARG, kExtGetCountSource);
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kExtGetCountSource);
  int n = X509_get_ext_count(certificate_.get());
  *count = n > 0 ? n : 0;
  return S_OK;
}

HRESULT Cov_c_Certificate::ExtGetAt(LONG index, BSTR* name, VARIANT* value, LONG* criticalFlag) {
  if (name == nullptr || value == nullptr || criticalFlag == nullptr)
    return ReportCatalogueError(E_INVALIDARG, kExtGetAtSource);
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kExtGetAtSource);
  if (index < 0 || index >= X509_get_ext_count(certificate_.get()))
    return ReportCatalogueError(kBadExtensionIndex, kExtGetAtSource);
  X509_EXTENSION* extension = X509_get_ext(certificate_.get(), index);
  if (extension == nullptr) return ReportCatalogueError(E_FAIL, kExtGetAtSource);
  OsslPtr<BIO> stream(BIO_new(BIO_s_mem()));
  if (stream == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kExtGetAtSource);
  VariantInit(value);

  std::string text;
  // A value that OpenSSL's printer cannot decode is read as its raw bytes;
  // the decoder's complaints about it are not an error of this call, but
  // running out of memory is.
  VerdictScope verdict;
  ERR_set_mark();
  const bool printed = X509V3_EXT_print(stream.get(), extension, 0, 0) > 0;
  if (!printed && verdict.OutOfMemory()) return ReportCatalogueError(E_OUTOFMEMORY, kExtGetAtSource);
  if (printed) {
    ERR_clear_last_mark();
    // A registered extension may print as nothing at all (a key usage
    // without bits): that is an empty text, not an unknown buffer size.
    if (BIO_number_written(stream.get()) > 0) {
      HRESULT code = S_OK;
      if (!ReadStream(stream.get(), &text, &code)) return ReportCatalogueError(code, kExtGetAtSource);
    }
  } else {
    ERR_pop_to_mark();
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
    const unsigned char* bytes = ASN1_STRING_get0_data(data);
    int length = ASN1_STRING_length(data);
    for (int i = 0; bytes != nullptr && i < length && bytes[i] != 0; ++i) text.push_back(static_cast<char>(bytes[i]));
  }
  Bstr value_text(AnsiToBstr(text));
  if (value_text.get() == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kExtGetAtSource);

  const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
  const int nid = OBJ_obj2nid(object);
  const char* short_name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
  std::string extension_name;
  if (short_name != nullptr) {
    extension_name = short_name;
  } else {
    char buffer[512] = {};
    OBJ_obj2txt(buffer, sizeof buffer, object, 0);
    if (buffer[0] == '\0') OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    extension_name = buffer;
  }
  BSTR name_text = AnsiToBstr(extension_name);
  if (name_text == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kExtGetAtSource);
  value->vt = VT_BSTR;
  value->bstrVal = value_text.release();
  *criticalFlag = X509_EXTENSION_get_critical(extension) ? 1 : 0;
  *name = name_text;
  return S_OK;
}

HRESULT Cov_c_Certificate::ExtRemoveAt(LONG index) {
  HRESULT hr = CheckChangeable(kExtRemoveAtSource);
  if (FAILED(hr)) return hr;
  if (index < 0 || index >= X509_get_ext_count(certificate_.get()))
    return ReportCatalogueError(kBadExtensionIndex, kExtRemoveAtSource);
  X509_EXTENSION_free(X509_delete_ext(certificate_.get(), index));
  MarkModified();
  return S_OK;
}

HRESULT Cov_c_Certificate::ExtAdd(BSTR name, VARIANT value, LONG criticalFlag) {
  HRESULT hr = CheckChangeable(kExtAddSource);
  if (FAILED(hr)) return hr;
  const VARIANT* v = FollowVariantRef(&value);
  if (v == nullptr) return ReportCatalogueError(E_INVALIDARG, kExtAddSource);
  const bool critical = criticalFlag != 0;

  // A null name, or one holding U+0000 (which the C-string lookups would
  // cut short), resolves to nothing.
  std::string narrow_name;
  bool has_name = name != nullptr;
  if (has_name) {
    narrow_name = WideToAnsi(WideView(name));
    has_name = narrow_name.find('\0') == std::string::npos;
  }

  // Stage 1: a registered extension named by its short or long name, with
  // the value as configuration text. Its failures stay queued.
  int nid = has_name ? OBJ_sn2nid(narrow_name.c_str()) : NID_undef;
  if (nid == NID_undef && has_name) nid = OBJ_ln2nid(narrow_name.c_str());
  if (nid != NID_undef) {
    VARIANT string;
    VariantInit(&string);
    HRESULT converted = VariantChangeType(&string, v, 0, VT_BSTR);
    if (SUCCEEDED(converted)) {
      std::string text = WideToAnsi(WideView(string.bstrVal));
      VariantClear(&string);
      OsslPtr<X509_EXTENSION> extension = ExtFromConfValue(nid, critical, text.c_str());
      if (extension != nullptr) {
        if (X509_add_ext(certificate_.get(), extension.get(), -1) != 1)
          return ReportCatalogueError(E_OUTOFMEMORY, kExtAddSource);
        MarkModified();
        return converted;
      }
    }
  }

  // Stage 2: the value's bytes as they are, under the name or identifier.
  OsslPtr<ASN1_OBJECT> object(has_name ? OBJ_txt2obj(narrow_name.c_str(), 0) : nullptr);
  std::vector<uint8_t> raw;
  HRESULT converted = RawExtensionValue(v, &raw);
  if (FAILED(converted)) return ReportCatalogueError(converted, kExtAddSource);
  if (object == nullptr) return converted;  // neither registered nor an identifier: nothing to add
  if (raw.size() > INT_MAX) return ReportCatalogueError(E_OUTOFMEMORY, kExtAddSource);
  OsslPtr<ASN1_OCTET_STRING> octets(ASN1_OCTET_STRING_new());
  OsslPtr<X509_EXTENSION> extension;
  if (octets != nullptr && ASN1_OCTET_STRING_set(octets.get(), raw.data(), static_cast<int>(raw.size())) == 1)
    extension.reset(X509_EXTENSION_create_by_OBJ(nullptr, object.get(), critical ? 1 : 0, octets.get()));
  octets.reset();
  if (extension == nullptr || X509_add_ext(certificate_.get(), extension.get(), -1) != 1)
    return ReportCatalogueError(E_OUTOFMEMORY, kExtAddSource);
  MarkModified();
  return converted;
}

// --- PKCS#12 -------------------------------------------------------------------------------

HRESULT Cov_c_Certificate::ExportToPKCS12File(BSTR fileName, LONG bOverwriteFile, BSTR asciiPassword,
                                              BSTR asciiUserFriendlyName, Iov_c_ExportableKey* privateKey) {
  return ExportPkcs12File(Pkcs12Profile::kLegacy, certificate_.get(), fileName, bOverwriteFile, asciiPassword,
                          asciiUserFriendlyName, privateKey, kExportPkcs12Source);
}

HRESULT Cov_c_Certificate::ExportToPKCS12FileAES256(BSTR fileName, LONG bOverwriteFile, BSTR password,
                                                    BSTR friendlyName, Iov_c_ExportableKey* privateKey) {
  return ExportPkcs12File(Pkcs12Profile::kAes256, certificate_.get(), fileName, bOverwriteFile, password,
                          friendlyName, privateKey, kExportPkcs12Aes256Source);
}

HRESULT Cov_c_Certificate::ImportFromPKCS12File(BSTR fileName, BSTR asciiPassword,
                                                Iov_c_ExportableKey** privateKey) {
  OsslPtr<X509> imported;
  HRESULT hr = ImportPkcs12File(fileName, asciiPassword, &imported, privateKey);
  if (SUCCEEDED(hr) && imported != nullptr) certificate_ = std::move(imported);
  return hr;
}


}  // namespace ov
