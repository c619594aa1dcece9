#include "frame/crypto_init.h"

#include <cstdlib>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace ov {

namespace {

std::mutex& ProviderLock() {
  static std::mutex lock;
  return lock;
}
OSSL_PROVIDER* g_default = nullptr;
OSSL_PROVIDER* g_legacy = nullptr;

}  // namespace

bool EnsureCryptoProviders() {
  std::lock_guard<std::mutex> hold(ProviderLock());
  if (g_default != nullptr && g_legacy != nullptr) return true;
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_ADD_ALL_CIPHERS,
                      nullptr);
  // Loading one provider explicitly stops OpenSSL from loading the default
  // one by itself, so both are loaded.
  if (g_default == nullptr) g_default = OSSL_PROVIDER_load(CryptoLibContext(), "default");
  if (g_legacy == nullptr) g_legacy = OSSL_PROVIDER_load(CryptoLibContext(), "legacy");
  ERR_clear_error();
  // A process that links the library statically never runs the unload
  // step; let go of the providers at exit all the same. A static of this
  // module rather than an atexit handler: it runs at exit or at unload,
  // whichever comes first, never after the module is gone.
  struct ReleaseAtExit {
    ~ReleaseAtExit() { ReleaseCryptoProviders(); }
  };
  static ReleaseAtExit release_at_exit;
  (void)release_at_exit;
  return g_default != nullptr && g_legacy != nullptr;
}

void ReleaseCryptoProviders() {
  std::lock_guard<std::mutex> hold(ProviderLock());
  if (g_legacy != nullptr) OSSL_PROVIDER_unload(g_legacy);
  if (g_default != nullptr) OSSL_PROVIDER_unload(g_default);
  g_legacy = nullptr;
  g_default = nullptr;
}

OSSL_LIB_CTX* CryptoLibContext() { return nullptr; }

}  // namespace ov
