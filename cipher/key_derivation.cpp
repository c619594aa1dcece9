/*
 * Fills a fixed-size key and IV buffer, either by a SHA-1 chain over pass phrase and salt or by
 * copying raw bytes, and starts a cipher context from it. The chain fills the key first and the IV
 * from the bytes that follow. The material must be filled before the context is initialised.
 */
#include "cipher/key_derivation.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "frame/crypto_init.h"
#include "frame/ossl_ptr.h"

namespace ov {
void CipherKeyMaterial::Wipe() {
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
}

bool DerivePassPhraseKey(const CipherEntry& cipher, std::span<const uint8_t> pass_phrase,
                         std::optional<std::span<const uint8_t>> salt, CipherKeyMaterial* out) {
  std::span<const uint8_t> s;
  if (salt) {
    // A 16-byte IV takes up to 16 salt bytes; a shorter salt is used whole, as first() may not
    // exceed the span.
    const size_t wanted = cipher.iv_length > 0 ? static_cast<size_t>(cipher.iv_length) : 8;
    s = salt->first(std::min(wanted, salt->size()));
  }
  const size_t key_len = static_cast<size_t>(cipher.key_length);
  const size_t iv_len = static_cast<size_t>(cipher.iv_length);
  const size_t needed = key_len + iv_len;

  OsslPtr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  if (!md) return false;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  size_t taken = 0;
  bool ok = true;
  // At least one block, even when nothing is taken from it (null cipher).
  for (bool first = true; ok && (first || taken < needed); first = false) {
    // With a 32-byte key and 16-byte IV, 48 bytes are needed: three rounds give 60 and the last 12
    // are dropped.
    ok = EVP_DigestInit_ex(md.get(), LibDigest(EVP_sha1()), nullptr) &&
         (first || EVP_DigestUpdate(md.get(), digest, digest_len)) &&
         EVP_DigestUpdate(md.get(), pass_phrase.data(), pass_phrase.size()) &&
         (s.empty() || EVP_DigestUpdate(md.get(), s.data(), s.size())) &&
         EVP_DigestFinal_ex(md.get(), digest, &digest_len);
    for (size_t i = 0; ok && i < digest_len && taken < needed; ++i, ++taken) {
      // With a 32-byte key, byte 11 of the second digest ends the key and byte 12 becomes iv[0].
      if (taken < key_len) {
        out->key[taken] = digest[i];
      } else {
        out->iv[taken - key_len] = digest[i];
      }
    }
  }
  OPENSSL_cleanse(digest, sizeof digest);
  // Earlier rounds may already have written key bytes.
  if (!ok) out->Wipe();
  return ok;
}

void SetRawKeyMaterial(std::span<const uint8_t> key, std::span<const uint8_t> iv, CipherKeyMaterial* out) {
  out->Wipe();
  // An empty span may hold a null pointer, which memcpy must not get.
  if (!key.empty()) std::memcpy(out->key, key.data(), std::min(key.size(), sizeof out->key));
  if (!iv.empty()) std::memcpy(out->iv, iv.data(), std::min(iv.size(), sizeof out->iv));
}

bool InitCipherContext(CipherContext* context, const CipherEntry& cipher, const CipherKeyMaterial& material,
                       int direction) {
  return context->Init(cipher, material.key, material.iv, direction != 1);
}

}  // namespace ov
