// Machinery shared by the key classes (ov_c_RSAKey, ov_c_DSAKey, ov_c_DHKey).
//
// Each key object owns one OpenSSL key structure (RSA, DSA or DH) and
// exposes its state as is: a component is "present" when the structure holds
// a value for it, and nothing checks that present components agree. This
// module holds what the three classes do the same way:
//   - owning holders for the OpenSSL objects, which wipe secrets on release;
//   - the hexadecimal big-number text form (HexToBignum, BignumToHex) and the
//     property get/put steps built on it;
//   - the presence checks;
//   - the adapter from OpenSSL's generation callback to the key's events;
//   - the pass-phrase key handed to the PEM layer (PemPassPhraseKey) and the
//     export and import routine of the RSA and DSA keys (ExportObject,
//     ImportPrivateKey), parameterised by the class's codes and encodings;
//   - AssignPublicKey / AssignPrivateKey, through which other subsystems (the
//     certificate) hand a key structure to a fresh key object.
//
// Nothing here throws; every failure is a status code, reported with the
// caller's error source.
#ifndef OV_KEYS_KEY_COMMON_H
#define OV_KEYS_KEY_COMMON_H

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneLib.h"
#include "ovplatform.h"

namespace ov {

class Cov_c_RSAKey;
class Cov_c_DSAKey;

// --- Owning holders -------------------------------------------------------------

// Big numbers are released with BN_clear_free: any of them may be a private
// component or a shared secret.
struct BignumDeleter {
  void operator()(BIGNUM* value) const { BN_clear_free(value); }
};
using BignumPtr = std::unique_ptr<BIGNUM, BignumDeleter>;

// RSA_free, DSA_free and DH_free wipe the private components they release.
struct RsaDeleter {
  void operator()(RSA* key) const { RSA_free(key); }
};
struct DsaDeleter {
  void operator()(DSA* key) const { DSA_free(key); }
};
struct DhDeleter {
  void operator()(DH* key) const { DH_free(key); }
};
using RsaPtr = std::unique_ptr<RSA, RsaDeleter>;
using DsaPtr = std::unique_ptr<DSA, DsaDeleter>;
using DhPtr = std::unique_ptr<DH, DhDeleter>;

// A memory stream, released with BIO_free (its buffer is cleared on release).
struct KeyBioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyBioPtr = std::unique_ptr<BIO, KeyBioDeleter>;

// A byte buffer that is wiped when it goes out of scope. Use it for decoded
// input and for the output of private-key operations.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ~SecretBytes() { Wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::vector<uint8_t>& get() { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::span<const uint8_t> span() const { return bytes_; }
  void Wipe();

 private:
  std::vector<uint8_t> bytes_;
};

// Wipes a narrow text (hexadecimal or PEM key material) when the guard
// goes out of scope. Declare it right after the text.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit();
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

// AsciiToBstr returns a new string holding the ASCII text (hexadecimal or
// PEM) without an intermediate wide copy, so that key material is not left
// behind in freed memory. Null when allocation fails. The caller must release
// the result with SysFreeString.
BSTR AsciiToBstr(std::string_view text);

// --- Big numbers as hexadecimal text --------------------------------------------
//
// Output: upper-case digits, most significant first, two per byte counted
// from the highest non-zero byte (five reads 05); zero reads 0; a negative
// value has a leading minus sign; an absent component reads as the empty
// string. Input: the text in the system code page, then an optional minus
// sign and the longest leading run of hexadecimal digits in either case;
// everything after is ignored and a text without a leading digit is zero.

// HexToBignum parses text by the input rule. Returns null for a null or
// empty text, and when allocation fails; otherwise a new big number the
// caller owns.
BignumPtr HexToBignum(BSTR text);
BignumPtr HexToBignum(std::u16string_view text);

// BignumToHex returns a new string with the text form of value (an empty
// string for a null value), or null when conversion or allocation fails.
// The caller must release the result with SysFreeString.
BSTR BignumToHex(const BIGNUM* value);

