// ov_c_RSAKey: an RSA key pair held in one OpenSSL RSA structure.
//
// A client generates a key (with KeyGenerationProgress events to the sinks
// connected through the object's connection point) or imports one, signs
// and verifies message digests computed elsewhere, and runs raw PKCS#1 v1.5
// encryption and decryption with either key. Binary values cross the
// interface as hexadecimal text.
//
// Signatures carry a DigestInfo whose algorithm identifier is that of a
// signature algorithm (md2WithRSAEncryption, md5WithRSAEncryption,
// shaWithRSAEncryption), not of a digest. OpenSSL 3's RSA_sign refuses those
// identifiers, so the object builds and checks the DigestInfo itself around
// the raw private and public operations with block-type-1 padding; stored
// signatures depend on these exact bytes.
//
// Signatures and raw results go through 2048-byte buffers: keys with a
// longer modulus (more than 16384 bits) are refused by those operations.
#ifndef OV_KEYS_COV_C_RSAKEY_H
#define OV_KEYS_COV_C_RSAKEY_H

#include <span>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "keys/key_common.h"
#include "keys/key_object.h"
#include "keys/shared_key.h"

namespace ov {

class Cov_c_RSAKey final : public KeyObject<Cov_c_RSAKey, Iov_c_RSAKey, DIID__Iov_c_RSAKeyEvents, IOvSharedKey> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_RSAKey; }
  static std::span<const IID* const> ErrorInfoIids();

  ~Cov_c_RSAKey();
  HRESULT FinalConstruct();

  // Iov_c_ExportableKey
  HRESULT STDMETHODCALLTYPE get_keyType(ORVANE_ASYMMETRIC_KEY_TYPE* pVal) override;
  HRESULT STDMETHODCALLTYPE ExportPrivateKey(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                             BSTR* exportString) override;
  HRESULT STDMETHODCALLTYPE ImportPrivateKey(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) override;
  HRESULT STDMETHODCALLTYPE ExportPublicKey(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                            BSTR* exportString) override;
  HRESULT STDMETHODCALLTYPE ImportPublicKey(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) override;

  // Iov_c_RSAKey
  HRESULT STDMETHODCALLTYPE GenerateKey(LONG exponent, LONG bits) override;
  HRESULT STDMETHODCALLTYPE Sign(ORVANE_RSA_SIGN_ALGORITHM algo, BSTR hexStrMessageDigest, BSTR* hexSignature) override;
  HRESULT STDMETHODCALLTYPE Verify(ORVANE_RSA_SIGN_ALGORITHM algo, BSTR hexStrMessageDigest, BSTR hexSignature,
                                   VARIANT_BOOL* bValid) override;
  HRESULT STDMETHODCALLTYPE get_maxEncryptSize(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE PublicEncrypt(BSTR hexPlainText, BSTR* hexCipherText) override;
  HRESULT STDMETHODCALLTYPE PrivateEncrypt(BSTR hexPlainText, BSTR* hexCipherText) override;
  HRESULT STDMETHODCALLTYPE PublicDecrypt(BSTR hexCipherText, BSTR* hexPlainText) override;
  HRESULT STDMETHODCALLTYPE PrivateDecrypt(BSTR hexCipherText, BSTR* hexPlainText) override;

  // IOvSharedKey (keys/shared_key.h): the key as its DER export gives it.
  HRESULT STDMETHODCALLTYPE ShareKey(KeyWanted which, EVP_PKEY** out) override;

  // The structure (null when absent). For the library's own use.
  const RSA* structure() const { return rsa_.get(); }
  // Replaces the structure whole (null leaves the object without one).
  void ReplaceStructure(OsslPtr<RSA> rsa) {
    SharedKeys::Change change(&shared_);
    rsa_ = std::move(rsa);
  }

  // The raw operation selectors of encrypt.
  enum Operation { kPrivateEncrypt = 0, kPrivateDecrypt = 1, kPublicEncrypt = 2, kPublicDecrypt = 3 };

 private:
  // The one routine behind the four raw operations.
  [[nodiscard]] HRESULT encrypt(Operation operation, BSTR input, BSTR* output);
  [[nodiscard]] HRESULT Import(KeyPart part, long fmt, BSTR passPhrase, BSTR importString);

  OsslPtr<RSA> rsa_;
  // Every member that may change rsa_ opens a SharedKeys::Change first.
  SharedKeys shared_;
};

// The DigestInfo this object signs: DER of SEQUENCE { SEQUENCE { OBJECT
// IDENTIFIER of nid, NULL }, OCTET STRING digest }. Returns false (with an
// OpenSSL error queued) when OpenSSL knows no object identifier for nid.
[[nodiscard]] bool BuildRsaDigestInfo(int nid, std::span<const uint8_t> digest, std::vector<uint8_t>* out);

// Handing a structure to a key object (the certificate's fresh key objects):
// each frees the object's current structure, then, when source is given,
// stores a copy of it made by encoding and decoding (public: n and e;
// private: every component). True when the object now holds a structure.
[[nodiscard]] bool AssignPublicKey(Cov_c_RSAKey* key, const RSA* source);
[[nodiscard]] bool AssignPrivateKey(Cov_c_RSAKey* key, const RSA* source);

}  // namespace ov

#endif  // OV_KEYS_COV_C_RSAKEY_H
