/*
 * Encrypts and decrypts byte arrays and strings under a pass phrase, handing results back as
 * SAFEARRAYs or a BSTR and reporting failures as catalogue errors. The encrypt and decrypt methods
 * clear their output, check the parameters, look up the algorithm, set up a CipherContext on the
 * stack and run the whole input through it in one call. Arrays go through sProcessArray, which
 * opens them as bytes, into sProcessBlob, where the cipher runs; EncryptString hands its code
 * units to sProcessBlob directly. sInitContext returns no status, so a failed set-up only shows
 * once data is processed. Set-up and processing must be given the same direction.
 */
#include "cipher/Cov_c_Cipher.h"

#include <optional>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "cipher/key_derivation.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/bstr.h"
#include "frame/byte_arrays.h"
#include "frame/hex.h"
#include "frame/secret.h"
#include "frame/text.h"
#include "frame/variant_arrays.h"

namespace ov {
namespace {

constexpr HRESULT kUnknownAlgorithm = CatalogueCode(0xC2050101);
constexpr HRESULT kUnsupportedArrayType = CatalogueCode(0xC2050102);
constexpr HRESULT kKeyRequired = CatalogueCode(0xC2050103);
constexpr HRESULT kShortSaltForDerivation = CatalogueCode(0xC2050104);
constexpr HRESULT kNotAVector = CatalogueCode(0xC2050105);
constexpr HRESULT kEmptyArray = CatalogueCode(0xC2050108);
constexpr HRESULT kNeedLongerSalt = CatalogueCode(0xC205010E);
constexpr HRESULT kNotAnArray = CatalogueCode(0xC2050112);
constexpr HRESULT kNoBounds = CatalogueCode(0xC2040106);
constexpr HRESULT kNoAccess = CatalogueCode(0xC2040107);
constexpr HRESULT kNoOutputArray = CatalogueCode(0xC2040109);
constexpr HRESULT kCipherFailed = CatalogueCode(0xC2040110);
constexpr HRESULT kFinalFailed = CatalogueCode(0xC2040111);

constexpr char kValidateParams[] = "Cov_c_Cipher::sValidateCipherParams()";
constexpr char kValidateArray[] = "Cov_c_Cipher::sValidateCipherArray()";
constexpr char kProcessArray[] = "Cov_c_Cipher::sProcessArray()";
constexpr char kProcessBlob[] = "Cov_c_Cipher::sProcessBlob()";

// The rows with IV length 0 still take 8 salt bytes in the derivation.
constexpr size_t kMinimumDerivationSalt = 8;

}  // namespace

// The table is static because the returned span only points at it.
std::span<const InterfaceEntry> Cov_c_Cipher::InterfaceMap() {
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Cov_c_Cipher, Iov_c_Cipher),
      OV_INTERFACE_AS(Cov_c_Cipher, IID_IDispatch, Iov_c_Cipher),
      OV_INTERFACE(Cov_c_Cipher, ISupportErrorInfo),
      OV_INTERFACE(Cov_c_Cipher, IObjectSafety),
  };
  return kMap;
}

std::span<const IID* const> Cov_c_Cipher::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_Cipher};
  return kIids;
}

// --- Checks ------------------------------------------------------------------

HRESULT Cov_c_Cipher::sValidateCipherParams(long algorithm, BSTR keyText, BSTR saltText, const VARIANT* variant,
                                            int keyKind) {
  // Checks run from algorithm to key, salt and array, so the first one that fails decides the
  // reported code.
  const CipherEntry* cipher = sGetCipher(algorithm);
  if (cipher == nullptr) return ReportCatalogueError(kUnknownAlgorithm, kValidateParams);
  if (IsAbsentOrEmpty(keyText)) return ReportCatalogueError(kKeyRequired, kValidateParams);
  // Salt length is counted in UTF-16 code units here, before sInitContext converts or decodes the
  // text.
  const size_t salt_chars = WideView(saltText).size();
  const size_t iv_length = static_cast<size_t>(cipher->iv_length);
  // No salt at all passes this check; a partial one does not. With a 16-byte IV, 0 or 16
  // characters pass and 1 to 15 are refused.
  if (salt_chars > 0 && salt_chars < iv_length) return ReportCatalogueError(kNeedLongerSalt, kValidateParams);
  if (keyKind == kKeyKindPassPhrase && iv_length == 0 && salt_chars > 0 && salt_chars < kMinimumDerivationSalt)
    return ReportCatalogueError(kShortSaltForDerivation, kValidateParams);
  // A raw IV is hex text, two digits a byte, so a 16-byte IV needs 32 characters. A missing salt,
  // let through above, is refused here unless the cipher takes no IV.
  if (keyKind == kKeyKindRaw && salt_chars < 2 * iv_length)
    return ReportCatalogueError(kNeedLongerSalt, kValidateParams);
  return sValidateCipherArray(variant);
}

