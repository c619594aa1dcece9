#include "certificate/key_handover.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <climits>

#include "frame/crypto_init.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/secret.h"
#include "frame/bstr.h"
#include "frame/hex.h"
#include "keys/Cov_c_DSAKey.h"
#include "keys/Cov_c_RSAKey.h"

namespace ov {

namespace {

constexpr const char* kLoadKeySource = "Cov_c_Certificate::loadEVPKey()";

constexpr HRESULT kUnsupportedKey = CatalogueCode(0xC2040407);
constexpr HRESULT kKeyNotDecoded = CatalogueCode(0xC2040408);
constexpr HRESULT kPublicKeyCopyFailed = CatalogueCode(0xC2040423);
constexpr HRESULT kPrivateKeyCopyFailed = CatalogueCode(0xC2040424);

// A fresh key object of Class holding a copy of source, handed out as its
// Iov_c_ExportableKey. assign is AssignPublicKey or AssignPrivateKey.
template <class Class, class Structure>
[[nodiscard]] HRESULT HandOutKey(const Structure* source, bool (*assign)(Class*, const Structure*), HRESULT copy_failed,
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

// The traditional RSAPrivateKey or DSAPrivateKey structure in der as a key
// of type pkey_type, or null.
EVP_PKEY* DecodeTraditionalPrivateKey(int pkey_type, const uint8_t* der, long length) {
  OsslPtr<EVP_PKEY> key(EVP_PKEY_new());
  if (key == nullptr) return nullptr;
  const unsigned char* p = der;
  if (pkey_type == EVP_PKEY_RSA) {
    OsslPtr<RSA> rsa(d2i_RSAPrivateKey(nullptr, &p, length));
    if (rsa == nullptr || EVP_PKEY_assign_RSA(key.get(), rsa.get()) != 1) return nullptr;
    rsa.release();
  } else {
    OsslPtr<DSA> dsa(d2i_DSAPrivateKey(nullptr, &p, length));
    if (dsa == nullptr || EVP_PKEY_assign_DSA(key.get(), dsa.get()) != 1) return nullptr;
    dsa.release();
  }
  return key.release();
}

}  // namespace

HRESULT loadEVPKey(Iov_c_ExportableKey* key, KeyWanted which, OsslPtr<EVP_PKEY>* out) {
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
  WipedBstr exported(text);
  if (FAILED(hr)) return hr;  // the key object has described its failure
  SecretBytes der(HexDecodeWide(exported.get(), 0));
  exported.reset();

  const int pkey_type = type == ORVANE_RSA_KEY ? EVP_PKEY_RSA : EVP_PKEY_DSA;
  OsslPtr<EVP_PKEY> decoded;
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

HRESULT KeyObjectFor(EVP_PKEY* pkey, bool private_key, Iov_c_ExportableKey** out, const char* source) {
  const HRESULT copy_failed = private_key ? kPrivateKeyCopyFailed : kPublicKeyCopyFailed;
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_RSA: {
      using Assign = bool (*)(Cov_c_RSAKey*, const RSA*);
      OsslPtr<RSA> rsa(EVP_PKEY_get1_RSA(pkey));
      Assign assign = private_key ? static_cast<Assign>(&AssignPrivateKey) : static_cast<Assign>(&AssignPublicKey);
      return HandOutKey<Cov_c_RSAKey, RSA>(rsa.get(), assign, copy_failed, out, source);
    }
    case EVP_PKEY_DSA: {
      using Assign = bool (*)(Cov_c_DSAKey*, const DSA*);
      OsslPtr<DSA> dsa(EVP_PKEY_get1_DSA(pkey));
      Assign assign = private_key ? static_cast<Assign>(&AssignPrivateKey) : static_cast<Assign>(&AssignPublicKey);
      return HandOutKey<Cov_c_DSAKey, DSA>(dsa.get(), assign, copy_failed, out, source);
    }
    default:
      return ReportCatalogueError(kUnsupportedKey, source);
  }
}

}  // namespace ov
