// The cipher catalogue: what each ORVANE_CIPHER_ALGORITHM number means.
//
// Every operation that takes an algorithm number (the cipher objects, the
// encrypted files, encrypted PEM export) turns it into a CipherEntry here.
// An entry carries the catalogue's own block size, key length and IV length,
// which decide output sizes, padding, the key derivation and the salt and IV
// checks. They are binding for stored cipher text and are NOT always what
// OpenSSL reports for the same cipher (OpenSSL's ECB ciphers have IV length
// 0; the catalogue says 8 or 16).
//
// To run an entry, hand it to a CipherContext (cipher/cipher_engine.h). To
// derive its key and IV from a pass phrase, see cipher/key_derivation.h.
#ifndef OV_CIPHER_CIPHER_CATALOGUE_H
#define OV_CIPHER_CIPHER_CATALOGUE_H

#include <cstddef>
#include <cstdint>
#include <span>

#include <openssl/evp.h>

namespace ov {

// Where the primitive of an entry comes from.
enum class CipherBackend {
  kOpenSsl,   // an OpenSSL EVP cipher (default or legacy provider)
  kGcrypt,    // libgcrypt (IDEA, which Debian's OpenSSL leaves out)
  kOwnBlock,  // the library's own Twofish, Rijndael and Serpent cores
};

// The library's own block ciphers and their modes (the mode numbers are the
// AES-candidate interface's: ECB 1, CBC 2, CFB1 3).
enum class OwnBlockCipher { kNone, kTwofish, kRijndael, kSerpent };
enum class OwnBlockMode { kNone = 0, kEcb = 1, kCbc = 2, kCfb1 = 3 };

struct CipherEntry {
  int32_t algorithm;    // ORVANE_CIPHER_ALGORITHM value
  const char* name;     // member name without the ORVANE_CIPHER_ALGORITHM_ prefix
  int block_size;       // 1 (stream: no padding), 8 or 16
  int key_length;       // bytes
  int iv_length;        // bytes, as the catalogue fixes it
  CipherBackend backend;
  const EVP_CIPHER* (*evp)();  // kOpenSsl: the cipher's getter
  int gcry_mode;               // kGcrypt: GCRY_CIPHER_MODE_*
  OwnBlockCipher own_cipher;   // kOwnBlock
  OwnBlockMode own_mode;       // kOwnBlock
};

// The catalogue lookup: the entry for algorithm, or null when the number has
// no cipher. Entries are constant and live for the whole process.
const CipherEntry* sGetCipher(int32_t algorithm);

// All entries in ascending algorithm order (for tests and help texts).
std::span<const CipherEntry> CipherCatalogue();

}  // namespace ov

#endif  // OV_CIPHER_CIPHER_CATALOGUE_H