// GetBignumProperty is the body of every hex property getter: E_OUTOFMEMORY
// when the structure is absent, E_INVALIDARG for a null out, E_FAIL when the
// text cannot be made; each reported with source.
HRESULT GetBignumProperty(bool structure_present, const BIGNUM* component, BSTR* out, const char* source);

// ParseBignumProperty runs the checks of every hex property setter and
// parses text into *value: E_OUTOFMEMORY when the structure is absent,
// 0xC2050303 when HexToBignum gives nothing; each reported with source. The
// caller stores *value in place of the old component (see ReplaceBignum).
HRESULT ParseBignumProperty(bool structure_present, BSTR text, BignumPtr* value, const char* source);

// WipeBignum clears the digits of a component that a setter is about to
// release through an OpenSSL set0 function (which frees public components
// without clearing them). Accepts null.
void WipeBignum(const BIGNUM* value);

// --- Presence checks ----------------------------------------------------------------
//
// Each is a plain test that every listed component is present (non-null).

bool RsaHasPrivateKey(const RSA* rsa);  // n, e, d, p, q
bool RsaHasPublicKey(const RSA* rsa);   // n, e

bool DsaHasParameters(const DSA* dsa);    // p, q, g
bool DsaHasSigningKey(const DSA* dsa);    // x, p, q, g
bool DsaHasVerifyingKey(const DSA* dsa);  // p, q, g, y

bool DhHasParameters(const DH* dh);       // p, g
bool DhHasSessionKeyReady(const DH* dh);  // private key, p, g

// --- Generation progress -------------------------------------------------------------

// What the generators report to: a key object's event source.
class GenerationProgressSink {
 public:
  // Delivers one KeyGenerationProgress event (step 0 to 3) to every sink.
  virtual void FireKeyGenerationProgress(LONG step) = 0;

 protected:
  ~GenerationProgressSink() = default;
};

// OnGenerationProgress maps an OpenSSL progress code to an event: codes 0
// to 3 become the event of the same value, any other code fires nothing; the
// counter is not used. Always returns 1 (continue): events never interrupt a
// generation.
int OnGenerationProgress(int code, int counter, GenerationProgressSink* sink);

// A BN_GENCB that calls OnGenerationProgress for sink.
class ProgressCallback {
 public:
  explicit ProgressCallback(GenerationProgressSink* sink);
  ~ProgressCallback();
  ProgressCallback(const ProgressCallback&) = delete;
  ProgressCallback& operator=(const ProgressCallback&) = delete;
  // Null when the callback object could not be allocated.
  BN_GENCB* get() const { return callback_; }

 private:
  BN_GENCB* callback_ = nullptr;
};

// --- Export and import ---------------------------------------------------------------

// The part of a key that an export or import method writes or reads.
enum class KeyPart { kPrivateKey = 0, kPublicKey = 1, kParameters = 2 };

// PemPassPhraseKey derives the 32-byte value the PEM layer receives instead
// of the pass phrase: EVP_BytesToKey with SHA-1, no salt and one iteration
// over the pass phrase's UTF-16 code units (little-endian, its byte length),
// for a 32-byte key. Returns 32, or 0 (and a zeroed key) for a null or
// empty pass phrase. The caller wipes key after use.
size_t PemPassPhraseKey(BSTR pass_phrase, std::array<uint8_t, 32>* key);
size_t PemPassPhraseKey(std::span<const uint8_t> pass_phrase_bytes, std::array<uint8_t, 32>* key);

// How one class encodes one part, and the codes it reports.
struct KeyPartCodec {
  void* (*make)();  // a new empty structure of the class
  i2d_of_void* encode;
  d2i_of_void* decode;
  const char* pem_label;  // "RSA PRIVATE KEY", ...
};

struct KeyStorageCodes {
  HRESULT pass_phrase_missing;  // 0xC205033E / 0xC205034E
  HRESULT store_failed;         // 0xC205033B / 0xC205034B
  HRESULT read_failed;          // 0xC205033C / 0xC205034C
  HRESULT write_failed;         // 0xC205033D / 0xC205034D
  HRESULT load_failed;          // 0xC205033A / 0xC205034A
};

