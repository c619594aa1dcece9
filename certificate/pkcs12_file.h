// The certificate's PKCS#12 files: a certificate with its private key
// written under a password in one of two profiles, and read back.
//
// A file read asks for its iteration counts before any of them runs
// (certificate/pkcs12_bags.h): one that asks for more than
// kMaxPkcs12Iterations is refused with 0xC2040422.
#ifndef OV_CERTIFICATE_PKCS12_FILE_H
#define OV_CERTIFICATE_PKCS12_FILE_H

#include <openssl/x509.h>

#include "OrvaneLib.h"
#include "frame/ossl_ptr.h"

namespace ov {

// The two profiles: the legacy one of ExportToPKCS12File (RC2-40 and triple
// DES with SHA-1 PBEs, HMAC-SHA1) and the AES-256 one (PBES2 with PBKDF2
// and HMAC-SHA256, AES-256-CBC, an HMAC-SHA256 MAC).
enum class Pkcs12Profile { kLegacy, kAes256 };

// ExportPkcs12File writes certificate (E_UNEXPECTED when null) with the
// private key of privateKey (E_INVALIDARG when null; read with loadEVPKey)
// to fileName, as the exchange files are written (certificate/
// certificate_files.h). A null password makes a file without one; a null
// friendly name, one without a name. Failures are reported with source.
[[nodiscard]] HRESULT ExportPkcs12File(Pkcs12Profile profile, const X509* certificate, BSTR fileName,
                                       LONG bOverwriteFile, BSTR passwordText, BSTR friendlyNameText,
                                       Iov_c_ExportableKey* privateKey, const char* source);

// ImportPkcs12File reads fileName opened with asciiPassword (the system code
// page, then UTF-8 where that differs). Its certificate, when it holds one,
// goes into *imported (left as it is otherwise); its private key, when it
// holds one, into *privateKey as a new key object (null otherwise).
// Failures are reported with the source
// "Cov_c_Certificate::ImportFromPKCS12File()"; nothing is stored on failure.
[[nodiscard]] HRESULT ImportPkcs12File(BSTR fileName, BSTR asciiPassword, OsslPtr<X509>* imported,
                                       Iov_c_ExportableKey** privateKey);

}  // namespace ov

#endif  // OV_CERTIFICATE_PKCS12_FILE_H
