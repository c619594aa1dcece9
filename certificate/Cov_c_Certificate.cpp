#include "certificate/Cov_c_Certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "certificate/certificate_extensions.h"
#include "certificate/certificate_fields.h"
#include "certificate/certificate_files.h"
#include "certificate/pkcs12_bags.h"
#include "frame/crypto_init.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/bstr.h"
#include "frame/hex.h"
#include "frame/text.h"
#include "frame/variant_arrays.h"
#include "hash/digest.h"
#include "keys/Cov_c_DSAKey.h"
#include "keys/Cov_c_RSAKey.h"
#include "keys/key_common.h"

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
constexpr const char* kLoadKeySource = "Cov_c_Certificate::loadEVPKey()";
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
constexpr const char* kImportPkcs12Source = "Cov_c_Certificate::ImportFromPKCS12File()";
constexpr const char* kExportPkcs12Aes256Source = "Cov_c_Certificate::ExportToPKCS12FileAES256()";

// PBKDF2 and MAC iterations of the AES-256 PKCS#12 profile (OpenSSL 3's
// default count).
constexpr int kAes256Pkcs12Iterations = 2048;

constexpr HRESULT kWriteBufferFailed = CatalogueCode(0xC2040006);
constexpr HRESULT kBufferSizeUnknown = CatalogueCode(0xC2040007);
constexpr HRESULT kBufferReadFailed = CatalogueCode(0xC2040008);
constexpr HRESULT kVersionRefused = CatalogueCode(0xC2040400);
constexpr HRESULT kDateMemberRefused = CatalogueCode(0xC2040402);
constexpr HRESULT kSerialRefused = CatalogueCode(0xC2040403);
constexpr HRESULT kNameMemberRefused = CatalogueCode(0xC2040405);
constexpr HRESULT kUnsupportedKey = CatalogueCode(0xC2040407);
constexpr HRESULT kKeyNotDecoded = CatalogueCode(0xC2040408);
constexpr HRESULT kPublicKeyRefused = CatalogueCode(0xC2040410);
constexpr HRESULT kUnsupportedHash = CatalogueCode(0xC2040411);
constexpr HRESULT kSignFailed = CatalogueCode(0xC2040412);
constexpr HRESULT kAlreadySigned = CatalogueCode(0xC204041A);
constexpr HRESULT kBadExtensionIndex = CatalogueCode(0xC204041B);
constexpr HRESULT kPkcs12ExportFailed = CatalogueCode(0xC204041E);
constexpr HRESULT kNotPkcs12 = CatalogueCode(0xC2040421);
constexpr HRESULT kPkcs12ParseFailed = CatalogueCode(0xC2040422);
constexpr HRESULT kPublicKeyCopyFailed = CatalogueCode(0xC2040423);
constexpr HRESULT kPrivateKeyCopyFailed = CatalogueCode(0xC2040424);
constexpr HRESULT kInvalidBigNumber = CatalogueCode(0xC2050303);
constexpr HRESULT kFormatNotSupported = CatalogueCode(0xC2050340);
constexpr HRESULT kOpenInputFailed = CatalogueCode(0xC2050205);
constexpr HRESULT kOpenOutputFailed = CatalogueCode(0xC2050206);
constexpr HRESULT kInputSizeUnknown = CatalogueCode(0xC2050207);
constexpr HRESULT kReadFileFailed = CatalogueCode(0xC2050209);
constexpr HRESULT kWriteFileFailed = CatalogueCode(0xC205020A);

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

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

struct PlainBignumDeleter {
  void operator()(BIGNUM* value) const { BN_free(value); }
};
using PlainBignumPtr = std::unique_ptr<BIGNUM, PlainBignumDeleter>;

struct Asn1IntegerDeleter {
  void operator()(ASN1_INTEGER* value) const { ASN1_INTEGER_free(value); }
};
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, Asn1IntegerDeleter>;

