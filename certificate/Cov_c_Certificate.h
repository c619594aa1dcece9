// ov_c_Certificate: one X.509 certificate, built field by field or
// imported, signed with an RSA or DSA key object, verified, extended, and
// moved in and out as PEM, DER and PKCS#12.
//
// The object owns one OpenSSL X509 and caches nothing about it: whether it
// is signed is read from the certificate each time (a signature of at least
// one byte). While it is signed, every member that would change it fails
// with 0xC204041A; the imports replace the whole certificate in any state.
//
// Keys come from the key objects through certificate/key_handover.h (the
// certificate keeps a public key it is given, never a private one); the
// PKCS#12 files are certificate/pkcs12_file.h's.
//
// WARNING: OpenSSL keeps the DER encoding of an imported certificate and
// reuses it when the certificate is encoded again; the object marks the
// body changed after each change so that exports, fingerprints and
// signatures see the new content.
#ifndef OV_CERTIFICATE_COV_C_CERTIFICATE_H
#define OV_CERTIFICATE_COV_C_CERTIFICATE_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <span>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "frame/com_object.h"
#include "frame/ossl_ptr.h"

namespace ov {

// IsSigned is true when certificate carries a signature of at least one byte.
[[nodiscard]] bool IsSigned(const X509* certificate);

class Cov_c_Certificate final : public ComObject<Cov_c_Certificate, RefCounting::kAtomic, Iov_c_Certificate2,
                                                 ISupportErrorInfo, IConnectionPointContainer> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_Certificate2; }
  static std::span<const IID* const> ErrorInfoIids();

  ~Cov_c_Certificate();
  HRESULT FinalConstruct();

  // Iov_c_Certificate, in interface order.
  HRESULT STDMETHODCALLTYPE get_Version(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE put_Version(LONG newVal) override;
  HRESULT STDMETHODCALLTYPE get_notBefore(DATE* pVal) override;
  HRESULT STDMETHODCALLTYPE put_notBefore(DATE newVal) override;
  HRESULT STDMETHODCALLTYPE get_notAfter(DATE* pVal) override;
  HRESULT STDMETHODCALLTYPE put_notAfter(DATE newVal) override;
  HRESULT STDMETHODCALLTYPE get_serialNumber(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_serialNumber(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE get_subjectFDN(VARIANT* pVal) override;
  HRESULT STDMETHODCALLTYPE put_subjectFDN(VARIANT newVal) override;
  HRESULT STDMETHODCALLTYPE get_issuerFDN(VARIANT* pVal) override;
  HRESULT STDMETHODCALLTYPE put_issuerFDN(VARIANT newVal) override;
  HRESULT STDMETHODCALLTYPE get_publicKey(Iov_c_ExportableKey** pVal) override;
  HRESULT STDMETHODCALLTYPE put_publicKey(Iov_c_ExportableKey* newVal) override;
  HRESULT STDMETHODCALLTYPE Sign(Iov_c_ExportableKey* privateKey, ORVANE_HASH_ALGORITHM hashAlgorithm) override;
  HRESULT STDMETHODCALLTYPE VerifySignature(Iov_c_ExportableKey* publicKey, LONG* certValid) override;
  HRESULT STDMETHODCALLTYPE Import(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) override;
  HRESULT STDMETHODCALLTYPE Export(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                   BSTR* exportString) override;
  HRESULT STDMETHODCALLTYPE ExportToFile(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                         BSTR fileName, LONG overwrite) override;
  HRESULT STDMETHODCALLTYPE ImportFromFile(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR fileName) override;
  HRESULT STDMETHODCALLTYPE GenerateCertificateText(BSTR* certificateText) override;
  HRESULT STDMETHODCALLTYPE ExtGetCount(LONG* count) override;
  HRESULT STDMETHODCALLTYPE ExtGetAt(LONG index, BSTR* name, VARIANT* value, LONG* criticalFlag) override;
  HRESULT STDMETHODCALLTYPE ExtRemoveAt(LONG index) override;
  HRESULT STDMETHODCALLTYPE ExtAdd(BSTR name, VARIANT value, LONG criticalFlag) override;
  HRESULT STDMETHODCALLTYPE get_sha1Hash(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_signatureAlgorithmName(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE ExportToPKCS12File(BSTR fileName, LONG bOverwriteFile, BSTR asciiPassword,
                                               BSTR asciiUserFriendlyName, Iov_c_ExportableKey* privateKey) override;
  HRESULT STDMETHODCALLTYPE ImportFromPKCS12File(BSTR fileName, BSTR asciiPassword,
                                                 Iov_c_ExportableKey** privateKey) override;

  // Iov_c_Certificate2.
  HRESULT STDMETHODCALLTYPE ExportToPKCS12FileAES256(BSTR fileName, LONG bOverwriteFile, BSTR password,
                                                     BSTR friendlyName, Iov_c_ExportableKey* privateKey) override;

  // The certificate (null only if it could not be created). For the
  // library's own use and tests.
  const X509* certificate() const { return certificate_.get(); }

 private:
  // The checks every put makes first: a certificate (E_UNEXPECTED) that is
  // not signed (0xC204041A), each reported with source.
  [[nodiscard]] HRESULT CheckChangeable(const char* source) const;
  // Marks the body changed, so that the next encoding is made afresh.
  void MarkModified();
  [[nodiscard]] HRESULT GetTime(bool not_after, DATE* pVal, const char* source);
  [[nodiscard]] HRESULT PutTime(bool not_after, DATE newVal, const char* source);
  [[nodiscard]] HRESULT GetName(bool subject, VARIANT* pVal, const char* source);
  [[nodiscard]] HRESULT PutName(bool subject, const VARIANT* newVal, const char* source);

  OsslPtr<X509> certificate_;
};

}  // namespace ov

#endif  // OV_CERTIFICATE_COV_C_CERTIFICATE_H
