// The OpenSSL library context of the tests' independent references.
//
// The library works in a context of its own and leaves the process's
// default one alone, so a reference that needs a legacy algorithm (DES,
// Blowfish, RC2, the PKCS#12 bag ciphers) fetches it here instead.
#ifndef OV_TESTS_SUPPORT_REFERENCE_OPENSSL_H
#define OV_TESTS_SUPPORT_REFERENCE_OPENSSL_H

#include <openssl/provider.h>

namespace ovtest {

// A context with OpenSSL's default and legacy providers, made on first use
// and kept for the process.
inline OSSL_LIB_CTX* ReferenceLibContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(made, "default");
    OSSL_PROVIDER_load(made, "legacy");
    return made;
  }();
  return context;
}

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_REFERENCE_OPENSSL_H