struct Asn1ObjectDeleter {
  void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, Asn1ObjectDeleter>;

struct Pkcs12Deleter {
  void operator()(PKCS12* p12) const { PKCS12_free(p12); }
};
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Deleter>;

struct X509StackDeleter {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// Everything a memory stream holds; false when the count is unknown (0
// bytes) or the read fails, with *code the failure to report.
bool ReadStream(BIO* stream, std::string* text, HRESULT* code) {
  uint64_t written = BIO_number_written(stream);
  if (written == 0 || written > INT_MAX) {
    *code = kBufferSizeUnknown;
    return false;
  }
  text->resize(static_cast<size_t>(written));
  int read = BIO_read(stream, text->data(), static_cast<int>(written));
  if (read < 0) {
    *code = kBufferReadFailed;
    return false;
  }
  text->resize(static_cast<size_t>(read));
  return true;
}

// Clears a string's characters before it is freed (it may hold key text).
void WipeAndFree(BSTR s) {
  if (s != nullptr) OPENSSL_cleanse(s, SysStringByteLen(s));
  SysFreeString(s);
}

// A password for the PKCS#12 layer: null stays null (no password), a
// present one is its text in the system code page (or as convert makes it).
// False for text holding U+0000, which the C-string interface would silently
// cut short.
bool Pkcs12Password(BSTR password, std::string* text, const char** out,
                    std::string (*convert)(std::u16string_view) = &WideToAnsi) {
  *out = nullptr;
  if (password == nullptr) return true;
  *text = convert(WideView(password));
  if (text->find('\0') != std::string::npos) return false;
  *out = text->c_str();
  return true;
}

HRESULT ReportWriteStatus(FileWriteStatus status, const char* source) {
  switch (status) {
    case FileWriteStatus::kOk:
      return S_OK;
    case FileWriteStatus::kOpenFailed:
      return ReportCatalogueError(kOpenOutputFailed, source);
    case FileWriteStatus::kWriteFailed:
      break;
  }
  return ReportCatalogueError(kWriteFileFailed, source);
}

HRESULT ReportReadStatus(FileReadStatus status, const char* source) {
  switch (status) {
    case FileReadStatus::kOk:
      return S_OK;
    case FileReadStatus::kOpenFailed:
      return ReportCatalogueError(kOpenInputFailed, source);
    case FileReadStatus::kSizeFailed:
      return ReportCatalogueError(kInputSizeUnknown, source);
    case FileReadStatus::kReadFailed:
      break;
  }
  return ReportCatalogueError(kReadFileFailed, source);
}

// A fresh key object of Class holding a copy of source, handed out as its
// Iov_c_ExportableKey. assign is AssignPublicKey or AssignPrivateKey.
template <class Class, class Structure>
HRESULT HandOutKey(const Structure* source, bool (*assign)(Class*, const Structure*), HRESULT copy_failed,
                   Iov_c_ExportableKey** out, const char* source_name) {
  Class* object = Class::CreateOwned();
  if (object == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, source_name);
  if (!assign(object, source)) {
    object->Release();
    return ReportCatalogueError(copy_failed, source_name);
  }
  HRESULT hr = object->QueryInterface(IID_Iov_c_ExportableKey, reinterpret_cast<void**>(out));
  object->Release();
  return ReportCatalogueError(hr, source_name);
}

// The key of pkey as a new RSA or DSA key object (0xC2040407 for any other
// kind).
HRESULT KeyObjectFor(EVP_PKEY* pkey, bool private_key, Iov_c_ExportableKey** out, const char* source) {
  const HRESULT copy_failed = private_key ? kPrivateKeyCopyFailed : kPublicKeyCopyFailed;
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_RSA: {
      using Assign = bool (*)(Cov_c_RSAKey*, const RSA*);
      RsaPtr rsa(EVP_PKEY_get1_RSA(pkey));
      Assign assign = private_key ? static_cast<Assign>(&AssignPrivateKey) : static_cast<Assign>(&AssignPublicKey);
      return HandOutKey<Cov_c_RSAKey, RSA>(rsa.get(), assign, copy_failed, out, source);
    }
    case EVP_PKEY_DSA: {
      using Assign = bool (*)(Cov_c_DSAKey*, const DSA*);
      DsaPtr dsa(EVP_PKEY_get1_DSA(pkey));
      Assign assign = private_key ? static_cast<Assign>(&AssignPrivateKey) : static_cast<Assign>(&AssignPublicKey);
      return HandOutKey<Cov_c_DSAKey, DSA>(dsa.get(), assign, copy_failed, out, source);
    }
    default:
      return ReportCatalogueError(kUnsupportedKey, source);
  }
}

// The traditional RSAPrivateKey or DSAPrivateKey structure in der as a key
// of type pkey_type, or null.
EVP_PKEY* DecodeTraditionalPrivateKey(int pkey_type, const uint8_t* der, long length) {
  EvpPkeyPtr key(EVP_PKEY_new());
  if (key == nullptr) return nullptr;
  const unsigned char* p = der;
  if (pkey_type == EVP_PKEY_RSA) {
    RsaPtr rsa(d2i_RSAPrivateKey(nullptr, &p, length));
    if (rsa == nullptr || EVP_PKEY_assign_RSA(key.get(), rsa.get()) != 1) return nullptr;
    rsa.release();
  } else {
    DsaPtr dsa(d2i_DSAPrivateKey(nullptr, &p, length));
    if (dsa == nullptr || EVP_PKEY_assign_DSA(key.get(), dsa.get()) != 1) return nullptr;
    dsa.release();
  }
  return key.release();
}

// True when the certificate encodes. A full encoding, not the length
// alone: the length can come from a cached encoding.
bool Encodes(const X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  OPENSSL_free(der);
  return length > 0;
}

// True when the certificate encodes to DER that a reader decodes again
// completely. OpenSSL writes fields it cannot encode properly (an unset
// time) with a bogus tag rather than failing.
bool EncodesReadably(const X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  bool readable = false;
  if (length > 0) {
    const unsigned char* p = der;
    void* decoded = nullptr;
    readable = DecodeX509(&decoded, &p, length) != nullptr && p == der + length;
    X509_free(static_cast<X509*>(decoded));
  }
  OPENSSL_free(der);
  return readable;
}

// True while the validity time was never given a value.
bool TimeUnset(const ASN1_TIME* time) { return time == nullptr || ASN1_STRING_length(time) == 0; }

// True when both certificates encode to the same DER (false also when
// either cannot be encoded).
bool SameEncoding(const X509* a, const X509* b) {
  unsigned char* da = nullptr;
  unsigned char* db = nullptr;
  const int la = i2d_X509(a, &da);
  const int lb = i2d_X509(b, &db);
  const bool same = la > 0 && la == lb && std::memcmp(da, db, static_cast<size_t>(la)) == 0;
  OPENSSL_free(da);
  OPENSSL_free(db);
  return same;
}

// True when p12 opens with password and gives key and a certificate that
// encodes as certificate does.
bool ReadsBackAs(PKCS12* p12, const char* password, const EVP_PKEY* key, const X509* certificate) {
  EVP_PKEY* parsed_key = nullptr;
  X509* parsed_certificate = nullptr;
  STACK_OF(X509)* others = nullptr;
  const int parsed = PKCS12_parse(p12, password, &parsed_key, &parsed_certificate, &others);
  EvpPkeyPtr held_key(parsed_key);
  X509Ptr held_certificate(parsed_certificate);
  X509StackPtr held_others(others);
  return parsed == 1 && held_key != nullptr && held_certificate != nullptr &&
         EVP_PKEY_eq(held_key.get(), key) == 1 && SameEncoding(held_certificate.get(), certificate);
}

}  // namespace

