// ov_c_IncrementalCipher: encryption or decryption of data that arrives in
// pieces. A Start method picks algorithm and direction and sets up the
// object's context; each piece returns the output ready so far (whole blocks
// only, decryption holding back its last block); a Finish method returns the
// rest and closes the object, which can then be started again.
//
// States: Idle (after construction and after any Finish that passed its
// state checks), Encrypting, Decrypting. State errors are reported before
// anything else and change nothing; a failed Start leaves the object Idle, a
// failed piece leaves the state as it was, and a Finish returns to Idle even
// when its final step fails.
#ifndef OV_CIPHER_IOV_C_INCREMENTALCIPHERIMPL_H
#define OV_CIPHER_IOV_C_INCREMENTALCIPHERIMPL_H

#include <span>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "cipher/cipher_engine.h"
#include "frame/com_object.h"

namespace ov {

class Iov_c_IncrementalCipherImpl final
    : public ComObject<Iov_c_IncrementalCipherImpl, RefCounting::kAtomic, Iov_c_IncrementalCipher,
                       ISupportErrorInfo, IObjectSafety, IConnectionPointContainer> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_IncrementalCipher; }
  static std::span<const IID* const> ErrorInfoIids();

  HRESULT STDMETHODCALLTYPE StartEncrypt(ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase, BSTR salt) override;
  HRESULT STDMETHODCALLTYPE StartDecrypt(ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase, BSTR salt) override;
  HRESULT STDMETHODCALLTYPE EncryptBLOB(VARIANT inBLOB, SAFEARRAY** outBLOB) override;
  HRESULT STDMETHODCALLTYPE DecryptBLOB(VARIANT inBLOB, SAFEARRAY** outBLOB) override;
  HRESULT STDMETHODCALLTYPE EncryptString(BSTR plainString, SAFEARRAY** cipherArray) override;
  HRESULT STDMETHODCALLTYPE DecryptString(VARIANT cipherText, BSTR* plainText) override;
  HRESULT STDMETHODCALLTYPE FinishDecryptString(BSTR* plainText) override;
  HRESULT STDMETHODCALLTYPE FinishDecryptBLOB(SAFEARRAY** outBLOB) override;
  HRESULT STDMETHODCALLTYPE FinishEncrypt(SAFEARRAY** outBLOB) override;
  HRESULT STDMETHODCALLTYPE StartEncryptRaw(ORVANE_CIPHER_ALGORITHM algo, BSTR keyHex, BSTR ivecHex) override;
  HRESULT STDMETHODCALLTYPE StartDecryptRaw(ORVANE_CIPHER_ALGORITHM algo, BSTR keyHex, BSTR ivecHex) override;

 private:
  // The common body of the Start methods.
  [[nodiscard]] HRESULT initialise(long algorithm, BSTR keyText, BSTR saltText, int direction, int keyKind);
  // A piece of an array (variant) or, with a null variant, the final step.
  [[nodiscard]] HRESULT intProcessBLOB(const VARIANT* variant, SAFEARRAY** out);
  // A piece decrypted into a string or, with a null variant, the final step.
  [[nodiscard]] HRESULT intDecryptString(const VARIANT* variant, BSTR* plainText);

  // The state checks shared by the methods, reported with source.
  [[nodiscard]] HRESULT RequireInitialised(const char* source);
  [[nodiscard]] HRESULT RequireMode(int required, const char* source);
  // Ends a run after a Finish method's final step, successful or not.
  void Close();

  bool initialised_ = false;
  int mode_ = 0;  // 1 decrypting, 2 encrypting; meaningful while initialised_
  CipherContext context_;  // kept for the object's life; each Start sets it up anew
};

}  // namespace ov

#endif  // OV_CIPHER_IOV_C_INCREMENTALCIPHERIMPL_H
