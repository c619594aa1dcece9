// What the PKCS#12 import reads from a file's bags itself, beside
// PKCS12_parse: the iteration counts the file asks for, and the localKeyID
// attributes that pair the key with its certificate.
//
// PKCS12_parse pairs a key with the certificate whose public key matches
// it, which fails for a certificate that inherits its DSA parameters from
// its issuer; the bags' localKeyID attributes still name the pair. And it
// runs whatever iteration count the file asks for, which a hostile file can
// set to billions; Pkcs12Survey looks at every count before any of that work.
#ifndef OV_CERTIFICATE_PKCS12_BAGS_H
#define OV_CERTIFICATE_PKCS12_BAGS_H

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <vector>

#include "frame/ossl_ptr.h"

namespace ov {

// The highest iteration count an imported file may ask for, for its MAC or
// for any of its key derivations. About three seconds of work here; files
// of common tools use 2048 and new ones up to a few hundred thousand.
inline constexpr long kMaxPkcs12Iterations = 10'000'000;

// What Pkcs12Survey found.
struct Pkcs12Survey {
  bool within_limits = true;           // no count above kMaxPkcs12Iterations
  std::vector<unsigned char> key_id;   // localKeyID of the first key bag, if any
  // Certificates of the bags whose localKeyID equals key_id (a copy each).
  std::vector<OsslPtr<X509>> key_certificates;
};

// Surveys p12, opened with password (null: none; tried as null and as ""
// the way PKCS12_parse does). Counts are checked before each piece of work
// that runs them; a safe that cannot be opened is skipped (PKCS12_parse
// then reports it). Returns the survey; within_limits false means nothing
// more should be done with the file.
[[nodiscard]] Pkcs12Survey SurveyPkcs12(PKCS12* p12, const char* password);

}  // namespace ov

#endif  // OV_CERTIFICATE_PKCS12_BAGS_H