// --- Shared operations ----------------------------------------------------------------

bool IsSigned(const X509* certificate) {
  if (certificate == nullptr) return false;
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  return signature != nullptr && ASN1_STRING_length(signature) > 0;
}

HRESULT loadEVPKey(Iov_c_ExportableKey* key, KeyWanted which, EvpPkeyPtr* out) {
  out->reset();
  ORVANE_ASYMMETRIC_KEY_TYPE type = ORVANE_UNKNOWN_KEY;
  if (key == nullptr || FAILED(key->get_keyType(&type)) || (type != ORVANE_DSA_KEY && type != ORVANE_RSA_KEY))
    return ReportCatalogueError(kUnsupportedKey, kLoadKeySource);

  Bstr no_pass_phrase(AllocBstr(std::u16string_view()));
  if (no_pass_phrase.get() == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kLoadKeySource);
  BSTR text = nullptr;
  HRESULT hr = which == KeyWanted::kPublic
                   ? key->ExportPublicKey(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE,
                                          no_pass_phrase.get(), &text)
                   : key->ExportPrivateKey(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE,
                                           no_pass_phrase.get(), &text);
  if (FAILED(hr)) {
    WipeAndFree(text);
    return hr;  // the key object has described its failure
  }
  SecretBytes der(HexDecodeWide(text, 0));
  WipeAndFree(text);

  const int pkey_type = type == ORVANE_RSA_KEY ? EVP_PKEY_RSA : EVP_PKEY_DSA;
  EvpPkeyPtr decoded;
  if (der.size() > 0 && der.size() <= LONG_MAX) {
    const long length = static_cast<long>(der.size());
    if (which == KeyWanted::kPrivate) {
      // The key objects' private form is the traditional structure; decoding
      // it directly reads the same bytes d2i_PrivateKey reads for the type,
      // without OpenSSL 3's decoder search (which costs as much as the
      // signature it serves). Anything else goes through d2i_PrivateKey.
      ERR_set_mark();
      decoded.reset(DecodeTraditionalPrivateKey(pkey_type, der.data(), length));
      if (decoded != nullptr) {
        ERR_clear_last_mark();
      } else {
        ERR_pop_to_mark();
        const unsigned char* p = der.data();
        decoded.reset(d2i_PrivateKey_ex(pkey_type, nullptr, &p, length, CryptoLibContext(), nullptr));
      }
    } else {
      const unsigned char* p = der.data();
      decoded.reset(d2i_PublicKey(pkey_type, nullptr, &p, length));
    }
  }
  if (decoded == nullptr) return ReportCatalogueError(kKeyNotDecoded, kLoadKeySource);
  *out = std::move(decoded);
  return S_OK;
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
  Asn1TimePtr time(ASN1_TIME_new());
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
  PlainBignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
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
  if (BN_dec2bn(&parsed, text.c_str()) == 0) {
    BN_free(parsed);
    return ReportCatalogueError(kInvalidBigNumber, kPutSerialSource);
  }
  PlainBignumPtr number(parsed);
  Asn1IntegerPtr serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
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
  X509NamePtr name;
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
  EvpPkeyPtr key(X509_get_pubkey(certificate_.get()));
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
  EvpPkeyPtr key;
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

  EvpPkeyPtr key;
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
  EvpPkeyPtr key;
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
  BSTR text = nullptr;
  if (fmt == ORVANE_EXPORT_FORMAT_DER) {
    std::string hex = HexEncode(bytes.span());
    text = AsciiToBstr(hex);
  } else {
    // The text ends at the first zero byte, as a C string would. A PEM file
    // may hold key blocks besides the certificate: the copies are wiped.
    std::span<const uint8_t> all = bytes.span();
    size_t length = 0;
    while (length < all.size() && all[length] != 0) ++length;
    std::u16string wide =
        AnsiToWide(std::string_view(reinterpret_cast<const char*>(all.data()), length));
    text = AllocBstr(wide);
    if (!wide.empty()) OPENSSL_cleanse(wide.data(), wide.size() * sizeof(char16_t));
  }
  if (text == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kImportFromFileSource);
  hr = Import(fmt, passPhrase, text);
  WipeAndFree(text);
  return hr;
}