// Accepts only a one-dimensional array of primitive elements. The VT_ARRAY tag is tested first,
// because the element type and array pointer mean nothing without it.
HRESULT Cov_c_Cipher::sValidateCipherArray(const VARIANT* variant) {
  // Null means there is no array to check: the string methods pass it through
  // sValidateCipherParams.
  if (variant == nullptr) return S_OK;
  const VARIANT* v = FollowVariantRef(variant);
  if (v == nullptr || (v->vt & VT_ARRAY) == 0) return ReportCatalogueError(kNotAnArray, kValidateArray);
  if (!IsPrimitiveElementType(VariantElementType(v))) return ReportCatalogueError(kUnsupportedArrayType, kValidateArray);
  SAFEARRAY* array = VariantSafeArray(v);
  if (array == nullptr || SafeArrayGetDim(array) != 1) return ReportCatalogueError(kNotAVector, kValidateArray);
  return S_OK;
}

// --- Context set-up ------------------------------------------------------------

void Cov_c_Cipher::sInitContext(CipherContext* context, const CipherEntry& cipher, BSTR keyText, BSTR saltText,
                                int direction, int keyKind) {
  // Both branches fill material, which then sets up the context. A pass phrase enters the
  // derivation as its raw UTF-16 bytes while its salt goes through the system code page; changing
  // either conversion changes the derived key and leaves existing data undecryptable.
  CipherKeyMaterial material;
  if (keyKind == kKeyKindPassPhrase) {
    // Declared outside the if because salt_bytes points into it until the derivation is done. A
    // null and an empty salt both leave salt_bytes unset, so they derive the same key.
    std::string salt;
    std::optional<std::span<const uint8_t>> salt_bytes;
    if (!IsAbsentOrEmpty(saltText)) {
      salt = WideToAnsi(WideView(saltText));
      salt_bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(salt.data()), salt.size());
    }
    // Without its key (SHA-1 failed, out of memory) the context stays
    // unset, so that processing fails rather than run on a zero key.
    if (!DerivePassPhraseKey(cipher, RawCodeUnitBytes(keyText), salt_bytes, &material)) return;
  } else {
    std::vector<uint8_t> key = HexDecodeWide(keyText, CipherKeyMaterial::kKeySize);
    std::vector<uint8_t> iv = HexDecodeWide(saltText, CipherKeyMaterial::kIvSize);
    SetRawKeyMaterial(key, iv, &material);
    // The vectors are wiped before material is used below, so SetRawKeyMaterial must leave nothing
    // in it that points into them.
    WipeContents(key);
    WipeContents(iv);
  }
  // A context that cannot be set up stays unready, and processing then
  // fails as for a context without its key.
  static_cast<void>(InitCipherContext(context, cipher, material, direction));
  // InitCipherContext's result is ignored, so this wipe is reached even when it fails.
  material.Wipe();
}

// --- Processing ------------------------------------------------------------------

