/*
 * Moves RSA and DSA keys between key objects and OpenSSL's EVP_PKEY. Inward, loadEVPKey first asks
 * the object for the key it keeps through IOvSharedKey, and only if that yields nothing suitable
 * has it export hex text, which is decoded to DER and then to a key. Outward, KeyObjectFor picks
 * the class by key type and HandOutKey creates the object, fills it and returns its interface. In
 * both directions the caller ends up owning what it receives.
 */
#include "certificate/key_handover.h"

#include <openssl/evp.h>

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
  // Drops the reference held here; the one QueryInterface stored in *out keeps the object alive.
  // If QueryInterface failed, no reference from this function remains.
  object->Release();
  return ReportCatalogueError(hr, source_name);
}

}  // namespace

HRESULT loadEVPKey(Iov_c_ExportableKey* key, KeyWanted which, OsslPtr<EVP_PKEY>* out) {
  // Cleared first, so the caller finds null in *out after any failure and never a key from an
  // earlier call.
  out->reset();
  ORVANE_ASYMMETRIC_KEY_TYPE type = ORVANE_UNKNOWN_KEY;
  if (key == nullptr || FAILED(key->get_keyType(&type)) || (type != ORVANE_DSA_KEY && type != ORVANE_RSA_KEY))
    return ReportCatalogueError(kUnsupportedKey, kLoadKeySource);
  const int pkey_type = type == ORVANE_RSA_KEY ? EVP_PKEY_RSA : EVP_PKEY_DSA;

  // A key object of ours hands over the key it keeps; one that cannot (no
  // key, an incomplete one) goes the DER way, whose export says why.
  IOvSharedKey* shared = nullptr;
  if (SUCCEEDED(key->QueryInterface(IID_IOvSharedKey, reinterpret_cast<void**>(&shared))) && shared != nullptr) {
    EVP_PKEY* handed = nullptr;
    const HRESULT hr = shared->ShareKey(which, &handed);
    shared->Release();
    // Only an exact S_OK counts as a handover; another success code, or a null key, leads on to
    // the export.
    if (hr == S_OK && handed != nullptr) {
      // The shared key must be of the type the object announced in keyType. On a mismatch the
      // reference is freed and the export is tried instead.
      if (EVP_PKEY_get_base_id(handed) == pkey_type) {
        out->reset(handed);
        return S_OK;
      }
      EVP_PKEY_free(handed);
    }
  }

  Bstr no_pass_phrase(AllocBstr(std::u16string_view()));
  if (no_pass_phrase.get() == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kLoadKeySource);
  BSTR text = nullptr;
  HRESULT hr = which == KeyWanted::kPublic
                   ? key->ExportPublicKey(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE,
                                          no_pass_phrase.get(), &text)
                   : key->ExportPrivateKey(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE,
                                           no_pass_phrase.get(), &text);
  // Takes over the text before hr is examined, so it is released on the failure path as well.
  WipedBstr exported(text);
  if (FAILED(hr)) return hr;  // the key object has described its failure
  SecretBytes der(HexDecodeWide(exported.get(), 0));
  // The hex text is a second copy of the key, so it is let go as soon as the bytes exist rather
  // than at the end of the function.
  exported.reset();
  OsslPtr<EVP_PKEY> decoded = DecodeExportedKey(pkey_type, which, der.span());
  if (decoded == nullptr) return ReportCatalogueError(kKeyNotDecoded, kLoadKeySource);
  *out = std::move(decoded);
  return S_OK;
}

HRESULT KeyObjectFor(EVP_PKEY* pkey, bool private_key, Iov_c_ExportableKey** out, const char* source) {
  const HRESULT copy_failed = private_key ? kPrivateKeyCopyFailed : kPublicKeyCopyFailed;
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_RSA: {
      using Assign = bool (*)(Cov_c_RSAKey*, const RSA*);
      // get1 adds a reference, which the OsslPtr drops when the case ends; pkey itself stays the
      // caller's.
      OsslPtr<RSA> rsa(EVP_PKEY_get1_RSA(pkey));
      // AssignPrivateKey and AssignPublicKey are overloaded for RSA and DSA, so the cast to Assign
      // selects the version for this class.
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