// --- Text, fingerprint, signature algorithm ------------------------------------------------

HRESULT Cov_c_Certificate::GenerateCertificateText(BSTR* certificateText) {
  if (certificateText == nullptr) return ReportCatalogueError(E_INVALIDARG, kTextSource);
  *certificateText = nullptr;
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, kTextSource);
  BioPtr stream(BIO_new(BIO_s_mem()));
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
  *pVal = AnsiToBstr(HexEncode(std::span<const uint8_t>(digest, digest_length)));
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
  BioPtr stream(BIO_new(BIO_s_mem()));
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
  BSTR value_text = AnsiToBstr(text);
  if (value_text == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kExtGetAtSource);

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
  if (name_text == nullptr) {
    SysFreeString(value_text);
    return ReportCatalogueError(E_OUTOFMEMORY, kExtGetAtSource);
  }
  value->vt = VT_BSTR;
  value->bstrVal = value_text;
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
      X509ExtensionPtr extension = ExtFromConfValue(nid, critical, text.c_str());
      if (extension != nullptr) {
        if (X509_add_ext(certificate_.get(), extension.get(), -1) != 1)
          return ReportCatalogueError(E_OUTOFMEMORY, kExtAddSource);
        MarkModified();
        return converted;
      }
    }
  }

  // Stage 2: the value's bytes as they are, under the name or identifier.
  Asn1ObjectPtr object(has_name ? OBJ_txt2obj(narrow_name.c_str(), 0) : nullptr);
  std::vector<uint8_t> raw;
  HRESULT converted = RawExtensionValue(v, &raw);
  if (FAILED(converted)) return ReportCatalogueError(converted, kExtAddSource);
  if (object == nullptr) return converted;  // neither registered nor an identifier: nothing to add
  if (raw.size() > INT_MAX) return ReportCatalogueError(E_OUTOFMEMORY, kExtAddSource);
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  X509ExtensionPtr extension;
  if (octets != nullptr && ASN1_OCTET_STRING_set(octets, raw.data(), static_cast<int>(raw.size())) == 1)
    extension.reset(X509_EXTENSION_create_by_OBJ(nullptr, object.get(), critical ? 1 : 0, octets));
  ASN1_OCTET_STRING_free(octets);
  if (extension == nullptr || X509_add_ext(certificate_.get(), extension.get(), -1) != 1)
    return ReportCatalogueError(E_OUTOFMEMORY, kExtAddSource);
  MarkModified();
  return converted;
}

