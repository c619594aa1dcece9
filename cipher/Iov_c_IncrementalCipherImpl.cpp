#include "cipher/Iov_c_IncrementalCipherImpl.h"

#include "cipher/Cov_c_Cipher.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/bstr.h"

namespace ov {
namespace {

constexpr HRESULT kNotInitialised = CatalogueCode(0xC204010A);
constexpr HRESULT kDecryptingMode = CatalogueCode(0xC204010B);
constexpr HRESULT kEncryptingMode = CatalogueCode(0xC204010C);
constexpr HRESULT kAlreadyInitialised = CatalogueCode(0xC204010D);

constexpr char kInitialise[] = "Iov_c_IncrementalCipherImpl::initialise()";
constexpr char kIntProcessBlob[] = "Iov_c_IncrementalCipherImpl::intProcessBLOB()";
constexpr char kIntDecryptString[] = "Iov_c_IncrementalCipherImpl::intDecryptString()";
constexpr char kEncryptString[] = "Iov_c_IncrementalCipherImpl::EncryptString()";
constexpr char kDecryptString[] = "Iov_c_IncrementalCipherImpl::DecryptString()";
constexpr char kFinishDecryptString[] = "Iov_c_IncrementalCipherImpl::FinishDecryptString()";
constexpr char kFinishDecryptBlob[] = "Iov_c_IncrementalCipherImpl::FinishDecryptBLOB()";
constexpr char kFinishEncrypt[] = "Iov_c_IncrementalCipherImpl::FinishEncrypt()";

}  // namespace

std::span<const InterfaceEntry> Iov_c_IncrementalCipherImpl::InterfaceMap() {
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Iov_c_IncrementalCipherImpl, Iov_c_IncrementalCipher),
      OV_INTERFACE_AS(Iov_c_IncrementalCipherImpl, IID_IDispatch, Iov_c_IncrementalCipher),
      OV_INTERFACE(Iov_c_IncrementalCipherImpl, ISupportErrorInfo),
      OV_INTERFACE(Iov_c_IncrementalCipherImpl, IObjectSafety),
      OV_INTERFACE(Iov_c_IncrementalCipherImpl, IConnectionPointContainer),
  };
  return kMap;
}

std::span<const IID* const> Iov_c_IncrementalCipherImpl::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_IncrementalCipher};
  return kIids;
}

HRESULT Iov_c_IncrementalCipherImpl::RequireInitialised(const char* source) {
  return initialised_ ? S_OK : ReportCatalogueError(kNotInitialised, source);
}

// Refuses the operation unless the object is started in the required
// direction: 0xC204010B when it decrypts, 0xC204010C when it encrypts.
HRESULT Iov_c_IncrementalCipherImpl::RequireMode(int required, const char* source) {
  HRESULT hr = RequireInitialised(source);
  if (FAILED(hr)) return hr;
  if (mode_ == required) return S_OK;
  return ReportCatalogueError(mode_ == kDirectionDecrypt ? kDecryptingMode : kEncryptingMode, source);
}

// --- Start -------------------------------------------------------------------------

HRESULT Iov_c_IncrementalCipherImpl::initialise(long algorithm, BSTR keyText, BSTR saltText, int direction,
                                                int keyKind) {
  if (initialised_) return ReportCatalogueError(kAlreadyInitialised, kInitialise);
  HRESULT hr = Cov_c_Cipher::sValidateCipherParams(algorithm, keyText, saltText, nullptr, keyKind);
  if (FAILED(hr)) return hr;
  Cov_c_Cipher::sInitContext(&context_, *Cov_c_Cipher::sGetCipher(algorithm), keyText, saltText, direction, keyKind);
  // A context left unset for want of memory would fail only on the first
  // piece; the start fails instead and the object stays idle. A row without
  // an implementation still starts and reports on its first piece.
  if (!context_.ready() && !context_.unavailable()) return ReportCatalogueError(E_OUTOFMEMORY, kInitialise);
  mode_ = direction;
  initialised_ = true;
  return S_OK;
}

HRESULT Iov_c_IncrementalCipherImpl::StartEncrypt(ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase, BSTR salt) {
  return initialise(algo, passPhrase, salt, kDirectionEncrypt, kKeyKindPassPhrase);
}

HRESULT Iov_c_IncrementalCipherImpl::StartDecrypt(ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase, BSTR salt) {
  return initialise(algo, passPhrase, salt, kDirectionDecrypt, kKeyKindPassPhrase);
}

HRESULT Iov_c_IncrementalCipherImpl::StartEncryptRaw(ORVANE_CIPHER_ALGORITHM algo, BSTR keyHex, BSTR ivecHex) {
  return initialise(algo, keyHex, ivecHex, kDirectionEncrypt, kKeyKindRaw);
}

