// Keys between the certificate and the key objects.
//
// A key comes from the library's own RSA and DSA key objects as the
// decoded key they keep and share (keys/shared_key.h), from any other
// Iov_c_ExportableKey by asking for its DER export and decoding it
// (loadEVPKey); it goes back as a fresh RSA or DSA key object holding a
// copy (KeyObjectFor).
#ifndef OV_CERTIFICATE_KEY_HANDOVER_H
#define OV_CERTIFICATE_KEY_HANDOVER_H

#include <openssl/evp.h>

#include "OrvaneLib.h"
#include "frame/ossl_ptr.h"
#include "keys/shared_key.h"

namespace ov {

// loadEVPKey reads key's keyType (RSA or DSA, else 0xC2040407) and puts a
// key of the wanted part into *out, which the caller owns: a reference to
// the key a key object of ours keeps, else the decoded DER export of the
// part (the export's failures returned as they are, with its own
// description). Either way the key is the one the DER export carries, and
// a public key holds no private part. The caller must not change the key.
// Any object implementing Iov_c_ExportableKey with the key objects' DER
// forms serves; a private key object serves where a public key is wanted,
// since its public part is what is exported. Failures of its own are
// reported with the source "Cov_c_Certificate::loadEVPKey()" (0xC2040408
// when the DER does not decode).
[[nodiscard]] HRESULT loadEVPKey(Iov_c_ExportableKey* key, KeyWanted which, OsslPtr<EVP_PKEY>* out);

// KeyObjectFor hands the key of pkey (its private part when private_key is
// set) out as a new RSA or DSA key object in *out. Failures are reported
// with source: 0xC2040407 for any other kind of key, 0xC2040424 or
// 0xC2040423 when the copy cannot be made, E_OUTOFMEMORY.
[[nodiscard]] HRESULT KeyObjectFor(EVP_PKEY* pkey, bool private_key, Iov_c_ExportableKey** out, const char* source);

}  // namespace ov

#endif  // OV_CERTIFICATE_KEY_HANDOVER_H
