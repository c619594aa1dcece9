#include "keys/key_codecs.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "cipher/cipher_catalogue.h"
#include "frame/crypto_init.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/bstr.h"
#include "frame/hex.h"
#include "frame/secret.h"
#include "frame/text.h"

namespace ov {

namespace {

constexpr HRESULT kUnknownAlgorithm = CatalogueCode(0xC2050101);
constexpr HRESULT kAlgorithmNotSupported = CatalogueCode(0xC205033F);
constexpr HRESULT kFormatNotSupported = CatalogueCode(0xC2050340);
constexpr HRESULT kNoEncodingObject = CatalogueCode(0xC2040005);

// The pass phrase's bytes as the derivation reads them: its byte length, so
// that a string allocated with an odd byte count is read as it is.
std::span<const uint8_t> PassPhraseBytes(BSTR pass_phrase) {
  if (pass_phrase == nullptr) return {};
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pass_phrase), SysStringByteLen(pass_phrase));
}

// The PEM layer's password callback for imports: u is the pass phrase.
// Without a pass phrase an encrypted block must fail to open, so the
// callback reports a failed read rather than an empty password.
int PemPassPhraseCallback(char* buf, int size, int /*rwflag*/, void* u) {
  std::array<uint8_t, 32> key{};
  WipeOnExit wipe_key(key);
  size_t n = PemPassPhraseKey(static_cast<BSTR>(u), &key);
  if (n == 0 || size < static_cast<int>(n)) return -1;
  std::memcpy(buf, key.data(), n);
  return static_cast<int>(n);
}

// The cipher the PEM layer encrypts with for a catalogue entry, or null for
// the null cipher. *usable is false when the entry's cipher is not an
// OpenSSL cipher (IDEA comes from libgcrypt, which the PEM layer cannot
// drive).
const EVP_CIPHER* PemCipherFor(const CipherEntry* entry, bool* usable) {
  *usable = true;
  if (entry->algorithm == ORVANE_CIPHER_ALGORITHM_NONE) return nullptr;
  if (entry->backend != CipherBackend::kOpenSsl || entry->evp == nullptr) {
    *usable = false;
    return nullptr;
  }
  const EVP_CIPHER* cipher = entry->evp();
  if (cipher == nullptr) *usable = false;
  return cipher;
}

}  // namespace

// --- Pass-phrase key ------------------------------------------------------------------

size_t PemPassPhraseKey(BSTR pass_phrase, std::array<uint8_t, 32>* key) {
  return PemPassPhraseKey(PassPhraseBytes(pass_phrase), key);
}

size_t PemPassPhraseKey(std::span<const uint8_t> pass_phrase_bytes, std::array<uint8_t, 32>* key) {
  key->fill(0);
  if (pass_phrase_bytes.empty() || pass_phrase_bytes.size() > INT_MAX) return 0;
  // Any cipher with a 32-byte key and a 16-byte IV gives the same key bytes;
  // the IV bytes derived alongside are discarded.
  unsigned char iv[EVP_MAX_IV_LENGTH];
  int n = EVP_BytesToKey(LibCipher(EVP_aes_256_cbc()), LibDigest(EVP_sha1()), nullptr, pass_phrase_bytes.data(),
                         static_cast<int>(pass_phrase_bytes.size()), 1, key->data(), iv);
  OPENSSL_cleanse(iv, sizeof iv);
  if (n != static_cast<int>(key->size())) {
    OPENSSL_cleanse(key->data(), key->size());
    return 0;
  }
  return key->size();
}

// --- Export and import ---------------------------------------------------------------------

bool IsRefusedExportAlgorithm(long algo) {
  return (algo >= 64 && algo <= 66) || (algo >= 80 && algo <= 88) || (algo >= 96 && algo <= 104);
}

