// What the key classes (ov_c_RSAKey, ov_c_DSAKey, ov_c_DHKey) build on.
//
// Each key object owns one OpenSSL key structure (RSA, DSA or DH), held in
// an OsslPtr, and exposes its state as is: a component is "present" when the
// structure holds a value for it, and nothing checks that present
// components agree. This header gives the presence checks and brings in
// the rest of the shared machinery, one job a header:
//   - keys/hex_text.h: big numbers and byte strings as hexadecimal text,
//     the property get and put steps;
//   - keys/key_codecs.h: the export and import routine of the RSA and DSA
//     keys and the certificate, and the pass-phrase key of the PEM layer;
//   - keys/generation_progress.h: generation callbacks as key events;
//   - frame/secret.h: buffers wiped on release.
#ifndef OV_KEYS_KEY_COMMON_H
#define OV_KEYS_KEY_COMMON_H

#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>

#include "frame/ossl_ptr.h"
#include "frame/secret.h"
#include "keys/generation_progress.h"
#include "keys/hex_text.h"
#include "keys/key_codecs.h"

namespace ov {

// --- Presence checks ----------------------------------------------------------------
//
// Each is a plain test that every listed component is present (non-null).

[[nodiscard]] bool RsaHasPrivateKey(const RSA* rsa);  // n, e, d, p, q
[[nodiscard]] bool RsaHasPublicKey(const RSA* rsa);   // n, e

[[nodiscard]] bool DsaHasParameters(const DSA* dsa);    // p, q, g
[[nodiscard]] bool DsaHasSigningKey(const DSA* dsa);    // x, p, q, g
[[nodiscard]] bool DsaHasVerifyingKey(const DSA* dsa);  // p, q, g, y

[[nodiscard]] bool DhHasParameters(const DH* dh);       // p, g
[[nodiscard]] bool DhHasSessionKeyReady(const DH* dh);  // private key, p, g

}  // namespace ov

#endif  // OV_KEYS_KEY_COMMON_H