HRESULT Cov_c_Cipher::sProcessArray(CipherContext* context, const VARIANT* variant, SAFEARRAY** out, int direction,
                                    bool final) {
  if (out == nullptr) return ReportCatalogueError(E_POINTER, kProcessArray);
  *out = nullptr;
  // No variant means no input, only a request to finish; sProcessBlob refuses it unless final is
  // set.
  if (variant == nullptr) return sProcessBlob(context, nullptr, 0, out, direction, final);
  const VARIANT* v = FollowVariantRef(variant);
  // Tested ahead of sValidateCipherArray, so something other than an array is reported as
  // E_INVALIDARG here rather than as kNotAnArray.
  if (v == nullptr || (v->vt & VT_ARRAY) == 0) return ReportCatalogueError(E_INVALIDARG, kProcessArray);
  // Repeated for callers such as DecryptString, whose array has not been checked before it gets
  // here.
  HRESULT hr = sValidateCipherArray(variant);
  if (FAILED(hr)) return hr;
  SAFEARRAY* array = VariantSafeArray(v);
  if (array == nullptr) return ReportCatalogueError(E_INVALIDARG, kProcessArray);
  LONG lower = 0, upper = 0;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return ReportCatalogueError(kNoBounds, kProcessArray);
  // SAFEARRAY bounds are inclusive: 0 to 15 is 16 elements, and an empty array has bounds such as
  // 0 to -1.
  const uint32_t count = ElementCount(lower, upper);
  const size_t element_size = PrimitiveElementSize(VariantElementType(v));
  // An empty array is an error, unlike an empty text in EncryptString, which still runs through to
  // Final.
  if (count == 0 || element_size == 0) return ReportCatalogueError(kEmptyArray, kProcessArray);
  ArrayBytes view;
  if (FAILED(view.Open(array, VariantElementType(v)))) {
    switch (view.failed_step()) {
      case ArrayBytes::Step::kDimensions:
        return ReportCatalogueError(kNotAVector, kProcessArray);
      case ArrayBytes::Step::kLowerBound:
      case ArrayBytes::Step::kUpperBound:
        return ReportCatalogueError(kNoBounds, kProcessArray);
      case ArrayBytes::Step::kElementSize:
        // The tag promises wider elements than the array holds.
        return ReportCatalogueError(kUnsupportedArrayType, kProcessArray);
      // These leave the switch for the general kNoAccess below.
      case ArrayBytes::Step::kAccess:
      case ArrayBytes::Step::kNone:
        break;
    }
    return ReportCatalogueError(kNoAccess, kProcessArray);
  }
  // The bytes belong to the array that view holds open, so view has to stay in scope until
  // sProcessBlob returns.
  const std::span<const uint8_t> bytes = view.bytes();
  return sProcessBlob(context, bytes.data(), bytes.size(), out, direction, final);
}

// Runs Update and then, if final is set, Final into one new array. The caller owns *out on
// success; on failure it stays null, so partial output never leaves this method.
HRESULT Cov_c_Cipher::sProcessBlob(CipherContext* context, const uint8_t* bytes, size_t n, SAFEARRAY** out,
                                   int direction, bool final) {
  if (out == nullptr) return ReportCatalogueError(E_POINTER, kProcessBlob);
  *out = nullptr;
  // Null bytes are meaningful only with final set and a length of 0, when just Final runs.
  if (bytes == nullptr && !final) return ReportCatalogueError(E_FAIL, kProcessBlob);
  if (bytes == nullptr && n != 0) return ReportCatalogueError(E_INVALIDARG, kProcessBlob);

  // Room for what Update (n plus a buffered block) and Final (a block) may
  // write; the array is then cut to what they wrote.
  const size_t block = context->block_size() > 0 ? static_cast<size_t>(context->block_size()) : 16;
  // With 16-byte blocks, 20 bytes of input get 20 + 32 = 52 bytes of room; padded encryption would
  // fill 32 of them, and the array is cut to that. A sum that wraps around comes out smaller than
  // n, which the next check catches.
  const size_t room = n + 2 * block;
  SAFEARRAY* scratch = nullptr;
  if (room < n || FAILED(NewScratchByteArray(room, &scratch)))
    return ReportCatalogueError(kNoOutputArray, kProcessBlob);
  // Until it is handed out the array may hold plain text: every way out
  // wipes it.
  WipedSafeArrayPtr array(scratch);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array.get(), &data))) return ReportCatalogueError(kNoAccess, kProcessBlob);
  uint8_t* buffer = static_cast<uint8_t*>(data);

  // A context set up for the other direction refuses the data, as an
  // OpenSSL context does.
  const bool wrong_direction = context->ready() && context->encrypting() == (direction == kDirectionDecrypt);
  size_t produced = 0;
  HRESULT status = S_OK;
  // wrong_direction holds when encrypting() is true and decryption is asked for, or false and
  // encryption is asked for. An unready context does not count as wrong; Update itself turns it
  // down.
  if (bytes != nullptr && (wrong_direction || !context->Update(buffer, &produced, bytes, n))) status = kCipherFailed;
  if (final && status == S_OK) {
    size_t last = 0;
    // Final writes straight after Update's output. It is skipped once Update has failed, so
    // kCipherFailed is not replaced by kFinalFailed.
    if (wrong_direction || !context->Final(buffer + produced, &last)) status = kFinalFailed;
    produced += last;
  }
  // A SAFEARRAY cannot be resized or destroyed while it is being accessed, so access ends here on
  // success and failure alike, before the array is trimmed or released.
  SafeArrayUnaccessData(array.get());

  if (status == S_OK) {
    status = FinishScratchByteArray(array.get(), produced);
    if (status == DISP_E_OVERFLOW) status = kNoOutputArray;  // the result itself does not fit
  }
  if (FAILED(status)) return ReportCatalogueError(status, kProcessBlob);
  *out = array.release();
  return S_OK;
}

