// Building certificate extensions from the values a client hands ExtAdd.
//
// An extension is made in one of two ways. ExtFromConfValue reads the value
// as configuration text with OpenSSL's own method for a registered
// extension (the form of openssl.cnf, such as "CA:TRUE"), which yields a
// properly encoded extension. RawExtensionValue turns any value into bytes
// that are stored as the extension's value without further encoding, for
// extensions OpenSSL has no method for or text its method refuses.
#ifndef OV_CERTIFICATE_CERTIFICATE_EXTENSIONS_H
#define OV_CERTIFICATE_CERTIFICATE_EXTENSIONS_H

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/ossl_ptr.h"
#include "ovplatform.h"

namespace ov {

// ExtFromConfValue parses text with the extension method of nid, in a
// context without issuer, subject, request, revocation list or
// configuration database (so values that need the certificate itself, such
// as "hash" for the subject key identifier, fail), and returns the encoded
// extension, or null. The text is passed to the parser whole: a leading
// "critical," is not read as the flag. Failures leave their entries in
// OpenSSL's error queue (some with the source file name "Certificate");
// a nid without a method adds none.
OsslPtr<X509_EXTENSION> ExtFromConfValue(int nid, bool critical, const char* text);

// RawExtensionValue converts value into the bytes stored as a raw extension
// value:
//   - integers (VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT,
//     VT_BOOL, also by reference): converted to VT_I4, then the absolute
//     value big-endian without leading zero bytes (no bytes for 0);
//   - dates (VT_DATE, also by reference): the validity-time text
//     (ValidityTimeText in certificate_fields.h);
//   - anything else: converted to VT_BSTR, then its system code page text.
// Returns S_OK, 0xC2040401 for a date the platform refuses, or the failure
// code of VariantChangeType (nothing is reported).
[[nodiscard]] HRESULT RawExtensionValue(const VARIANT* value, std::vector<uint8_t>* bytes);

}  // namespace ov

#endif  // OV_CERTIFICATE_CERTIFICATE_EXTENSIONS_H
