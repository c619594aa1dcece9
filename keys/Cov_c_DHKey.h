// ov_c_DHKey: Diffie-Hellman key agreement with one OpenSSL DH structure.
//
// One party generates a prime and a generator (with KeyGenerationProgress
// events) and hands them to the other as hexadecimal text; each generates a
// key pair, they exchange public keys, and each computes the same shared
// secret with ComputeSessionKey. Every value moves through the four
// hexadecimal big-number properties; there is no export or import.
//
// OpenSSL keeps p and g together: a structure holds both or neither. A
// parameter set by hand while the other is absent is held beside the
// structure until both are there, and moves into it then.
#ifndef OV_KEYS_COV_C_DHKEY_H
#define OV_KEYS_COV_C_DHKEY_H

#include <span>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "keys/key_common.h"
#include "keys/key_object.h"

namespace ov {

class Cov_c_DHKey final : public KeyObject<Cov_c_DHKey, Iov_c_DHKey, DIID__Iov_c_DHKeyEvents> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_DHKey; }
  static std::span<const IID* const> ErrorInfoIids();

  ~Cov_c_DHKey();
  HRESULT FinalConstruct();

  // Iov_c_DHKey
  HRESULT STDMETHODCALLTYPE GenerateParameters(LONG bits, ORVANE_DH_GENERATOR generator) override;
  HRESULT STDMETHODCALLTYPE GenerateKey() override;
  HRESULT STDMETHODCALLTYPE ComputeSessionKey(BSTR publicKey, BSTR* sharedSessionKey) override;
  HRESULT STDMETHODCALLTYPE Clear() override;
  HRESULT STDMETHODCALLTYPE get_prime(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_prime(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE get_generator(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_generator(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE get_privateKey(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_privateKey(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE get_publicKey(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_publicKey(BSTR newVal) override;

 private:
  enum Parameter { kP = 0, kG = 1 };

  [[nodiscard]] HRESULT GetParameter(Parameter which, BSTR* out, const char* source);
  [[nodiscard]] HRESULT PutParameter(Parameter which, BSTR text, const char* source);
  [[nodiscard]] HRESULT GetKey(bool private_key, BSTR* out, const char* source);
  [[nodiscard]] HRESULT PutKey(bool private_key, BSTR text, const char* source);

  OsslPtr<DH> dh_;
  // Parameters set while the structure holds none (see the file comment).
  OsslPtr<BIGNUM> pending_[2];
};

}  // namespace ov

#endif  // OV_KEYS_COV_C_DHKEY_H
