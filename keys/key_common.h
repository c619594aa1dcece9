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

[[nodiscard]] inline bool RsaHasPrivateKey(const RSA* rsa) {  // n, e, d, p, q
  return RSA_get0_n(rsa) != nullptr && RSA_get0_e(rsa) != nullptr && RSA_get0_d(rsa) != nullptr &&
         RSA_get0_p(rsa) != nullptr && RSA_get0_q(rsa) != nullptr;
}
[[nodiscard]] inline bool RsaHasPublicKey(const RSA* rsa) {  // n, e
  return RSA_get0_n(rsa) != nullptr && RSA_get0_e(rsa) != nullptr;
}

[[nodiscard]] inline bool DsaHasParameters(const DSA* dsa) {  // p, q, g
  return DSA_get0_p(dsa) != nullptr && DSA_get0_q(dsa) != nullptr && DSA_get0_g(dsa) != nullptr;
}
[[nodiscard]] inline bool DsaHasSigningKey(const DSA* dsa) {  // x, p, q, g
  return DSA_get0_priv_key(dsa) != nullptr && DsaHasParameters(dsa);
}
[[nodiscard]] inline bool DsaHasVerifyingKey(const DSA* dsa) {  // p, q, g, y
  return DsaHasParameters(dsa) && DSA_get0_pub_key(dsa) != nullptr;
}

[[nodiscard]] inline bool DhHasParameters(const DH* dh) {  // p, g
  return DH_get0_p(dh) != nullptr && DH_get0_g(dh) != nullptr;
}
[[nodiscard]] inline bool DhHasSessionKeyReady(const DH* dh) {  // private key, p, g
  return DH_get0_priv_key(dh) != nullptr && DhHasParameters(dh);
}

}  // namespace ov

#endif  // OV_KEYS_KEY_COMMON_H
