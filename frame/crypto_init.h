// OpenSSL preparation shared by every subsystem.
//
// The catalogues use algorithms that OpenSSL 3 keeps in its legacy provider
// (RIPEMD-160, Blowfish, CAST5, DES, RC2, RC4, the PKCS#12 bag ciphers), so
// the load step makes both the legacy and the default provider available in
// the library context the library works in. Use CryptoLibContext() wherever
// an OpenSSL call takes a library context.
#ifndef OV_FRAME_CRYPTO_INIT_H
#define OV_FRAME_CRYPTO_INIT_H

#include <openssl/types.h>

namespace ov {

// Loads error strings, digests, ciphers and the default and legacy
// providers. Idempotent and thread-safe; returns false when a provider could
// not be loaded (the algorithms it holds then fail when used).
bool EnsureCryptoProviders();

// Drops the library's hold on the providers (the unload step). Algorithms
// fetched from them keep their provider alive; a later
// EnsureCryptoProviders loads them again.
void ReleaseCryptoProviders();

// The library context the providers were loaded into (OpenSSL's default
// context, so that the classic interfaces, which take no context, see the
// same algorithms).
OSSL_LIB_CTX* CryptoLibContext();

}  // namespace ov

#endif  // OV_FRAME_CRYPTO_INIT_H
