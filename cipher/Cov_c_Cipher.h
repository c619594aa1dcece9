// ov_c_Cipher: stateless one-pass encryption and decryption of byte arrays
// and strings, with key and IV derived from a pass phrase and salt.
//
// The class also holds the helpers that every user of the cipher catalogue
// shares (the incremental cipher, the encrypted files): the argument checks,
// the context set-up from pass phrase and salt or from hexadecimal key and
// IV, and the processing of arrays and bytes through a context into a new
// byte array. They report failures with ReportCatalogueError under their
// own sources ("Cov_c_Cipher::sValidateCipherParams()" and so on) and
// return the code.
#ifndef OV_CIPHER_COV_C_CIPHER_H
#define OV_CIPHER_COV_C_CIPHER_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "cipher/cipher_catalogue.h"
#include "cipher/cipher_engine.h"
#include "frame/com_object.h"
#include "frame/secret.h"

namespace ov {

// Key kinds of the helpers: raw hexadecimal key and IV, or pass phrase and salt.
inline constexpr int kKeyKindRaw = 1;
inline constexpr int kKeyKindPassPhrase = 2;
// Directions: 1 decrypts, any other value (callers pass 2) encrypts.
inline constexpr int kDirectionDecrypt = 1;
inline constexpr int kDirectionEncrypt = 2;

class Cov_c_Cipher final
    : public ComObject<Cov_c_Cipher, RefCounting::kPlain, Iov_c_Cipher, ISupportErrorInfo, IObjectSafety> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_Cipher; }
  static std::span<const IID* const> ErrorInfoIids();

  HRESULT STDMETHODCALLTYPE EncryptBLOB(ORVANE_CIPHER_ALGORITHM algorithm, BSTR passPhrase, BSTR salt,
                                        VARIANT plainArray, SAFEARRAY** cipherArray) override;
  HRESULT STDMETHODCALLTYPE DecryptBLOB(ORVANE_CIPHER_ALGORITHM algorithm, BSTR passPhrase, BSTR salt,
                                        VARIANT cipherArray, SAFEARRAY** plainArray) override;
  HRESULT STDMETHODCALLTYPE EncryptString(ORVANE_CIPHER_ALGORITHM algorithm, BSTR passPhrase, BSTR salt,
                                          BSTR plainText, SAFEARRAY** cipherArray) override;
  HRESULT STDMETHODCALLTYPE DecryptString(ORVANE_CIPHER_ALGORITHM algorithm, BSTR passPhrase, BSTR salt,
                                          VARIANT cipherArray, BSTR* plainText) override;

  // --- Helpers shared with the incremental cipher and the encrypted files ---

  // The catalogue entry for algorithm, or null (see cipher_catalogue.h).
  static const CipherEntry* sGetCipher(long algorithm) { return ov::sGetCipher(static_cast<int32_t>(algorithm)); }

  // The common argument check, in this order: algorithm in the catalogue
  // (0xC2050101); keyText present and not empty (0xC2050103); a salt of at
  // least one character has at least the row's IV length in characters
  // (0xC205010E); in pass-phrase mode, on a row with IV length 0, a salt of 1
  // to 7 characters is refused (0xC2050104), since the derivation takes 8 salt
  // bytes there; in raw mode the IV text has at least twice the IV length in
  // characters (0xC205010E, an absent one counting as 0); then
  // sValidateCipherArray(variant). variant may be null (string methods).
  [[nodiscard]] static HRESULT sValidateCipherParams(long algorithm, BSTR keyText, BSTR saltText, const VARIANT* variant,
                                                     int keyKind);

  // The check of an input array; a null variant passes. Follows
  // VT_BYREF | VT_VARIANT once; then requires VT_ARRAY (0xC2050112), a
  // primitive element type with or without VT_BYREF (0xC2050102) and exactly
  // one dimension (0xC2050105). An empty array passes.
  [[nodiscard]] static HRESULT sValidateCipherArray(const VARIANT* variant);

  // Prepares context for cipher in one direction: pass-phrase mode derives
  // key and IV (cipher/key_derivation.h) from the raw code units of keyText
  // and the system code page bytes of saltText; raw mode decodes up to 256
  // key bytes from keyText and up to 16 IV bytes from saltText, leniently,
  // missing bytes zero. Reports nothing: a context that could not be set up
  // fails when data are processed. All key material is wiped before return.
  static void sInitContext(CipherContext* context, const CipherEntry& cipher, BSTR keyText, BSTR saltText,
                           int direction, int keyKind);

  // Runs the context over the bytes of a variant array (a null variant: no
  // input) into a new byte array in *out, finishing the context when final
  // is set. On failure *out is null, nothing is left allocated and the code
  // (E_INVALIDARG, a code of sValidateCipherArray, 0xC2040106, 0xC2050108,
  // 0xC2040107, or one of sProcessBlob's) is returned after being reported.
  [[nodiscard]] static HRESULT sProcessArray(CipherContext* context, const VARIANT* variant, SAFEARRAY** out, int direction,
                                             bool final);

  // Runs the context over n bytes (bytes null: nothing to add; that is E_FAIL
  // unless final is set, and E_INVALIDARG with n above 0), finishes it when
  // final is set, and returns the bytes produced in a new byte array whose
  // lower bound is the array start index. Cipher failures give 0xC2040110 on
  // the data and 0xC2040111 on the final step. The caller must release *out
  // with SafeArrayDestroy (or hand it to the client); on failure it is null.
  [[nodiscard]] static HRESULT sProcessBlob(CipherContext* context, const uint8_t* bytes, size_t n, SAFEARRAY** out,
                                            int direction, bool final);

  // Turns the decrypted bytes in array into *text: n / 2 UTF-16 code units,
  // an odd last byte dropped, an empty present string for fewer than 2
  // bytes. The array is wiped and destroyed in every case. Failures
  // (0xC2040106, 0xC2040107, E_OUTOFMEMORY) are reported with source.
  [[nodiscard]] static HRESULT sArrayToString(WipedSafeArrayPtr array, BSTR* text, const char* source);
};

}  // namespace ov

#endif  // OV_CIPHER_COV_C_CIPHER_H
