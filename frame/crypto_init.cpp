#include "frame/crypto_init.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "runtime/os/os.h"

namespace ov {

namespace {

std::mutex& ProviderLock() {
  static std::mutex lock;
  return lock;
}
std::atomic<OSSL_LIB_CTX*> g_context{nullptr};
// Set once the context has both providers, so that the calls after the
// first find it ready without taking the lock.
std::atomic<bool> g_ready{false};
OSSL_PROVIDER* g_default = nullptr;
OSSL_PROVIDER* g_legacy = nullptr;

// Fetched implementations by the classic getter's object, emptied with the
// context. Rows are only appended, under ProviderLock, and published by
// count: a look-up reads the rows below count without the lock, so that
// every digest and cipher a call uses costs no lock once fetched. Plain constant-initialised
// tables: the release at exit may run after statics with destructors made
// later than it, and nothing may outlive the module when it is unloaded.
// The catalogues name far fewer algorithms than a table holds.
template <class Algorithm>
struct FetchedTable {
  struct Entry {
    const Algorithm* classic;
    Algorithm* fetched;
  };
  Entry entries[128];
  std::atomic<size_t> count;
};
constinit FetchedTable<EVP_MD> g_digests{};
constinit FetchedTable<EVP_CIPHER> g_ciphers{};

// The name to fetch a classic getter's algorithm by: its own name, except
// for the null digest and cipher, whose classic objects are named after no
// object ("UNDEF") and whose providers call them NULL.
const char* FetchName(const char* classic_name) {
  return classic_name == nullptr || std::strcmp(classic_name, "UNDEF") == 0 ? "NULL" : classic_name;
}

void FreeFetched() {
  const size_t digests = g_digests.count.exchange(0, std::memory_order_acq_rel);
  for (size_t i = 0; i < digests; ++i) EVP_MD_free(g_digests.entries[i].fetched);
  const size_t ciphers = g_ciphers.count.exchange(0, std::memory_order_acq_rel);
  for (size_t i = 0; i < ciphers; ++i) EVP_CIPHER_free(g_ciphers.entries[i].fetched);
}

// The thread's open LibContextScopes, and the default context the host had
// before the outermost of them.
thread_local int t_scope_depth = 0;
thread_local OSSL_LIB_CTX* t_host_context = nullptr;

}  // namespace

bool EnsureCryptoProviders() {
  if (g_ready.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> hold(ProviderLock());
  OSSL_LIB_CTX* context = g_context.load(std::memory_order_acquire);
  if (context != nullptr && g_default != nullptr && g_legacy != nullptr) return true;
  // Error strings and the classic name tables are process-wide and
  // provider-free; they change nothing the host's algorithms see.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_ADD_ALL_CIPHERS,
                      nullptr);
  ERR_set_mark();
  if (context == nullptr) {
    context = OSSL_LIB_CTX_new();
    g_context.store(context, std::memory_order_release);
  }
  if (context != nullptr) {
    if (g_default == nullptr) g_default = OSSL_PROVIDER_load(context, "default");
    if (g_legacy == nullptr) g_legacy = OSSL_PROVIDER_load(context, "legacy");
  }
  ERR_pop_to_mark();
  // A process that links the library statically never runs the unload
  // step; free the context at exit all the same. A static of this module
  // rather than an atexit handler: it runs at exit or at unload, whichever
  // comes first, never after the module is gone, and before OpenSSL's own
  // exit cleanup, which OPENSSL_init_crypto above registered earlier.
  struct ReleaseAtExit {
    ~ReleaseAtExit() { ReleaseCryptoProviders(); }
  };
  static ReleaseAtExit release_at_exit;
  (void)release_at_exit;
  const bool ready = context != nullptr && g_default != nullptr && g_legacy != nullptr;
  g_ready.store(ready, std::memory_order_release);
  return ready;
}

void ReleaseCryptoProviders() {
  std::lock_guard<std::mutex> hold(ProviderLock());
  g_ready.store(false, std::memory_order_release);
  FreeFetched();
  if (g_legacy != nullptr) OSSL_PROVIDER_unload(g_legacy);
  if (g_default != nullptr) OSSL_PROVIDER_unload(g_default);
  g_legacy = nullptr;
  g_default = nullptr;
  if (OSSL_LIB_CTX* context = g_context.exchange(nullptr, std::memory_order_acq_rel)) OSSL_LIB_CTX_free(context);
}

OSSL_LIB_CTX* CryptoLibContext() { return g_context.load(std::memory_order_acquire); }

namespace {

// The implementation the library context has of what classic names, kept
// in fetched; fetch is EVP_MD_fetch or EVP_CIPHER_fetch, name the classic
// object's name getter.
template <class Algorithm>
const Algorithm* FetchOnce(const Algorithm* classic, FetchedTable<Algorithm>& table,
                           const char* (*name)(const Algorithm*),
                           Algorithm* (*fetch)(OSSL_LIB_CTX*, const char*, const char*)) {
  if (classic == nullptr) return nullptr;
  const auto find = [&](size_t count) -> const Algorithm* {
    for (size_t i = 0; i < count; ++i)
      if (table.entries[i].classic == classic) return table.entries[i].fetched;
    return nullptr;
  };
  if (const Algorithm* known = find(table.count.load(std::memory_order_acquire))) return known;
  EnsureCryptoProviders();
  std::lock_guard<std::mutex> hold(ProviderLock());
  OSSL_LIB_CTX* context = g_context.load(std::memory_order_acquire);
  if (context == nullptr) return nullptr;
  const size_t count = table.count.load(std::memory_order_relaxed);
  if (const Algorithm* known = find(count)) return known;  // another thread fetched it meanwhile
  // A full table would be a catalogue far beyond today's: such an
  // algorithm is unavailable rather than fetched again on every use.
  if (count == std::size(table.entries)) return nullptr;
  Algorithm* algorithm = fetch(context, FetchName(name(classic)), nullptr);
  if (algorithm != nullptr) {
    table.entries[count] = {classic, algorithm};
    table.count.store(count + 1, std::memory_order_release);
  }
  return algorithm;
}

}  // namespace

const EVP_MD* LibDigest(const EVP_MD* classic) {
  return FetchOnce<EVP_MD>(classic, g_digests, &EVP_MD_get0_name, &EVP_MD_fetch);
}

const EVP_CIPHER* LibCipher(const EVP_CIPHER* classic) {
  return FetchOnce<EVP_CIPHER>(classic, g_ciphers, &EVP_CIPHER_get0_name, &EVP_CIPHER_fetch);
}

// set0_default with null only reads the current default, and the previous
// default it returns is never null.
LibContextScope::LibContextScope() : previous_(OSSL_LIB_CTX_set0_default(CryptoLibContext())) {
  if (t_scope_depth++ == 0) t_host_context = previous_;
}

LibContextScope::~LibContextScope() {
  if (previous_ != nullptr) OSSL_LIB_CTX_set0_default(previous_);
  if (--t_scope_depth == 0) t_host_context = nullptr;
}

CallScope::CallScope() { ovos::SetLastError(0u); }

HostCallScope::HostCallScope() : library_(nullptr) {
  if (t_scope_depth > 0 && t_host_context != nullptr) library_ = OSSL_LIB_CTX_set0_default(t_host_context);
}

HostCallScope::~HostCallScope() {
  if (library_ != nullptr) OSSL_LIB_CTX_set0_default(library_);
}

}  // namespace ov
