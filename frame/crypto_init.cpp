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
bool g_at_exit_registered = false;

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
  if (!g_at_exit_registered) {
    // A process that links the library statically never runs the unload
    // step; let go of the providers at exit all the same.
    g_at_exit_registered = true;
    std::atexit(&ReleaseCryptoProviders);
  }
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
