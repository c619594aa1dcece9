// Keys between the certificate and the key objects.
//
// Keys are never shared with the key objects: a key is obtained by asking
// the key object for its DER export through Iov_c_ExportableKey and
// decoding it (loadEVPKey), and handed back as a fresh RSA or DSA key
// object holding a copy (KeyObjectFor).
#ifndef OV_CERTIFICATE_KEY_HANDOVER_H
#define OV_CERTIFICATE_KEY_HANDOVER_H

#include <openssl/evp.h>

#include "OrvaneLib.h"
#include "frame/ossl_ptr.h"

namespace ov {

// The part of a key object loadEVPKey asks for.
enum class KeyWanted { kPublic = 1, kPrivate = 2 };

// loadEVPKey reads key's keyType (RSA or DSA, else 0xC2040407), asks the
// object for its DER export of the wanted part (its failures returned as
// they are, with its own description) and decodes it into *out, a new key
// the caller owns. Any object implementing Iov_c_ExportableKey with the key
// objects' DER forms serves; a private key object serves where a public key
// is wanted, since its public part is what is exported. Failures of its own
// are reported with the source "Cov_c_Certificate::loadEVPKey()"
// (0xC2040408 when the DER does not decode).
[[nodiscard]] HRESULT loadEVPKey(Iov_c_ExportableKey* key, KeyWanted which, OsslPtr<EVP_PKEY>* out);

// KeyObjectFor hands the key of pkey (its private part when private_key is
// set) out as a new RSA or DSA key object in *out. Failures are reported
// with source: 0xC2040407 for any other kind of key, 0xC2040424 or
// 0xC2040423 when the copy cannot be made, E_OUTOFMEMORY.
[[nodiscard]] HRESULT KeyObjectFor(EVP_PKEY* pkey, bool private_key, Iov_c_ExportableKey** out, const char* source);

}  // namespace ov

#endif  // OV_CERTIFICATE_KEY_HANDOVER_H
