// How the key objects (ov_c_RSAKey, ov_c_DSAKey) and the certificate move
// their OpenSSL structures in and out as text: the export and import
// routine (ExportObject, ImportPrivateKey), parameterised by each class's
// codes and encodings, the pass-phrase key handed to the PEM layer
// (PemPassPhraseKey), the standard forms openssl writes, and the DSA public
// key's own encodings.
//
// Nothing here throws; every failure is a status code, reported with the
// caller's error source.
#ifndef OV_KEYS_KEY_CODECS_H
#define OV_KEYS_KEY_CODECS_H

#include <openssl/dsa.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "OrvaneLib.h"
#include "frame/ossl_ptr.h"
#include "ovplatform.h"

namespace ov {

// --- Export and import ---------------------------------------------------------------

// The part of a key that an export or import method writes or reads.
enum class KeyPart { kPrivateKey = 0, kPublicKey = 1, kParameters = 2 };

// PemPassPhraseKey derives the 32-byte value the PEM layer receives instead
// of the pass phrase: EVP_BytesToKey with SHA-1, no salt and one iteration
// over the pass phrase's UTF-16 code units (little-endian, its byte length),
// for a 32-byte key. Returns 32, or 0 (and a zeroed key) for a null or
// empty pass phrase. The caller wipes key after use.
[[nodiscard]] size_t PemPassPhraseKey(BSTR pass_phrase, std::array<uint8_t, 32>* key);
[[nodiscard]] size_t PemPassPhraseKey(std::span<const uint8_t> pass_phrase_bytes, std::array<uint8_t, 32>* key);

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
[[nodiscard]] HRESULT ExportObject(const void* structure, const KeyPartCodec& codec, const KeyStorageCodes& codes, long fmt,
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
[[nodiscard]] HRESULT ImportPrivateKey(const KeyPartCodec& codec, const KeyStorageCodes& codes, long fmt, BSTR pass_phrase, BSTR text,
                                       void** decoded, const char* source, const StandardKeyForm* standard = nullptr);

// IsRefusedExportAlgorithm is true for the catalogue rows whose cipher is
// the library's own (Twofish 64-66, Rijndael 80-88, Serpent 96-104): the PEM
// layer cannot name them, so no format accepts them.
[[nodiscard]] bool IsRefusedExportAlgorithm(long algo);

// The DSA public key's two encodings: SEQUENCE { y, p, q, g }, and INTEGER y
// alone. DsaPublicKeyAloneI2d writes the second form; DsaPublicKeyD2i
// accepts both (the INTEGER form gives a structure holding y only).
int DsaPublicKeyAloneI2d(const void* dsa, unsigned char** out);
void* DsaPublicKeyD2i(void** dsa, const unsigned char** in, long length);

// CopyEncoded returns a new structure decoded from codec's encoding of
// source (the encoding is wiped), or null. This is how a key structure is
// handed to another object: the copy holds what the encoding carries.
void* CopyEncoded(const void* source, const KeyPartCodec& codec);

// The same, typed: codec must be one of Structure's.
template <class Structure>
OsslPtr<Structure> CopyThroughEncoding(const Structure* source, const KeyPartCodec& codec) {
  return OsslPtr<Structure>(static_cast<Structure*>(CopyEncoded(source, codec)));
}

}  // namespace ov

#endif  // OV_KEYS_KEY_CODECS_H