HRESULT Iov_c_IncrementalCipherImpl::StartDecryptRaw(ORVANE_CIPHER_ALGORITHM algo, BSTR keyHex, BSTR ivecHex) {
  return initialise(algo, keyHex, ivecHex, kDirectionDecrypt, kKeyKindRaw);
}

// --- Pieces --------------------------------------------------------------------------

HRESULT Iov_c_IncrementalCipherImpl::intProcessBLOB(const VARIANT* variant, SAFEARRAY** out) {
  HRESULT hr = RequireInitialised(kIntProcessBlob);
  if (FAILED(hr)) return hr;
  return Cov_c_Cipher::sProcessArray(&context_, variant, out, mode_, variant == nullptr);
}

HRESULT Iov_c_IncrementalCipherImpl::intDecryptString(const VARIANT* variant, BSTR* plainText) {
  HRESULT hr = RequireMode(kDirectionDecrypt, kIntDecryptString);
  if (FAILED(hr)) return hr;
  if (plainText == nullptr) return ReportCatalogueError(E_POINTER, kIntDecryptString);
  *plainText = nullptr;
  SAFEARRAY* decrypted = nullptr;
  hr = Cov_c_Cipher::sProcessArray(&context_, variant, &decrypted, kDirectionDecrypt, variant == nullptr);
  if (FAILED(hr)) return hr;
  hr = Cov_c_Cipher::sArrayToString(WipedSafeArrayPtr(decrypted), plainText, kIntDecryptString);
  // The context has taken the piece, but its text is lost: the run cannot
  // go on without a hole, so it ends here, as after a failed Finish.
  if (FAILED(hr)) Close();
  return hr;
}

// Both process in the direction of the Start method, whatever their names.
HRESULT Iov_c_IncrementalCipherImpl::EncryptBLOB(VARIANT inBLOB, SAFEARRAY** outBLOB) {
  return intProcessBLOB(&inBLOB, outBLOB);
}

HRESULT Iov_c_IncrementalCipherImpl::DecryptBLOB(VARIANT inBLOB, SAFEARRAY** outBLOB) {
  return intProcessBLOB(&inBLOB, outBLOB);
}

HRESULT Iov_c_IncrementalCipherImpl::EncryptString(BSTR plainString, SAFEARRAY** cipherArray) {
  HRESULT hr = RequireMode(kDirectionEncrypt, kEncryptString);
  if (FAILED(hr)) return hr;
  // An absent string is refused by sProcessBlob (E_FAIL); a present empty
  // one is an empty piece.
  const std::span<const uint8_t> units = RawCodeUnitBytes(plainString);
  const uint8_t* bytes = IsAbsent(plainString) ? nullptr : reinterpret_cast<const uint8_t*>(plainString);
  return Cov_c_Cipher::sProcessBlob(&context_, bytes, units.size(), cipherArray, kDirectionEncrypt, false);
}

HRESULT Iov_c_IncrementalCipherImpl::DecryptString(VARIANT cipherText, BSTR* plainText) {
  HRESULT hr = RequireMode(kDirectionDecrypt, kDecryptString);
  if (FAILED(hr)) return hr;
  return intDecryptString(&cipherText, plainText);
}

// Back to Idle. The key schedule is wiped now rather than left in memory
// until the next Start or the object's end.
void Iov_c_IncrementalCipherImpl::Close() {
  initialised_ = false;
  context_.Reset();
}

// --- Finish --------------------------------------------------------------------------

HRESULT Iov_c_IncrementalCipherImpl::FinishEncrypt(SAFEARRAY** outBLOB) {
  HRESULT hr = RequireMode(kDirectionEncrypt, kFinishEncrypt);
  if (FAILED(hr)) return hr;
  hr = intProcessBLOB(nullptr, outBLOB);
  Close();
  return hr;
}

HRESULT Iov_c_IncrementalCipherImpl::FinishDecryptBLOB(SAFEARRAY** outBLOB) {
  HRESULT hr = RequireMode(kDirectionDecrypt, kFinishDecryptBlob);
  if (FAILED(hr)) return hr;
  hr = intProcessBLOB(nullptr, outBLOB);
  Close();
  return hr;
}

HRESULT Iov_c_IncrementalCipherImpl::FinishDecryptString(BSTR* plainText) {
  HRESULT hr = RequireMode(kDirectionDecrypt, kFinishDecryptString);
  if (FAILED(hr)) return hr;
  hr = intDecryptString(nullptr, plainText);
  Close();
  return hr;
}

}  // namespace ov