// --- PKCS#12 -------------------------------------------------------------------------------

HRESULT Cov_c_Certificate::ExportToPKCS12File(BSTR fileName, LONG bOverwriteFile, BSTR asciiPassword,
                                              BSTR asciiUserFriendlyName, Iov_c_ExportableKey* privateKey) {
  return ExportPkcs12(Pkcs12Profile::kLegacy, fileName, bOverwriteFile, asciiPassword, asciiUserFriendlyName,
                      privateKey, kExportPkcs12Source);
}

HRESULT Cov_c_Certificate::ExportToPKCS12FileAES256(BSTR fileName, LONG bOverwriteFile, BSTR password,
                                                    BSTR friendlyName, Iov_c_ExportableKey* privateKey) {
  return ExportPkcs12(Pkcs12Profile::kAes256, fileName, bOverwriteFile, password, friendlyName, privateKey,
                      kExportPkcs12Aes256Source);
}

HRESULT Cov_c_Certificate::ExportPkcs12(Pkcs12Profile profile, BSTR fileName, LONG bOverwriteFile,
                                        BSTR passwordText, BSTR friendlyNameText, Iov_c_ExportableKey* privateKey,
                                        const char* source) {
  if (certificate_ == nullptr) return ReportCatalogueError(E_UNEXPECTED, source);
  if (privateKey == nullptr) return ReportCatalogueError(E_INVALIDARG, source);
  EvpPkeyPtr key;
  HRESULT hr = loadEVPKey(privateKey, KeyWanted::kPrivate, &key);
  if (FAILED(hr)) return hr;
  BioPtr stream(BIO_new(BIO_s_mem()));
  if (stream == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, source);

  // The legacy profile widens system code page text byte by byte, as it
  // always has; PBES2 and the MAC of the AES profile take UTF-8, as openssl.
  std::string (*const convert)(std::u16string_view) = profile == Pkcs12Profile::kLegacy ? &WideToAnsi : &WideToUtf8;
  std::string password_text;
  WipeOnExit wipe_password(password_text);
  const char* password = nullptr;
  if (!Pkcs12Password(passwordText, &password_text, &password, convert))
    return ReportCatalogueError(E_INVALIDARG, source);
  std::string friendly_text;
  const char* friendly_name = nullptr;
  if (friendlyNameText != nullptr) {
    friendly_text = convert(WideView(friendlyNameText));
    friendly_name = friendly_text.c_str();
  }

  // A copy decoded afresh: PKCS12_create takes the localKeyID from
  // X509_digest, which may answer from a fingerprint of an earlier state.
  X509Ptr copy(X509_dup(certificate_.get()));
  // A duplication that ran out of memory part-way can still hand back a
  // certificate, with a field missing: only an exact copy goes into the file.
  if (copy != nullptr && !SameEncoding(copy.get(), certificate_.get())) copy.reset();
  // The parameters are given explicitly: newer OpenSSL releases default to
  // other algorithms and counts. OpenSSL 3 would also make the MAC with
  // SHA-256, so PKCS12_create makes none (MAC iterations -1) and the
  // HMAC-SHA1 with one iteration is added here, as PKCS12_create would.
  LibContextScope context;  // the bags' encoding fetches without one
  Pkcs12Ptr p12;
  if (copy != nullptr && profile == Pkcs12Profile::kLegacy) {
    p12.reset(PKCS12_create_ex(password, friendly_name, key.get(), copy.get(), nullptr,
                               NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC, 2048, -1, 0,
                               CryptoLibContext(), nullptr));
    if (p12 != nullptr && PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, 1, LibDigest(EVP_sha1())) != 1)
      p12.reset();
  } else if (copy != nullptr) {
    // OpenSSL 3's own defaults, given explicitly so that a later release
    // cannot change what this member writes: an AES-256-CBC cipher NID
    // selects PBES2, whose PBKDF2 uses HMAC-SHA256.
    p12.reset(PKCS12_create_ex(password, friendly_name, key.get(), copy.get(), nullptr, NID_aes_256_cbc,
                               NID_aes_256_cbc, kAes256Pkcs12Iterations, -1, 0, CryptoLibContext(), nullptr));
    if (p12 != nullptr &&
        PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, kAes256Pkcs12Iterations, LibDigest(EVP_sha256())) != 1)
      p12.reset();
    // PKCS12_create_ex can report success after an allocation failure
    // part-way, with a certificate bag that no longer pairs with the key:
    // only a structure that reads back as the key and this certificate is
    // written.
    if (p12 != nullptr && !ReadsBackAs(p12.get(), password, key.get(), copy.get())) p12.reset();
  }
  if (p12 == nullptr || i2d_PKCS12_bio(stream.get(), p12.get()) != 1)
    return ReportCatalogueError(kPkcs12ExportFailed, source);
  std::string bytes;
  HRESULT code = S_OK;
  if (!ReadStream(stream.get(), &bytes, &code)) return ReportCatalogueError(code, source);
  return ReportWriteStatus(
      WriteExchangeFile(WideToAnsi(WideView(fileName)), bOverwriteFile != 0,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
      source);
}

