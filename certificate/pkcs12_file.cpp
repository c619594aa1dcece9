#include "certificate/pkcs12_file.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "certificate/certificate_files.h"
#include "certificate/key_handover.h"
#include "certificate/pkcs12_bags.h"
#include "frame/crypto_init.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/secret.h"
#include "frame/bstr.h"
#include "frame/text.h"

namespace ov {

namespace {

constexpr const char* kImportPkcs12Source = "Cov_c_Certificate::ImportFromPKCS12File()";

// PBKDF2 and MAC iterations of the AES-256 PKCS#12 profile (OpenSSL 3's
// default count).
constexpr int kAes256Pkcs12Iterations = 2048;

constexpr HRESULT kWriteBufferFailed = CatalogueCode(0xC2040006);
constexpr HRESULT kPkcs12ExportFailed = CatalogueCode(0xC204041E);
constexpr HRESULT kNotPkcs12 = CatalogueCode(0xC2040421);
constexpr HRESULT kPkcs12ParseFailed = CatalogueCode(0xC2040422);

// A password for the PKCS#12 layer: null stays null (no password), a
// present one is its text in the system code page (or as convert makes it).
// False for text holding U+0000, which the C-string interface would silently
// cut short.
[[nodiscard]] bool Pkcs12Password(BSTR password, std::string* text, const char** out,
                                  std::string (*convert)(std::u16string_view) = &WideToAnsi) {
  *out = nullptr;
  if (password == nullptr) return true;
  *text = convert(WideView(password));
  if (text->find('\0') != std::string::npos) return false;
  *out = text->c_str();
  return true;
}

// True when the certificate encodes. A full encoding, not the length
// alone: the length can come from a cached encoding.
[[nodiscard]] bool Encodes(const X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  OPENSSL_free(der);
  return length > 0;
}

// True when both certificates encode to the same DER (false also when
// either cannot be encoded).
[[nodiscard]] bool SameEncoding(const X509* a, const X509* b) {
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
[[nodiscard]] bool ReadsBackAs(PKCS12* p12, const char* password, const EVP_PKEY* key, const X509* certificate) {
  EVP_PKEY* parsed_key = nullptr;
  X509* parsed_certificate = nullptr;
  STACK_OF(X509)* others = nullptr;
  const int parsed = PKCS12_parse(p12, password, &parsed_key, &parsed_certificate, &others);
  OsslPtr<EVP_PKEY> held_key(parsed_key);
  OsslPtr<X509> held_certificate(parsed_certificate);
  OsslPtr<STACK_OF(X509)> held_others(others);
  return parsed == 1 && held_key != nullptr && held_certificate != nullptr &&
         EVP_PKEY_eq(held_key.get(), key) == 1 && SameEncoding(held_certificate.get(), certificate);
}

}  // namespace

HRESULT ExportPkcs12File(Pkcs12Profile profile, const X509* certificate, BSTR fileName, LONG bOverwriteFile,
                         BSTR passwordText, BSTR friendlyNameText, Iov_c_ExportableKey* privateKey,
                         const char* source) {
  if (certificate == nullptr) return ReportCatalogueError(E_UNEXPECTED, source);
  if (privateKey == nullptr) return ReportCatalogueError(E_INVALIDARG, source);
  OsslPtr<EVP_PKEY> key;
  HRESULT hr = loadEVPKey(privateKey, KeyWanted::kPrivate, &key);
  if (FAILED(hr)) return hr;
  OsslPtr<BIO> stream(BIO_new(BIO_s_mem()));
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
  OsslPtr<X509> copy(X509_dup(certificate));
  // A duplication that ran out of memory part-way can still hand back a
  // certificate, with a field missing: only an exact copy goes into the file.
  if (copy != nullptr && !SameEncoding(copy.get(), certificate)) copy.reset();
  // The parameters are given explicitly: newer OpenSSL releases default to
  // other algorithms and counts. OpenSSL 3 would also make the MAC with
  // SHA-256, so PKCS12_create makes none (MAC iterations -1) and the
  // HMAC-SHA1 with one iteration is added here, as PKCS12_create would.
  LibContextScope context;  // the bags' encoding fetches without one
  OsslPtr<PKCS12> p12;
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

HRESULT ImportPkcs12File(BSTR fileName, BSTR asciiPassword, OsslPtr<X509>* imported,
                         Iov_c_ExportableKey** privateKey) {
  if (privateKey == nullptr) return ReportCatalogueError(E_INVALIDARG, kImportPkcs12Source);
  OsslPtr<BIO> stream(BIO_new(BIO_s_mem()));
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
  OsslPtr<PKCS12> p12(d2i_PKCS12_bio(stream.get(), nullptr));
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
  OsslPtr<EVP_PKEY> key(parsed_key);
  OsslPtr<X509> certificate(parsed_certificate);
  OsslPtr<STACK_OF(X509)> other_certificates(others);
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
  if (certificate != nullptr) *imported = std::move(certificate);
  *privateKey = key_object;
  return S_OK;
}

}  // namespace ov