// Takes over the decrypted array and reads its bytes as UTF-16 code units, the reverse of what
// EncryptString feeds in.
HRESULT Cov_c_Cipher::sArrayToString(WipedSafeArrayPtr array, BSTR* text, const char* source) {
  *text = nullptr;
  LONG lower = 0, upper = 0;
  if (FAILED(SafeArrayGetLBound(array.get(), 1, &lower)) || FAILED(SafeArrayGetUBound(array.get(), 1, &upper)))
    return ReportCatalogueError(kNoBounds, source);
  const uint32_t n = ElementCount(lower, upper);
  HRESULT hr = S_OK;
  // 0 or 1 bytes hold no whole code unit and give an empty string, not an error.
  if (n / 2 == 0) {
    *text = AllocBstr(std::u16string_view());
  } else {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array.get(), &data))) return ReportCatalogueError(kNoAccess, source);
    std::u16string wide = BytesToWide(std::span<const uint8_t>(static_cast<const uint8_t*>(data), size_t(n)));
    SafeArrayUnaccessData(array.get());
    *text = AllocBstr(wide);
    // This intermediate copy holds the plain text too, so it is wiped as soon as the BSTR has been
    // made.
    WipeContents(wide);
  }
  // Released before the allocation check, so the decrypted bytes are gone whether or not the BSTR
  // was made. Access has to have ended by now.
  array.reset();
  if (*text == nullptr) hr = ReportCatalogueError(E_OUTOFMEMORY, source);
  return hr;
}

// --- Methods ---------------------------------------------------------------------

HRESULT Cov_c_Cipher::EncryptBLOB(ORVANE_CIPHER_ALGORITHM algorithm, BSTR passPhrase, BSTR salt, VARIANT plainArray,
                                  SAFEARRAY** cipherArray) {
  constexpr char kSource[] = "Cov_c_Cipher::EncryptBLOB()";
  if (cipherArray == nullptr) return ReportCatalogueError(E_POINTER, kSource);
  *cipherArray = nullptr;
  // Passing the array here has its type and shape refused before any key derivation is run.
  HRESULT hr = sValidateCipherParams(algorithm, passPhrase, salt, &plainArray, kKeyKindPassPhrase);
  if (FAILED(hr)) return hr;
  const CipherEntry* cipher = sGetCipher(algorithm);
  if (cipher == nullptr) return ReportCatalogueError(kUnknownAlgorithm, kSource);
  CipherContext context;
  // No status comes back; without a usable key, sProcessArray below is what fails.
  sInitContext(&context, *cipher, passPhrase, salt, kDirectionEncrypt, kKeyKindPassPhrase);
  return sProcessArray(&context, &plainArray, cipherArray, kDirectionEncrypt, true);
}

