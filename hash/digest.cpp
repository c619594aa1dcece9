#include "hash/digest.h"

#if !defined(OV_OPENSSL_HAS_MD2_IDEA)
#include <nettle/md2.h>
#endif
#include <openssl/crypto.h>

#include <atomic>
#include <iterator>

#include "frame/crypto_init.h"

namespace ov {

namespace {

const DigestAlgorithm kDigests[] = {
    {0, "NULL", 0, &EVP_md_null},
    {1, "SHA1", 20, &EVP_sha1},
    {2, "RIPEMD160", 20, &EVP_ripemd160},
    {3, "MD5", 16, &EVP_md5},
#if defined(OV_OPENSSL_HAS_MD2_IDEA)
    // This OpenSSL has MD2 (the Windows build's, legacy provider built in).
    {4, "MD2", 16, &EVP_md2},
#else
    {4, "MD2", 16, nullptr},
#endif
    {5, "SHA224", 28, &EVP_sha224},
    {6, "SHA256", 32, &EVP_sha256},
    {7, "SHA384", 48, &EVP_sha384},
    {8, "SHA512", 64, &EVP_sha512},
};

}  // namespace

struct DigestContext::Md2State {
#if !defined(OV_OPENSSL_HAS_MD2_IDEA)
  md2_ctx ctx;
#endif
};

const DigestAlgorithm* sGetDigest(long algorithm, long keyType) {
  if (keyType == 2) {
    if (algorithm < 0 || algorithm >= static_cast<long>(std::size(kDigests))) return nullptr;
    return &kDigests[algorithm];
  }
  // DSA signatures pair with SHA-1 (OpenSSL's DSA-specific SHA-1 is the
  // plain SHA-1 digest today) and, for FIPS 186-3 keys, with SHA-224 and
  // SHA-256, the digests that have a DSA signature identifier.
  if (keyType == 1 && (algorithm == 1 || algorithm == 5 || algorithm == 6)) return &kDigests[algorithm];
  return nullptr;
}

DigestContext::DigestContext() = default;

DigestContext::~DigestContext() {
  EVP_MD_CTX_free(evp_);
  if (md2_) OPENSSL_cleanse(md2_.get(), sizeof(Md2State));
}

bool DigestContext::Init(const DigestAlgorithm* algorithm) {
  if (algorithm == nullptr) return false;
  EnsureCryptoProviders();
  if (algorithm->evp == nullptr) {
#if !defined(OV_OPENSSL_HAS_MD2_IDEA)
    if (!md2_) md2_ = std::make_unique<Md2State>();
    md2_init(&md2_->ctx);
#else
    return false;  // every row has an OpenSSL digest here
#endif
  } else {
    // A fresh context, so that a failed start leaves a running hash intact.
    EVP_MD_CTX* fresh = EVP_MD_CTX_new();
    if (fresh == nullptr || EVP_DigestInit_ex(fresh, LibDigest(algorithm->evp()), nullptr) != 1) {
      EVP_MD_CTX_free(fresh);
      return false;
    }
    EVP_MD_CTX_free(evp_);
    evp_ = fresh;
  }
  algorithm_ = algorithm;
  return true;
}

bool DigestContext::Update(const void* data, size_t n) {
  if (algorithm_ == nullptr) return false;
  if (algorithm_->evp == nullptr) {
#if !defined(OV_OPENSSL_HAS_MD2_IDEA)
    md2_update(&md2_->ctx, n, static_cast<const uint8_t*>(data));
    return true;
#else
    return false;
#endif
  }
  return EVP_DigestUpdate(evp_, data, n) == 1;
}

bool DigestContext::Final(uint8_t* out, size_t* length) {
  if (algorithm_ == nullptr) return false;
  bool ok = true;
  if (algorithm_->evp == nullptr) {
#if !defined(OV_OPENSSL_HAS_MD2_IDEA)
    md2_digest(&md2_->ctx, MD2_DIGEST_SIZE, out);
    *length = MD2_DIGEST_SIZE;
#else
    ok = false;
    *length = 0;
#endif
  } else {
    unsigned int n = 0;
    ok = EVP_DigestFinal_ex(evp_, out, &n) == 1;
    *length = ok ? n : 0;
  }
  algorithm_ = nullptr;
  return ok;
}

namespace {

// One-shot digests reuse a few finished OpenSSL contexts: making one afresh
// (two allocations and the provider's set-up) costs as much as hashing a
// short input. A context is only given back finished, so all it holds is
// the digest it returned (the final step clears the input block).
constexpr size_t kSpareContexts = 8;
std::atomic<EVP_MD_CTX*> g_spare_contexts[kSpareContexts];

EVP_MD_CTX* TakeContext() {
  for (auto& slot : g_spare_contexts)
    if (slot.load(std::memory_order_relaxed) != nullptr)
      if (EVP_MD_CTX* context = slot.exchange(nullptr, std::memory_order_acquire)) return context;
  return EVP_MD_CTX_new();
}

// Kept only while OpenSSL allocates with its own functions: a host (or a
// test) that has put in functions of its own to account for every block
// sees each context freed when its call ends.
bool OpenSslOwnAllocator() {
  CRYPTO_malloc_fn m = nullptr;
  CRYPTO_realloc_fn r = nullptr;
  CRYPTO_free_fn f = nullptr;
  CRYPTO_get_mem_functions(&m, &r, &f);
  return m == CRYPTO_malloc && f == CRYPTO_free;
}

void GiveBackContext(EVP_MD_CTX* context) {
  if (!OpenSslOwnAllocator()) {
    EVP_MD_CTX_free(context);
    return;
  }
  for (auto& slot : g_spare_contexts) {
    EVP_MD_CTX* empty = nullptr;
    if (slot.compare_exchange_strong(empty, context, std::memory_order_release, std::memory_order_relaxed)) return;
  }
  EVP_MD_CTX_free(context);
}

}  // namespace

bool DigestBytes(const DigestAlgorithm* algorithm, const void* data, size_t n, uint8_t* out, size_t* length) {
  if (algorithm == nullptr || algorithm->evp == nullptr || !EnsureCryptoProviders()) {
    DigestContext context;
    return context.Init(algorithm) && context.Update(data, n) && context.Final(out, length);
  }
  EVP_MD_CTX* context = TakeContext();
  unsigned int written = 0;
  const bool ok = context != nullptr && EVP_DigestInit_ex(context, LibDigest(algorithm->evp()), nullptr) == 1 &&
                  EVP_DigestUpdate(context, data, n) == 1 && EVP_DigestFinal_ex(context, out, &written) == 1;
  *length = ok ? written : 0;
  if (ok) {
    GiveBackContext(context);
  } else {
    EVP_MD_CTX_free(context);
  }
  return ok;
}

void ReleaseDigestContexts() {
  for (auto& slot : g_spare_contexts) EVP_MD_CTX_free(slot.exchange(nullptr));
}

}  // namespace ov
