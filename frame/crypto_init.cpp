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
OSSL_PROVIDER* g_default = nullptr;
OSSL_PROVIDER* g_legacy = nullptr;

// Fetched implementations by the classic getter's object, guarded by
// ProviderLock and emptied with the context. Plain constant-initialised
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
  size_t count;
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
  for (size_t i = 0; i < g_digests.count; ++i) EVP_MD_free(g_digests.entries[i].fetched);
  g_digests.count = 0;
  for (size_t i = 0; i < g_ciphers.count; ++i) EVP_CIPHER_free(g_ciphers.entries[i].fetched);
  g_ciphers.count = 0;
}

// The thread's open LibContextScopes, and the default context the host had
// before the outermost of them.
thread_local int t_scope_depth = 0;
thread_local OSSL_LIB_CTX* t_host_context = nullptr;

}  // namespace

bool EnsureCryptoProviders() {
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
  return context != nullptr && g_default != nullptr && g_legacy != nullptr;
}

void ReleaseCryptoProviders() {
  std::lock_guard<std::mutex> hold(ProviderLock());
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
  EnsureCryptoProviders();
  std::lock_guard<std::mutex> hold(ProviderLock());
  OSSL_LIB_CTX* context = g_context.load(std::memory_order_acquire);
  if (context == nullptr) return nullptr;
  for (size_t i = 0; i < table.count; ++i)
    if (table.entries[i].classic == classic) return table.entries[i].fetched;
  // A full table would be a catalogue far beyond today's: such an
  // algorithm is unavailable rather than fetched again on every use.
  if (table.count == std::size(table.entries)) return nullptr;
  Algorithm* algorithm = fetch(context, FetchName(name(classic)), nullptr);
  if (algorithm != nullptr) table.entries[table.count++] = {classic, algorithm};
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