HRESULT ExportObject(const void* structure, const KeyPartCodec& codec, const KeyStorageCodes& codes, long fmt,
                     long algo, BSTR pass_phrase, BSTR* out, const char* source) {
  if (out != nullptr) *out = nullptr;
  if (structure == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, source);
  if (IsRefusedExportAlgorithm(algo)) return ReportCatalogueError(kAlgorithmNotSupported, source);
  if (out == nullptr) return ReportCatalogueError(E_INVALIDARG, source);
  OsslPtr<BIO> stream(BIO_new(BIO_s_mem()));
  if (stream == nullptr) return ReportCatalogueError(kNoEncodingObject, source);

  int written = 0;
  LibContextScope context;  // the PEM layer fetches its digest without one
  if (fmt == ORVANE_EXPORT_FORMAT_PEM) {
    const CipherEntry* entry = sGetCipher(static_cast<int32_t>(algo));
    if (entry == nullptr) return ReportCatalogueError(kUnknownAlgorithm, source);
    if (entry->algorithm != ORVANE_CIPHER_ALGORITHM_NONE && PassPhraseBytes(pass_phrase).empty())
      return ReportCatalogueError(codes.pass_phrase_missing, source);
    std::array<uint8_t, 32> key{};
    WipeOnExit wipe_key(key);
    size_t key_length = PemPassPhraseKey(pass_phrase, &key);
    bool usable = true;
    const EVP_CIPHER* cipher = PemCipherFor(entry, &usable);
    // Without its key (SHA-1 failed for want of memory) the text would be
    // encrypted under an empty password.
    if (cipher != nullptr && key_length == 0) return ReportCatalogueError(codes.store_failed, source);
    if (!usable) {
      ERR_raise(ERR_LIB_PEM, PEM_R_UNSUPPORTED_CIPHER);
      return ReportCatalogueError(codes.store_failed, source);
    }
    written = PEM_ASN1_write_bio(codec.encode, codec.pem_label, stream.get(), structure, cipher,
                                 cipher != nullptr ? key.data() : nullptr,
                                 cipher != nullptr ? static_cast<int>(key_length) : 0, nullptr, nullptr);
  } else if (fmt == ORVANE_EXPORT_FORMAT_DER) {
    written = ASN1_i2d_bio(codec.encode, stream.get(), structure);
  } else {
    return ReportCatalogueError(kFormatNotSupported, source);
  }
  if (written == 0) return ReportCatalogueError(codes.store_failed, source);

  uint64_t total = BIO_number_written(stream.get());
  if (total == 0 || total > INT_MAX / 2) return ReportCatalogueError(codes.read_failed, source);
  SecretBytes buffer(std::vector<uint8_t>(static_cast<size_t>(total) * 2));
  int read = BIO_read(stream.get(), buffer.data(), static_cast<int>(buffer.size()));
  if (read < 1) return ReportCatalogueError(codes.read_failed, source);
  std::span<const uint8_t> bytes(buffer.data(), static_cast<size_t>(read));
  if (fmt == ORVANE_EXPORT_FORMAT_DER) {
    std::string hex = HexEncode(bytes);
    WipeOnExit wipe_hex(hex);
    *out = AsciiToBstr(hex);
  } else {
    *out = AsciiToBstr(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  if (*out == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, source);
  return S_OK;
}

// --- Standard key forms ------------------------------------------------------------------

namespace {

constexpr const char* kPemPrivateKeyInfo = "PRIVATE KEY";
constexpr const char* kPemEncryptedPrivateKeyInfo = "ENCRYPTED PRIVATE KEY";
constexpr const char* kPemPublicKeyInfo = "PUBLIC KEY";

enum class StandardStructure { kPrivateKeyInfo, kEncryptedPrivateKeyInfo, kPublicKeyInfo };

// The key of one standard structure in der, or null.
OsslPtr<EVP_PKEY> DecodeStandardStructure(StandardStructure structure, std::span<const uint8_t> der, BSTR pass_phrase) {
  if (der.size() > LONG_MAX) return nullptr;
  const unsigned char* p = der.data();
  const long length = static_cast<long>(der.size());
  switch (structure) {
    case StandardStructure::kPublicKeyInfo:
      return OsslPtr<EVP_PKEY>(d2i_PUBKEY_ex(nullptr, &p, length, CryptoLibContext(), nullptr));
    case StandardStructure::kPrivateKeyInfo: {
      OsslPtr<PKCS8_PRIV_KEY_INFO> p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length));
      if (p8 == nullptr) return nullptr;
      return OsslPtr<EVP_PKEY>(EVP_PKCS82PKEY_ex(p8.get(), CryptoLibContext(), nullptr));
    }
    case StandardStructure::kEncryptedPrivateKeyInfo: {
      OsslPtr<X509_SIG> sig(d2i_X509_SIG(nullptr, &p, length));
      if (sig == nullptr) return nullptr;
      std::string password = WideToUtf8(WideView(pass_phrase));
      WipeOnExit wipe_password(password);
      if (password.size() > INT_MAX) return nullptr;
      OsslPtr<PKCS8_PRIV_KEY_INFO> p8(PKCS8_decrypt_ex(sig.get(), password.c_str(), static_cast<int>(password.size()),
                                      CryptoLibContext(), nullptr));
      if (p8 == nullptr) return nullptr;
      return OsslPtr<EVP_PKEY>(EVP_PKCS82PKEY_ex(p8.get(), CryptoLibContext(), nullptr));
    }
  }
  return nullptr;
}

// The class's structure from a decoded key of the wanted type, or null with
// the reason queued.
void* TakeStandardKey(const StandardKeyForm& form, const EVP_PKEY* key) {
  if (key == nullptr) return nullptr;
  if (EVP_PKEY_get_base_id(key) != form.key_type) {
    ERR_raise(ERR_LIB_EVP, form.key_type == EVP_PKEY_RSA ? EVP_R_EXPECTING_AN_RSA_KEY : EVP_R_EXPECTING_A_DSA_KEY);
    return nullptr;
  }
  return form.take(key);
}

// DER: PrivateKeyInfo, then EncryptedPrivateKeyInfo; or SubjectPublicKeyInfo.
void* DecodeStandardDer(const StandardKeyForm& form, std::span<const uint8_t> der, BSTR pass_phrase) {
  if (form.part == KeyPart::kPublicKey)
    return TakeStandardKey(form, DecodeStandardStructure(StandardStructure::kPublicKeyInfo, der, pass_phrase).get());
  ERR_set_mark();
  OsslPtr<EVP_PKEY> key = DecodeStandardStructure(StandardStructure::kPrivateKeyInfo, der, pass_phrase);
  // Whether or not it was a plain PrivateKeyInfo, what that attempt queued
  // concerns neither the key it gave nor the encrypted form.
  ERR_pop_to_mark();
  if (key == nullptr) key = DecodeStandardStructure(StandardStructure::kEncryptedPrivateKeyInfo, der, pass_phrase);
  return TakeStandardKey(form, key.get());
}

bool HasPemBlock(std::string_view text, const char* label) {
  return text.find(std::string("-----BEGIN ") + label + "-----") != std::string_view::npos;
}

// PEM: the first block with a standard label of the part decides. *found
// tells whether there was one.
void* DecodeStandardPem(const StandardKeyForm& form, std::string_view text, BSTR pass_phrase, bool* found) {
  *found = false;
  if (text.size() > INT_MAX) return nullptr;
  OsslPtr<BIO> stream(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (stream == nullptr) return nullptr;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    ERR_set_mark();
    const int read = PEM_read_bio(stream.get(), &name, &header, &data, &length);
    // The end of the text (no further start line) is no failure here.
    ERR_pop_to_mark();
    if (read != 1) return nullptr;
    std::string_view label(name);
    std::optional<StandardStructure> structure;
    if (form.part == KeyPart::kPublicKey) {
      if (label == kPemPublicKeyInfo) structure = StandardStructure::kPublicKeyInfo;
    } else if (label == kPemPrivateKeyInfo) {
      structure = StandardStructure::kPrivateKeyInfo;
    } else if (label == kPemEncryptedPrivateKeyInfo) {
      structure = StandardStructure::kEncryptedPrivateKeyInfo;
    }
    void* result = nullptr;
    if (structure.has_value()) {
      *found = true;
      OsslPtr<EVP_PKEY> key = DecodeStandardStructure(
          *structure, std::span<const uint8_t>(data, length > 0 ? static_cast<size_t>(length) : 0), pass_phrase);
      result = TakeStandardKey(form, key.get());
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_clear_free(data, length > 0 ? static_cast<size_t>(length) : 0);
    if (structure.has_value()) return result;
  }
}

}  // namespace

HRESULT ImportPrivateKey(const KeyPartCodec& codec, const KeyStorageCodes& codes, long fmt, BSTR pass_phrase, BSTR text,
                         void** decoded, const char* source, const StandardKeyForm* standard) {
  *decoded = nullptr;
  if (text == nullptr) return ReportCatalogueError(E_INVALIDARG, source);
  OsslPtr<BIO> stream(BIO_new(BIO_s_mem()));
  if (stream == nullptr) return ReportCatalogueError(kNoEncodingObject, source);

  LibContextScope context;  // the PEM layer fetches its cipher and digest without one
  if (fmt == ORVANE_EXPORT_FORMAT_DER) {
    SecretBytes bytes(HexDecodeWide(text, 0));
    if (bytes.size() > INT_MAX) return ReportCatalogueError(codes.write_failed, source);
    int written = bytes.size() == 0 ? 0 : BIO_write(stream.get(), bytes.data(), static_cast<int>(bytes.size()));
    if (written < static_cast<int>(bytes.size())) return ReportCatalogueError(codes.write_failed, source);
    ERR_set_mark();
    *decoded = ASN1_d2i_bio(codec.make, codec.decode, stream.get(), nullptr);
    if (*decoded == nullptr && standard != nullptr) {
      // The class's own form came first; a standard structure that decodes
      // makes its complaints moot. When neither decodes, the description
      // keeps those of the class's own form, as before.
      ERR_set_mark();
      *decoded = DecodeStandardDer(*standard, bytes.span(), pass_phrase);
      if (*decoded != nullptr) {
        ERR_clear_last_mark();
        ERR_pop_to_mark();
      } else {
        ERR_pop_to_mark();
        ERR_clear_last_mark();
      }
    } else {
      ERR_clear_last_mark();
    }
  } else {
    std::string narrow = WideToAnsi(WideView(text));
    WipeOnExit wipe_narrow(narrow);
    const std::string& s = narrow;
    if (s.size() > INT_MAX) return ReportCatalogueError(codes.write_failed, source);
    int written = s.empty() ? 0 : BIO_write(stream.get(), s.data(), static_cast<int>(s.size()));
    if (written < static_cast<int>(s.size())) return ReportCatalogueError(codes.write_failed, source);
    if (fmt != ORVANE_EXPORT_FORMAT_PEM) return ReportCatalogueError(kFormatNotSupported, source);
    bool found = false;
    // A block of the class's own label keeps precedence, as before.
    if (standard != nullptr && !HasPemBlock(s, codec.pem_label))
      *decoded = DecodeStandardPem(*standard, s, pass_phrase, &found);
    if (!found)
      *decoded =
          PEM_ASN1_read_bio(codec.decode, codec.pem_label, stream.get(), nullptr, &PemPassPhraseCallback, pass_phrase);
  }
  if (*decoded == nullptr) return ReportCatalogueError(codes.load_failed, source);
  return S_OK;
}

// --- DSA public key encodings ------------------------------------------------------------

int DsaPublicKeyAloneI2d(const void* dsa, unsigned char** out) {
  const BIGNUM* y = DSA_get0_pub_key(static_cast<const DSA*>(dsa));
  if (y == nullptr) {
    ERR_raise(ERR_LIB_DSA, DSA_R_MISSING_PARAMETERS);
    return -1;
  }
  OsslPtr<ASN1_INTEGER> integer(BN_to_ASN1_INTEGER(y, nullptr));
  if (integer == nullptr) return -1;
  return i2d_ASN1_INTEGER(integer.get(), out);
}

void* DsaPublicKeyD2i(void** dsa, const unsigned char** in, long length) {
  const unsigned char* p = *in;
  ERR_set_mark();
  DSA* result = d2i_DSAPublicKey(nullptr, &p, length);
  if (result == nullptr) {
    p = *in;
    OsslPtr<ASN1_INTEGER> integer(d2i_ASN1_INTEGER(nullptr, &p, length));
    if (integer == nullptr) {
      ERR_clear_last_mark();
      return nullptr;
    }
    OsslPtr<BIGNUM> y(ASN1_INTEGER_to_BN(integer.get(), nullptr));
    integer.reset();
    OsslPtr<DSA> key(DSA_new());
    if (y == nullptr || key == nullptr || DSA_set0_key(key.get(), y.get(), nullptr) != 1) {
      ERR_clear_last_mark();
      return nullptr;
    }
    y.release();
    result = key.release();
    // The first attempt's complaints do not concern the form that decoded.
    ERR_pop_to_mark();
  } else {
    ERR_clear_last_mark();
  }
  *in = p;
  if (dsa != nullptr) {
    DSA_free(static_cast<DSA*>(*dsa));
    *dsa = result;
  }
  return result;
}

// --- Copies ------------------------------------------------------------------------------

void* CopyEncoded(const void* source, const KeyPartCodec& codec) {
  unsigned char* der = nullptr;
  int length = codec.encode(source, &der);
  if (length <= 0) return nullptr;
  const unsigned char* p = der;
  void* copy = codec.decode(nullptr, &p, length);
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  return copy;
}

}  // namespace ov
