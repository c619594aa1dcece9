// OpenSSL preparation shared by every subsystem.
//
// The library is a guest in its host's process, and the host may use
// OpenSSL itself. So the library works in a library context of its own,
// created by the load step and freed by the unload step, with the default
// and the legacy provider loaded into it (the catalogues use algorithms that
// OpenSSL 3 keeps in its legacy provider: RIPEMD-160, Blowfish, CAST5, DES,
// RC2, RC4, the PKCS#12 bag ciphers). OpenSSL's process-wide default context
// is never touched: the host's algorithms, providers and error queue stay as
// they were, before, while and after the library is loaded.
//
// Pass CryptoLibContext() wherever an OpenSSL call takes a library context,
// and turn the classic algorithm getters (EVP_sha1(), EVP_des_cbc()) into
// this context's implementations with LibDigest and LibCipher.
// CallScope covers what OpenSSL fetches on its own without a context (the
// PEM layer's MD5, the random numbers of the classic RSA, DSA and DH calls).
#ifndef OV_FRAME_CRYPTO_INIT_H
#define OV_FRAME_CRYPTO_INIT_H

#include <cstdint>

#include <openssl/types.h>

namespace ov {

// --- Library context ---------------------------------------------------------

// Creates the library context and loads the default and legacy providers
// into it. Idempotent and thread-safe; returns false when the context or a
// provider could not be made (the algorithms then fail when used).
bool EnsureCryptoProviders();

// Frees the library context with its providers and fetched algorithms (the
// unload step). A later EnsureCryptoProviders makes a fresh one.
void ReleaseCryptoProviders();

// The library's own context; null only while none exists (before the load
// step, after the unload step, or when it could not be created).
OSSL_LIB_CTX* CryptoLibContext();

// The library context's implementation of the digest or cipher that a
// classic getter names (EVP_sha1(), EVP_bf_cbc()), fetched once and kept
// until the unload step; null when classic is null or the context does not
// have it. The result must not be freed.
const EVP_MD* LibDigest(const EVP_MD* classic);
const EVP_CIPHER* LibCipher(const EVP_CIPHER* classic);

// --- Calls -------------------------------------------------------------------

// Makes the library's context the calling thread's default library context
// for its lifetime, for OpenSSL calls that fetch without a context of their
// own (the PEM layer, PKCS#12, the classic RSA, DSA and DH calls and the
// random numbers they draw). Scopes nest. WARNING: code that calls out to
// the host (event sinks) inside one must do so inside a HostCallScope.
class LibContextScope {
 public:
  LibContextScope();
  ~LibContextScope();
  LibContextScope(const LibContextScope&) = delete;
  LibContextScope& operator=(const LibContextScope&) = delete;

 private:
  OSSL_LIB_CTX* previous_;
};

// The frame opens one CallScope around every member call (the object's
// IDispatch::Invoke, which every late-bound call passes through on both
// builds) and around the library's own threads. For its lifetime:
//  - a LibContextScope is open;
//  - the thread's last system error starts cleared, so that a failure
//    report speaks of this call only.
// The thread's OpenSSL error queue is left alone: a reported failure drains
// it, and the entries of a failure that is not reported (a refused
// extension text) stay for the next report, as callers expect.
// Scopes nest.
class CallScope {
 public:
  CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  LibContextScope context_;
};

// Gives the calling thread back the default library context it had before
// the outermost open LibContextScope, for a call into the host (an event
// sink).
class HostCallScope {
 public:
  HostCallScope();
  ~HostCallScope();
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;

 private:
  OSSL_LIB_CTX* library_;
};

}  // namespace ov

#endif  // OV_FRAME_CRYPTO_INIT_H
