// The hash-algorithm catalogue and the library's digest abstraction.
//
// sGetDigest maps an ORVANE_HASH_ALGORITHM number to a digest. Most rows are
// OpenSSL digests; MD2 is missing from current OpenSSL builds and comes from
// nettle. DigestContext hides which one runs, so the hash objects, file
// hashing and encrypted files treat every row alike.
#ifndef OV_HASH_DIGEST_H
#define OV_HASH_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include <openssl/evp.h>

namespace ov {

// Longest digest of the catalogue (SHA-512).
constexpr size_t kMaxDigestSize = EVP_MAX_MD_SIZE;

struct DigestAlgorithm {
  long number;        // ORVANE_HASH_ALGORITHM value
  const char* name;   // OpenSSL name, for diagnostics
  size_t size;        // digest length in bytes
  // The OpenSSL digest, or null when the row is served by nettle (MD2).
  const EVP_MD* (*evp)();
};

// keyType 2 (RSA, also used for plain hashing): every row of the catalogue.
// keyType 1 (DSA): SHA-1, SHA-224 and SHA-256. Any other keyType or number:
// null.
const DigestAlgorithm* sGetDigest(long algorithm, long keyType);

// One running digest. Init may be called again to restart.
class DigestContext {
 public:
  DigestContext();
  ~DigestContext();
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  [[nodiscard]] bool Init(const DigestAlgorithm* algorithm);
  [[nodiscard]] bool Update(const void* data, size_t n);
  // Writes the digest (algorithm->size bytes) into out, which holds at least
  // kMaxDigestSize bytes, and sets *length. The context must be initialised
  // again before further use.
  [[nodiscard]] bool Final(uint8_t* out, size_t* length);
  bool running() const { return algorithm_ != nullptr; }
  const DigestAlgorithm* algorithm() const { return algorithm_; }

 private:
  struct Md2State;
  const DigestAlgorithm* algorithm_ = nullptr;
  EVP_MD_CTX* evp_ = nullptr;
  std::unique_ptr<Md2State> md2_;
};

// One-shot digest of n bytes. Thread-safe; it reuses finished OpenSSL
// contexts, which the unload step frees with ReleaseDigestContexts (before
// the library context goes).
[[nodiscard]] bool DigestBytes(const DigestAlgorithm* algorithm, const void* data, size_t n, uint8_t* out, size_t* length);
void ReleaseDigestContexts();

}  // namespace ov

#endif  // OV_HASH_DIGEST_H