HRESULT Cov_c_Certificate::ImportFromPKCS12File(BSTR fileName, BSTR asciiPassword,
                                                Iov_c_ExportableKey** privateKey) {
  if (privateKey == nullptr) return ReportCatalogueError(E_INVALIDARG, kImportPkcs12Source);
  BioPtr stream(BIO_new(BIO_s_mem()));
  if (stream == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kImportPkcs12Source);
  *privateKey = nullptr;

  std::vector<uint8_t> bytes;
  HRESULT hr = ReportReadStatus(ReadExchangeFile(WideToAnsi(WideView(fileName)), &bytes), kImportPkcs12Source);
  if (FAILED(hr)) return hr;
  if (bytes.size() > INT_MAX) return ReportCatalogueError(kWriteBufferFailed, kImportPkcs12Source);
  int written = bytes.empty() ? 0 : BIO_write(stream.get(), bytes.data(), static_cast<int>(bytes.size()));
  if (written < static_cast<int>(bytes.size())) return ReportCatalogueError(kWriteBufferFailed, kImportPkcs12Source);

  // A decoded file carries no context; its MAC and bags are opened in the
  // calling thread's default one.
  LibContextScope context;
  Pkcs12Ptr p12(d2i_PKCS12_bio(stream.get(), nullptr));
  if (p12 == nullptr) return ReportCatalogueError(kNotPkcs12, kImportPkcs12Source);

  std::string password_text;
  WipeOnExit wipe_password(password_text);
  const char* password = nullptr;
  if (!Pkcs12Password(asciiPassword, &password_text, &password))
    return ReportCatalogueError(E_INVALIDARG, kImportPkcs12Source);
  // The counts the file asks for are looked at before any of them runs.
  Pkcs12Survey survey = SurveyPkcs12(p12.get(), password);
  if (!survey.within_limits) {
    ERR_raise_data(ERR_LIB_PKCS12, ERR_R_PASSED_INVALID_ARGUMENT, "iteration count above %ld", kMaxPkcs12Iterations);
    return ReportCatalogueError(kPkcs12ParseFailed, kImportPkcs12Source);
  }
  EVP_PKEY* parsed_key = nullptr;
  X509* parsed_certificate = nullptr;
  STACK_OF(X509)* others = nullptr;
  int parsed = PKCS12_parse(p12.get(), password, &parsed_key, &parsed_certificate, &others);
  // PBES2 files (ExportToPKCS12FileAES256, openssl) take the password as
  // UTF-8 bytes; where the system code page is another, that form is tried
  // too. The same text on Linux, where nothing is tried twice.
  if (parsed == 0 && password != nullptr) {
    std::string utf8_text;
    WipeOnExit wipe_utf8(utf8_text);
    const char* utf8 = nullptr;
    if (Pkcs12Password(asciiPassword, &utf8_text, &utf8, &WideToUtf8) && utf8_text != password_text) {
      // The bags this password opens are surveyed afresh: their counts and
      // key identifiers were hidden from the first one.
      Pkcs12Survey utf8_survey = SurveyPkcs12(p12.get(), utf8);
      if (!utf8_survey.within_limits) {
        ERR_raise_data(ERR_LIB_PKCS12, ERR_R_PASSED_INVALID_ARGUMENT, "iteration count above %ld",
                       kMaxPkcs12Iterations);
        return ReportCatalogueError(kPkcs12ParseFailed, kImportPkcs12Source);
      }
      ERR_set_mark();
      parsed = PKCS12_parse(p12.get(), utf8, &parsed_key, &parsed_certificate, &others);
      if (parsed != 0) {
        ERR_pop_to_mark();  // the first attempt's complaints
        survey = std::move(utf8_survey);
      } else {
        ERR_clear_last_mark();
      }
    }
  }
  EvpPkeyPtr key(parsed_key);
  X509Ptr certificate(parsed_certificate);
  X509StackPtr other_certificates(others);
  if (parsed == 0) return ReportCatalogueError(kPkcs12ParseFailed, kImportPkcs12Source);
  // OpenSSL pairs by matching the key, which a certificate that inherits
  // its DSA parameters from its issuer cannot; the bags' localKeyID still
  // names the key's certificate.
  if (key != nullptr && certificate == nullptr && !survey.key_certificates.empty())
    certificate.reset(survey.key_certificates.front().release());
  // OpenSSL hands out the certificate only together with the key it belongs
  // to; a file without a key still holds a certificate to import.
  if (key == nullptr && certificate == nullptr && other_certificates != nullptr &&
      sk_X509_num(other_certificates.get()) > 0)
    certificate.reset(sk_X509_shift(other_certificates.get()));

  // A parse that ran out of memory part-way can still report success, with
  // a certificate that no longer encodes.
  if (certificate != nullptr && !Encodes(certificate.get()))
    return ReportCatalogueError(kPkcs12ParseFailed, kImportPkcs12Source);

  Iov_c_ExportableKey* key_object = nullptr;
  if (key != nullptr) {
    hr = KeyObjectFor(key.get(), true, &key_object, kImportPkcs12Source);
    if (FAILED(hr)) return hr;
  }
  if (certificate != nullptr) certificate_ = std::move(certificate);
  *privateKey = key_object;
  return S_OK;
}

}  // namespace ov
