// Shared helpers of the certificate tests: objects created in-process and
// called late-bound, shared keys, a standard certificate, and the
// independent references (the openssl command, Python's cryptography, and
// OpenSSL's own parsers called directly).
#ifndef OV_TESTS_CERTIFICATE_CERT_TEST_UTIL_H
#define OV_TESTS_CERTIFICATE_CERT_TEST_UTIL_H

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "failures.h"
#include "frame/ossl_ptr.h"
#include "test_support.h"

namespace certtest {

using ovtest::CallResult;
using ovtest::ExpectFailure;
using ovtest::Object;
using ovtest::Ok;
using ovtest::ReadText;
using ovtest::Var;
using ovtest::WriteText;

constexpr HRESULT Code(uint32_t value) { return static_cast<HRESULT>(value); }
constexpr HRESULT kInvalidDateCode = Code(0xC2040401);

// --- Objects ---------------------------------------------------------------------

// New objects through the classes' creator functions, as their IDispatch.
Object NewCertificate();
Object NewRsa();
Object NewDsa();

// Keys generated once per process (1024 bits): two unrelated RSA keys and
// a DSA key. Tests must not change them.
const Object& RsaKey();
const Object& OtherRsaKey();
const Object& DsaKey();

// A new key object of the same class holding only the public part of key.
Object PublicOnly(const Object& key, bool dsa);

// The key object's DER export of its public or private part, as hex.
std::string PublicDer(const Object& key);
std::string PrivateDer(const Object& key);

// The fields of the standard test certificate.
struct Fields {
  std::vector<std::u16string> subject = {u"CN", u"Alice", u"O", u"Example", u"C", u"AU"};
  std::vector<std::u16string> issuer = {u"CN", u"Alice", u"O", u"Example", u"C", u"AU"};
  std::u16string serial = u"4660";
  double not_before = 0;  // 0: 2001-07-01 13:05:09
  double not_after = 0;   // 0: 2031-07-01 13:05:09
  long version = 2;
};

// A certificate with fields and the public key of key, unsigned.
Object BuildCertificate(const Object& key, const Fields& fields = Fields());
// The same, signed with signer (key when null) and hash algorithm.
Object SignedCertificate(const Object& key, long hash = 1, const Object* signer = nullptr,
                         const Fields& fields = Fields());

// --- Values ------------------------------------------------------------------------

// A DATE for a calendar time (milliseconds as a fraction of a second).
double MakeDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);
// The calendar fields of a DATE as "YYYY-MM-DD HH:MM:SS".
std::string DateText(double date);

// The strings of a VT_ARRAY | VT_BSTR result (empty when it is not one).
std::vector<std::u16string> Strings(const Var& value);

// A successful integer result.
long OkLong(const CallResult& r, const std::string& where);

// The certificate's DER (from Export DER) and PEM text.
std::vector<uint8_t> DerOf(const Object& certificate);
std::string PemOf(const Object& certificate);
// Imports DER bytes into a new certificate object; expects success.
Object ImportDer(const std::vector<uint8_t>& der);

// ExtGetAt through the late-bound path.
struct Extension {
  CallResult result;
  std::string name;
  std::string value;
  long critical = -1;
};
Extension ExtAt(const Object& certificate, long index);

// --- OpenSSL, directly --------------------------------------------------------------

using X509Ptr = ov::OsslPtr<X509>;

X509Ptr ParseDer(const std::vector<uint8_t>& der);
std::vector<uint8_t> EncodeDer(X509* x);
// The certificate with its signature emptied: an unsigned certificate that
// still has a signature algorithm, so that it can be encoded.
std::vector<uint8_t> UnsignedDer(const std::vector<uint8_t>& signed_der);

// --- Files and tools ------------------------------------------------------------------

// A directory of its own for the running test (created on first use).
std::string TestDir();
bool Exists(const std::string& path);
// The number of entries in a directory.
size_t EntryCount(const std::string& dir);

// Runs the openssl command with arguments (already quoted); returns its
// output (stdout and stderr) and the exit status.
std::string OpenSsl(const std::string& arguments, int* status);

// Runs cert_reference.py with the arguments (each shell-quoted) and returns
// its NAME=VALUE lines as a map.
std::map<std::string, std::string> Reference(const std::vector<std::string>& args);

// The PKCS#8 / SubjectPublicKeyInfo DER (hex) of the key a key object holds,
// as OpenSSL writes it; the form cryptography reports keys in.
std::string SpkiHexOf(const Object& key, bool dsa);

}  // namespace certtest

#endif  // OV_TESTS_CERTIFICATE_CERT_TEST_UTIL_H