// ExportObject writes structure (which may be null: E_OUTOFMEMORY) as PEM,
// optionally encrypted with the catalogue cipher algo under
// PemPassPhraseKey(pass_phrase), or as upper-case hexadecimal DER, into
// *out (cleared first). Failures are reported with source. The Twofish,
// Rijndael and Serpent rows are refused in every format; a structure that
// lacks a component the encoder needs is refused with the store error.
HRESULT ExportObject(const void* structure, const KeyPartCodec& codec, const KeyStorageCodes& codes, long fmt,
                     long algo, BSTR pass_phrase, BSTR* out, const char* source);

// The standard encodings a key import also reads, of one key type: PKCS#8
// PrivateKeyInfo and EncryptedPrivateKeyInfo (PEM "PRIVATE KEY" and
// "ENCRYPTED PRIVATE KEY") for a private key, SubjectPublicKeyInfo (PEM
// "PUBLIC KEY") for a public key. They are what openssl genpkey, req and
// pkey write.
struct StandardKeyForm {
  KeyPart part;  // kPrivateKey or kPublicKey
  int key_type;  // EVP_PKEY_RSA or EVP_PKEY_DSA; a key of another type is refused
  // The class's structure from a key of key_type (a new structure the caller
  // owns), or null.
  void* (*take)(const EVP_PKEY* key);
};

// The form of forms (a class's two, indexed by KeyPart) for part, or null
// for the parameters.
inline const StandardKeyForm* StandardFormFor(const StandardKeyForm (&forms)[2], KeyPart part) {
  return part == KeyPart::kParameters ? nullptr : &forms[static_cast<int>(part)];
}

// ImportPrivateKey decodes text (PEM, decrypted with PemPassPhraseKey when
// its headers say so, or hexadecimal DER) with codec and stores the new
// structure in *decoded, which the caller owns and frees with the class's
// free function. Nothing is stored on failure. Failures are reported with
// source.
//
// With standard, text that holds no block with the codec's label (PEM) or
// that the codec cannot decode (DER) is read in the standard forms instead.
// An encrypted PKCS#8 key is opened with the pass phrase as UTF-8 text, the
// password openssl was given: that format carries its own key derivation.
HRESULT ImportPrivateKey(const KeyPartCodec& codec, const KeyStorageCodes& codes, long fmt, BSTR pass_phrase, BSTR text,
                         void** decoded, const char* source, const StandardKeyForm* standard = nullptr);

// IsRefusedExportAlgorithm is true for the catalogue rows whose cipher is
// the library's own (Twofish 64-66, Rijndael 80-88, Serpent 96-104): the PEM
// layer cannot name them, so no format accepts them.
bool IsRefusedExportAlgorithm(long algo);

// The DSA public key's two encodings: SEQUENCE { y, p, q, g }, and INTEGER y
// alone. DsaPublicKeyAloneI2d writes the second form; DsaPublicKeyD2i
// accepts both (the INTEGER form gives a structure holding y only).
int DsaPublicKeyAloneI2d(const void* dsa, unsigned char** out);
void* DsaPublicKeyD2i(void** dsa, const unsigned char** in, long length);

// --- Handing key structures to key objects -----------------------------------------
//
// Each frees the object's current structure, then, when source is given,
// stores a copy of it made by encoding and decoding (public: n and e, or y
// with p, q and g when the source holds them; private: every component).
// Returns true when the object now holds a structure. The certificate
// creates a fresh object of the class that matches the key for this.

bool AssignPublicKey(Cov_c_RSAKey* key, const RSA* source);
bool AssignPrivateKey(Cov_c_RSAKey* key, const RSA* source);
bool AssignPublicKey(Cov_c_DSAKey* key, const DSA* source);
bool AssignPrivateKey(Cov_c_DSAKey* key, const DSA* source);

}  // namespace ov

#endif  // OV_KEYS_KEY_COMMON_H
