// The key objects' own key hand-over to the certificate: a decoded OpenSSL
// key the RSA and DSA key objects keep and share by reference, instead of a
// DER export the certificate decodes for every signature (and OpenSSL then
// rebuilds its blinding and Montgomery values for every signature too).
//
// The channel is private to the module: the key objects answer
// IOvSharedKey, an interface of C++ only (it carries an EVP_PKEY, which no
// automation type describes), reached through QueryInterface with
// IID_IOvSharedKey. It is in no type library, no dispatch table and no
// client header. Any other Iov_c_ExportableKey goes through its DER export;
// both ways decode the same bytes the same way (DecodeExportedKey), so a
// key object of ours and a foreign one with the same key give the same key.
#ifndef OV_KEYS_SHARED_KEY_H
#define OV_KEYS_SHARED_KEY_H

#include <openssl/evp.h>

#include <cstdint>
#include <mutex>
#include <span>

#include "frame/ossl_ptr.h"
#include "keys/key_codecs.h"
#include "ovplatform.h"

namespace ov {

// The part of a key object the certificate asks for.
enum class KeyWanted { kPublic = 1, kPrivate = 2 };

// DecodeExportedKey reads der, a key object's DER form of the part (the
// traditional RSAPrivateKey or DSAPrivateKey structure; RSAPublicKey or
// DSA's public key), as a new key of pkey_type (EVP_PKEY_RSA or
// EVP_PKEY_DSA), or null with OpenSSL's reasons queued. A public key holds
// the public part only.
[[nodiscard]] OsslPtr<EVP_PKEY> DecodeExportedKey(int pkey_type, KeyWanted which, std::span<const uint8_t> der);

extern "C" const IID IID_IOvSharedKey;

struct IOvSharedKey : public IUnknown {
  // ShareKey hands out the object's key as a reference to the key it keeps
  // (the caller frees it with EVP_PKEY_free and never changes it): the
  // private key, or a key holding the public part only. S_OK with *out set;
  // S_FALSE with *out null where the object cannot hand over its key (none,
  // incomplete, out of memory), and nothing is reported or queued: the DER
  // export then says why.
  virtual HRESULT STDMETHODCALLTYPE ShareKey(KeyWanted which, EVP_PKEY** out) = 0;
};

// SharedKeys is what a key object keeps for ShareKey: one key per part, made
// from its structure on first use and dropped whenever the structure may
// have changed. Safe from any thread; the keys handed out stay valid after
// a drop (each holder has its own reference).
class SharedKeys {
 public:
  // A scope that may change the structure: the keys are dropped when it
  // ends, whatever the outcome, so that the next ShareKey encodes the
  // structure as it then is.
  class Change {
   public:
    explicit Change(SharedKeys* keys) : keys_(keys) {}
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    ~Change() { keys_->Drop(); }

   private:
    SharedKeys* keys_;
  };

  // ShareKey's work for a structure that codec encodes as the part's DER
  // export (structure may be null).
  [[nodiscard]] HRESULT Share(KeyWanted which, const void* structure, const KeyPartCodec& codec, int pkey_type,
                              EVP_PKEY** out);
  void Drop();

 private:
  std::mutex lock_;
  OsslPtr<EVP_PKEY> keys_[2];  // indexed by which - 1
};

}  // namespace ov

#endif  // OV_KEYS_SHARED_KEY_H
