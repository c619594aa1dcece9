#include "keys/shared_key.h"

#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>

#include "frame/crypto_init.h"

namespace ov {

extern "C" const IID IID_IOvSharedKey = {0x7282ee8f, 0xfafc, 0x46fe, {0xbb, 0xba, 0x0b, 0x8b, 0x00, 0x9c, 0x9f, 0x06}};

namespace {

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

OsslPtr<EVP_PKEY> DecodeExportedKey(int pkey_type, KeyWanted which, std::span<const uint8_t> der) {
  if (der.empty() || der.size() > LONG_MAX) return nullptr;
  const long length = static_cast<long>(der.size());
  OsslPtr<EVP_PKEY> decoded;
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
  return decoded;
}

HRESULT SharedKeys::Share(KeyWanted which, const void* structure, const KeyPartCodec& codec, int pkey_type,
                          EVP_PKEY** out) {
  *out = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  OsslPtr<EVP_PKEY>& slot = keys_[which == KeyWanted::kPrivate ? 1 : 0];
  if (slot == nullptr) {
    if (structure == nullptr) return S_FALSE;
    // The key is made from the very bytes the DER export writes, so that it
    // is the key a foreign object exporting them would give. Whatever fails
    // here is the export's to report.
    ERR_set_mark();
    unsigned char* der = nullptr;
    const int length = codec.encode(structure, &der);
    if (length > 0 && der != nullptr)
      slot = DecodeExportedKey(pkey_type, which, std::span<const uint8_t>(der, static_cast<size_t>(length)));
    if (der != nullptr) OPENSSL_clear_free(der, length > 0 ? static_cast<size_t>(length) : 0);
    ERR_pop_to_mark();
    if (slot == nullptr) return S_FALSE;
  }
  if (EVP_PKEY_up_ref(slot.get()) != 1) return S_FALSE;
  *out = slot.get();
  return S_OK;
}

void SharedKeys::Drop() {
  OsslPtr<EVP_PKEY> dropped[2];
  {
    std::lock_guard<std::mutex> guard(lock_);
    dropped[0] = std::move(keys_[0]);
    dropped[1] = std::move(keys_[1]);
  }
  // Freed outside the lock; EVP_PKEY_free clears the private components.
}

}  // namespace ov
