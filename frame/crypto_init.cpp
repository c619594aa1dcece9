#include "frame/crypto_init.h"

#include <mutex>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace ov {

namespace {
bool g_providers_ok = false;
}

bool EnsureCryptoProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_ADD_ALL_CIPHERS,
                        nullptr);
    // Providers stay loaded for the life of the process: unloading them
    // while a client still holds OpenSSL objects would break those objects.
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(CryptoLibContext(), "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(CryptoLibContext(), "legacy");
    g_providers_ok = deflt != nullptr && legacy != nullptr;
    ERR_clear_error();
  });
  return g_providers_ok;
}

OSSL_LIB_CTX* CryptoLibContext() { return nullptr; }

}  // namespace ov
