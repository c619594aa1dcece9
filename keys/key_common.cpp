/*
 * Tells whether an RSA, DSA or DH structure holds the components an operation needs, reading
 * OpenSSL's own pointers without taking ownership; the DSA and DH key tests build on the parameter
 * tests.
 */
#include "keys/key_common.h"

namespace ov {

// --- Presence checks ------------------------------------------------------------------

bool RsaHasPrivateKey(const RSA* rsa) {
  // A key with only n, e and d fails here; the CRT values are not looked at.
  return RSA_get0_n(rsa) != nullptr && RSA_get0_e(rsa) != nullptr && RSA_get0_d(rsa) != nullptr &&
         RSA_get0_p(rsa) != nullptr && RSA_get0_q(rsa) != nullptr;
}

bool RsaHasPublicKey(const RSA* rsa) { return RSA_get0_n(rsa) != nullptr && RSA_get0_e(rsa) != nullptr; }

bool DsaHasParameters(const DSA* dsa) {
  return DSA_get0_p(dsa) != nullptr && DSA_get0_q(dsa) != nullptr && DSA_get0_g(dsa) != nullptr;
}

// A missing y does not matter here.
bool DsaHasSigningKey(const DSA* dsa) { return DSA_get0_priv_key(dsa) != nullptr && DsaHasParameters(dsa); }

bool DsaHasVerifyingKey(const DSA* dsa) { return DsaHasParameters(dsa) && DSA_get0_pub_key(dsa) != nullptr; }

// q is not required, unlike for DSA.
bool DhHasParameters(const DH* dh) { return DH_get0_p(dh) != nullptr && DH_get0_g(dh) != nullptr; }

bool DhHasSessionKeyReady(const DH* dh) { return DH_get0_priv_key(dh) != nullptr && DhHasParameters(dh); }

}  // namespace ov
