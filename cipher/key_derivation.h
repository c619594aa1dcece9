// Key and IV set-up for the cipher catalogue.
//
// Two ways lead from the caller's text to a key and an IV: the library's
// own pass-phrase derivation (SHA-1, one iteration, OpenSSL's BytesToKey
// chain), and raw key and IV bytes decoded from hexadecimal text by the
// caller. Both fill a CipherKeyMaterial, which is then handed to a
// CipherContext and wiped.
//
// WARNING: the derivation is binding in every detail: cipher text stored by
// clients must stay decryptable. It takes as many salt bytes as the row's IV
// length (8 when that is 0), which for IV-16 rows differs from
// EVP_BytesToKey's fixed 8.
#ifndef OV_CIPHER_KEY_DERIVATION_H
#define OV_CIPHER_KEY_DERIVATION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cipher/cipher_catalogue.h"
#include "cipher/cipher_engine.h"

namespace ov {

// A 256-byte key buffer and a 16-byte IV buffer, zero-filled on creation and
// wiped with OPENSSL_cleanse on destruction and by Wipe.
struct CipherKeyMaterial {
  static constexpr size_t kKeySize = 256;
  static constexpr size_t kIvSize = 16;

  uint8_t key[kKeySize] = {};
  uint8_t iv[kIvSize] = {};

  CipherKeyMaterial() = default;
  ~CipherKeyMaterial() { Wipe(); }
  CipherKeyMaterial(const CipherKeyMaterial&) = delete;
  CipherKeyMaterial& operator=(const CipherKeyMaterial&) = delete;

  void Wipe();
};

// Pass-phrase mode. pass_phrase is the pass phrase's raw UTF-16 code units
// (two bytes each, low byte first). salt is the converted salt text, or
// nullopt when no salt was given (absent or empty text): then no salt bytes
// enter the hashes at all. Writes the first key_length bytes of
// D1 || D2 || ... to key and the next iv_length bytes to iv, where
// D1 = SHA-1(P || S) and Dk = SHA-1(D(k-1) || P || S), S being the first
// (iv_length, or 8 when it is 0) salt bytes. Returns false when SHA-1 fails
// (unavailable, or out of memory); the buffers are then left zero.
[[nodiscard]] bool DerivePassPhraseKey(const CipherEntry& cipher, std::span<const uint8_t> pass_phrase,
                                       std::optional<std::span<const uint8_t>> salt, CipherKeyMaterial* out);

// Raw mode: copies up to 256 key bytes and up to 16 IV bytes; missing bytes
// stay zero, so a short key is completed with zeros.
void SetRawKeyMaterial(std::span<const uint8_t> key, std::span<const uint8_t> iv, CipherKeyMaterial* out);

// Initialises context for cipher with the material: direction 1 decrypts,
// any other value encrypts. Returns CipherContext::Init's result; the
// caller wipes the material afterwards.
[[nodiscard]] bool InitCipherContext(CipherContext* context, const CipherEntry& cipher, const CipherKeyMaterial& material,
                                     int direction);

}  // namespace ov

#endif  // OV_CIPHER_KEY_DERIVATION_H