HRESULT Cov_c_Cipher::DecryptBLOB(ORVANE_CIPHER_ALGORITHM algorithm, BSTR passPhrase, BSTR salt, VARIANT cipherArray,
                                  SAFEARRAY** plainArray) {
  constexpr char kSource[] = "Cov_c_Cipher::DecryptBLOB()";
  if (plainArray == nullptr) return ReportCatalogueError(E_POINTER, kSource);
  *plainArray = nullptr;
  HRESULT hr = sValidateCipherParams(algorithm, passPhrase, salt, &cipherArray, kKeyKindPassPhrase);
  if (FAILED(hr)) return hr;
  const CipherEntry* cipher = sGetCipher(algorithm);
  if (cipher == nullptr) return ReportCatalogueError(kUnknownAlgorithm, kSource);
  CipherContext context;
  // Direction is given twice, here and to sProcessArray; if they differed, sProcessBlob would
  // refuse the data.
  sInitContext(&context, *cipher, passPhrase, salt, kDirectionDecrypt, kKeyKindPassPhrase);
  return sProcessArray(&context, &cipherArray, plainArray, kDirectionDecrypt, true);
}

HRESULT Cov_c_Cipher::EncryptString(ORVANE_CIPHER_ALGORITHM algorithm, BSTR passPhrase, BSTR salt, BSTR plainText,
                                    SAFEARRAY** cipherArray) {
  constexpr char kSource[] = "Cov_c_Cipher::EncryptString()";
  if (cipherArray == nullptr) return ReportCatalogueError(E_POINTER, kSource);
  *cipherArray = nullptr;
  HRESULT hr = sValidateCipherParams(algorithm, passPhrase, salt, nullptr, kKeyKindPassPhrase);
  if (FAILED(hr)) return hr;
  const CipherEntry* cipher = sGetCipher(algorithm);
  if (cipher == nullptr) return ReportCatalogueError(kUnknownAlgorithm, kSource);
  CipherContext context;
  sInitContext(&context, *cipher, passPhrase, salt, kDirectionEncrypt, kKeyKindPassPhrase);
  // An absent text is no input, like an empty one; the context is finished
  // either way.
  const std::span<const uint8_t> units = RawCodeUnitBytes(plainText);
  // Each UTF-16 code unit is two bytes of input, so "abc" is encrypted as 6 bytes.
  return sProcessBlob(&context, units.data(), units.size(), cipherArray, kDirectionEncrypt, true);
}

HRESULT Cov_c_Cipher::DecryptString(ORVANE_CIPHER_ALGORITHM algorithm, BSTR passPhrase, BSTR salt, VARIANT cipherArray,
                                    BSTR* plainText) {
  constexpr char kSource[] = "Cov_c_Cipher::DecryptString()";
  if (plainText == nullptr) return ReportCatalogueError(E_POINTER, kSource);
  *plainText = nullptr;
  // With null for the array, only algorithm, pass phrase and salt are checked here; cipherArray is
  // checked by sProcessArray, after the key has been derived.
  HRESULT hr = sValidateCipherParams(algorithm, passPhrase, salt, nullptr, kKeyKindPassPhrase);
  if (FAILED(hr)) return hr;
  const CipherEntry* cipher = sGetCipher(algorithm);
  if (cipher == nullptr) return ReportCatalogueError(kUnknownAlgorithm, kSource);
  SAFEARRAY* decrypted = nullptr;
  {
    // The inner scope ends the context, and the key state in it, before the plain text is turned
    // into a string.
    CipherContext context;
    sInitContext(&context, *cipher, passPhrase, salt, kDirectionDecrypt, kKeyKindPassPhrase);
    hr = sProcessArray(&context, &cipherArray, &decrypted, kDirectionDecrypt, true);
  }
  // On failure decrypted is still null, so there is nothing to free.
  if (FAILED(hr)) return hr;
  return sArrayToString(WipedSafeArrayPtr(decrypted), plainText, kSource);
}

}  // namespace ov
