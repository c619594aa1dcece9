// ov_c_DSAKey: DSA domain parameters and keys held in one OpenSSL DSA
// structure.
//
// A client obtains p, q and g by generating them (with KeyGenerationProgress
// events), setting them as hexadecimal big numbers or importing them, then
// generates, sets or imports the keys, and signs and verifies message
// digests computed elsewhere. Signatures are DER SEQUENCE { r, s } as
// hexadecimal text.
//
// OpenSSL keeps p, q and g together: a structure holds all three or none.
// A parameter set by hand while the others are absent is therefore held
// beside the structure until the three are complete, and moves into it
// then; to the client it is a component like any other.
#ifndef OV_KEYS_COV_C_DSAKEY_H
#define OV_KEYS_COV_C_DSAKEY_H

#include <span>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "keys/key_common.h"
#include "keys/key_object.h"
#include "keys/shared_key.h"

namespace ov {

class Cov_c_DSAKey final : public KeyObject<Cov_c_DSAKey, Iov_c_DSAKey, DIID__Iov_c_DSAKeyEvents, IOvSharedKey> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_DSAKey; }
  static std::span<const IID* const> ErrorInfoIids();

  ~Cov_c_DSAKey();
  HRESULT FinalConstruct();

  // Iov_c_ExportableKey
  HRESULT STDMETHODCALLTYPE get_keyType(ORVANE_ASYMMETRIC_KEY_TYPE* pVal) override;
  HRESULT STDMETHODCALLTYPE ExportPrivateKey(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                             BSTR* exportString) override;
  HRESULT STDMETHODCALLTYPE ImportPrivateKey(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) override;
  HRESULT STDMETHODCALLTYPE ExportPublicKey(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                            BSTR* exportString) override;
  HRESULT STDMETHODCALLTYPE ImportPublicKey(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) override;

  // Iov_c_DSAKey
  HRESULT STDMETHODCALLTYPE get_p(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_p(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE get_g(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_g(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE get_q(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_q(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE get_privateKey(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_privateKey(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE get_publicKey(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_publicKey(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE GenerateParameters(LONG bits, BSTR hexStrSeed) override;
  HRESULT STDMETHODCALLTYPE GenerateKey() override;
  HRESULT STDMETHODCALLTYPE Sign(BSTR hexStrMessageDigest, BSTR* hexSignature) override;
  HRESULT STDMETHODCALLTYPE Verify(BSTR hexStrMessageDigest, BSTR hexSignature, VARIANT_BOOL* bValid) override;
  HRESULT STDMETHODCALLTYPE ExportParameters(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                             BSTR* exportString) override;
  HRESULT STDMETHODCALLTYPE ImportParameters(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) override;

  // IOvSharedKey (keys/shared_key.h): the key as its DER export gives it.
  HRESULT STDMETHODCALLTYPE ShareKey(KeyWanted which, EVP_PKEY** out) override;

  // The structure (null when absent). For the library's own use.
  const DSA* structure() const { return dsa_.get(); }
  // Replaces the structure whole (null leaves the object without one).
  // public_key_alone marks a structure whose public key is written as
  // INTEGER y, without the parameters.
  void ReplaceStructure(OsslPtr<DSA> dsa, bool public_key_alone = false);

 private:
  enum Parameter { kP = 0, kQ = 1, kG = 2 };

  [[nodiscard]] HRESULT GetParameter(Parameter which, BSTR* out, const char* source);
  [[nodiscard]] HRESULT PutParameter(Parameter which, BSTR text, const char* source);
  [[nodiscard]] HRESULT GetKey(bool private_key, BSTR* out, const char* source);
  [[nodiscard]] HRESULT PutKey(bool private_key, BSTR text, const char* source);
  // The codec of the part's export.
  const KeyPartCodec& ExportCodec(KeyPart part) const;
  [[nodiscard]] HRESULT Export(KeyPart part, long fmt, long algo, BSTR passPhrase, BSTR* out);
  [[nodiscard]] HRESULT Import(KeyPart part, long fmt, BSTR passPhrase, BSTR text);

  OsslPtr<DSA> dsa_;
  // Parameters set while the structure holds none (see the file comment).
  OsslPtr<BIGNUM> pending_[3];
  bool public_key_alone_ = false;
  // Every member that may change dsa_ or public_key_alone_ opens a
  // SharedKeys::Change first.
  SharedKeys shared_;
};

// Handing a structure to a key object (the certificate's fresh key objects):
// each frees the object's current structure, then, when source is given,
// stores a copy of it made by encoding and decoding (public: y with p, q and
// g when the source holds them, else y alone; private: every component).
// True when the object now holds a structure.
[[nodiscard]] bool AssignPublicKey(Cov_c_DSAKey* key, const DSA* source);
[[nodiscard]] bool AssignPrivateKey(Cov_c_DSAKey* key, const DSA* source);

}  // namespace ov

#endif  // OV_KEYS_COV_C_DSAKEY_H
