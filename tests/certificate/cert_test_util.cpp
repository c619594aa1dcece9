/*
 * Creates key and certificate objects, drives them through late-bound calls, and decodes the same
 * data with OpenSSL or an external tool so that tests can compare two independent readings. Keys
 * are generated lazily and then shared for the rest of the process, while a certificate is built
 * afresh on each request. Certificates travel between the two sides as DER, which the objects
 * exchange as hex text and the OpenSSL helpers take as raw bytes. Most steps check their results
 * with EXPECT, so a failed call is recorded in the running test and the helper still returns.
 */
#include "cert_test_util.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "certificate/Cov_c_Certificate.h"
#include "in_process.h"
#include "keys/Cov_c_DSAKey.h"
#include "keys/Cov_c_RSAKey.h"

namespace certtest {

namespace {

using ovtest::NewObject;

Object GeneratedRsa() {
  Object key = NewRsa();
  CallResult r = key.Call("GenerateKey", {Var::I4(65537), Var::I4(1024)});
  EXPECT_EQ(r.hr, S_OK) << r.description;
  return key;
}

Object GeneratedDsa() {
  Object key = NewDsa();
  // Parameters come first because a DSA key is generated inside an existing parameter group.
  CallResult r = key.Call("GenerateParameters", {Var::I4(1024), Var::Str(u"")});
  EXPECT_EQ(r.hr, S_OK) << r.description;
  r = key.Call("GenerateKey", {});
  EXPECT_EQ(r.hr, S_OK) << r.description;
  return key;
}

}  // namespace

Object NewCertificate() { return NewObject<ov::Cov_c_Certificate>(); }
Object NewRsa() { return NewObject<ov::Cov_c_RSAKey>(); }
Object NewDsa() { return NewObject<ov::Cov_c_DSAKey>(); }

const Object& RsaKey() {
  // Generated on the first call and kept until the process ends, so the cost of key generation is
  // paid once and only by runs that need the key.
  static Object key = GeneratedRsa();
  return key;
}

const Object& OtherRsaKey() {
  static Object key = GeneratedRsa();
  return key;
}

const Object& DsaKey() {
  static Object key = GeneratedDsa();
  return key;
}

Object PublicOnly(const Object& key, bool dsa) {
  Object copy = dsa ? NewDsa() : NewRsa();
  // Going through the public DER export means the private part never reaches the copy. The dsa
  // flag has to match the class of key, since it picks the class that must read this encoding.
  std::string der = PublicDer(key);
  CallResult r = copy.Call("ImportPublicKey", {Var::I4(1), Var::Str(u""), Var::Str8(der)});
  EXPECT_EQ(r.hr, S_OK) << r.description;
  return copy;
}

std::string PublicDer(const Object& key) {
  return Ok(key.Call("ExportPublicKey", {Var::I4(1), Var::I4(0), Var::Str(u"")}), "ExportPublicKey");
}

std::string PrivateDer(const Object& key) {
  return Ok(key.Call("ExportPrivateKey", {Var::I4(1), Var::I4(0), Var::Str(u"")}), "ExportPrivateKey");
}

Object BuildCertificate(const Object& key, const Fields& fields) {
  Object certificate = NewCertificate();
  // Zero stands for the default, so a caller cannot ask for the date 0 itself, 1899-12-30 at
  // midnight.
  double not_before = fields.not_before != 0 ? fields.not_before : MakeDate(2001, 7, 1, 13, 5, 9);
  double not_after = fields.not_after != 0 ? fields.not_after : MakeDate(2031, 7, 1, 13, 5, 9);
  EXPECT_EQ(certificate.Put("Version", Var::I4(static_cast<int32_t>(fields.version))).hr, S_OK);
  EXPECT_EQ(certificate.Put("serialNumber", Var::Str(fields.serial)).hr, S_OK);
  EXPECT_EQ(certificate.Put("subjectFDN", Var::StrArray(fields.subject)).hr, S_OK);
  EXPECT_EQ(certificate.Put("issuerFDN", Var::StrArray(fields.issuer)).hr, S_OK);
  EXPECT_EQ(certificate.Put("notBefore", Var::Date(not_before)).hr, S_OK);
  EXPECT_EQ(certificate.Put("notAfter", Var::Date(not_after)).hr, S_OK);
  // The object's IDispatch is handed over, not an encoding. The description is printed here
  // because a rejected key is reported by the object itself.
  CallResult r = certificate.Put("publicKey", Var::Dispatch(key.get()));
  EXPECT_EQ(r.hr, S_OK) << r.description;
  return certificate;
}

Object SignedCertificate(const Object& key, long hash, const Object* signer, const Fields& fields) {
  Object certificate = BuildCertificate(key, fields);
  // Without a signer the certificate is signed by the key it certifies. With one, the public key
  // still comes from key and only the signature comes from signer.
  CallResult r =
      certificate.Call("Sign", {Var::Dispatch((signer != nullptr ? *signer : key).get()), Var::I4(hash)});
  EXPECT_EQ(r.hr, S_OK) << r.description;
  return certificate;
}

// --- Values ------------------------------------------------------------------------

double MakeDate(int year, int month, int day, int hour, int minute, int second, int ms) {
  using namespace std::chrono;
  const sys_days civil = std::chrono::year{year} / month / day;
  // Day 0 of an automation date is 1899-12-30.
  const double days = static_cast<double>((civil - sys_days{std::chrono::year{1899} / 12 / 30}).count());
  // The time of day becomes a fraction of 86400 seconds: 06:00 is 21600 / 86400 = 0.25.
  const double fraction = (hour * 3600.0 + minute * 60.0 + second + ms / 1000.0) / 86400.0;
  // In an automation date the fraction counts forward in time even when the day number is
  // negative, so it is subtracted there. 1899-12-29 06:00 has day -1 and fraction 0.25, which
  // gives -1.25 and not -0.75.
  return days >= 0 ? days + fraction : days - fraction;
}

std::string DateText(double date) {
  using namespace std::chrono;
  // Truncation toward zero undoes the rule in MakeDate: -1.25 splits into day -1 and, through
  // fabs, 0.25 of a day, or 06:00:00. Using floor would give day -2.
  const double whole = std::trunc(date);
  long long seconds = std::llround(std::fabs(date - whole) * 86400.0);
  const sys_days day = sys_days{std::chrono::year{1899} / 12 / 30} + days{static_cast<long long>(whole)};
  const year_month_day ymd{day};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return buffer;
}

std::vector<std::u16string> Strings(const Var& value) {
  std::vector<std::u16string> out;
  const VARIANT* v = value.get();
  // The type must match exactly; an array of VARIANTs, for example, comes back as an empty vector.
  if (v->vt != (VT_ARRAY | VT_BSTR) || v->parray == nullptr) return out;
  // These starting values describe an empty range, so the loop does not run if the bounds cannot
  // be read.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(v->parray, 1, &lower);
  SafeArrayGetUBound(v->parray, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    BSTR s = nullptr;
    LONG index = i;
    // The element is handed out as a copy of the string, which is why each round frees it. A null
    // BSTR stands for an empty string.
    SafeArrayGetElement(v->parray, &index, &s);
    out.emplace_back(s != nullptr ? std::u16string(s, SysStringLen(s)) : std::u16string());
    SysFreeString(s);
  }
  return out;
}

long OkLong(const CallResult& r, const std::string& where) {
  EXPECT_EQ(r.hr, S_OK) << where << ": " << r.description;
  EXPECT_EQ(r.value.vt(), VT_I4) << where;
  return r.value.get()->lVal;
}

std::vector<uint8_t> DerOf(const Object& certificate) {
  // Format 1 returns DER as hex text, which is turned back into bytes here.
  return ovtest::Unhex(Ok(certificate.Call("Export", {Var::I4(1), Var::I4(0), Var::Str(u"")}), "Export DER"));
}

std::string PemOf(const Object& certificate) {
  return Ok(certificate.Call("Export", {Var::I4(0), Var::I4(0), Var::Str(u"")}), "Export PEM");
}

Object ImportDer(const std::vector<uint8_t>& der) {
  Object certificate = NewCertificate();
  // Import with format 1 takes the same hex text that DerOf decodes, so the bytes are encoded
  // again.
  CallResult r = certificate.Call("Import", {Var::I4(1), Var::Str(u""), Var::Str8(ovtest::Hex(der))});
  EXPECT_EQ(r.hr, S_OK) << r.description;
  return certificate;
}

Extension ExtAt(const Object& certificate, long index) {
  Extension out;
  BSTR name = nullptr;
  VARIANT value;
  VariantInit(&value);
  Var index_arg = Var::I4(static_cast<int32_t>(index));
  Var name_arg;
  // The name comes back through a by-reference argument that points at the local above, so that
  // local must outlive the call and is freed here afterwards.
  name_arg.get()->vt = VT_BYREF | VT_BSTR;
  name_arg.get()->pbstrVal = &name;
  Var value_arg = Var::RefTo(&value);
  out.result = certificate.Call("ExtGetAt", std::vector<Var*>{&index_arg, &name_arg, &value_arg});
  // SysStringLen keeps characters after an embedded null, which reading up to a terminator would
  // drop.
  if (name != nullptr) out.name = ovtest::Utf8(std::u16string(name, SysStringLen(name)));
  if (value.vt == VT_BSTR && value.bstrVal != nullptr)
    out.value = ovtest::Utf8(std::u16string(value.bstrVal, SysStringLen(value.bstrVal)));
  // The critical flag is the method's return value. It stays -1 after a failure, so a failed read
  // cannot pass for "not critical".
  if (out.result.hr == S_OK && out.result.value.vt() == VT_I4) out.critical = out.result.value.get()->lVal;
  SysFreeString(name);
  VariantClear(&value);
  return out;
}

// --- OpenSSL, directly --------------------------------------------------------------

X509Ptr ParseDer(const std::vector<uint8_t>& der) {
  // d2i_X509 advances the pointer it is given, so it gets a separate one. Input that does not
  // parse gives a null result.
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::vector<uint8_t> EncodeDer(X509* x) {
  unsigned char* out = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, and the caller frees it. A
  // failure gives n <= 0 and an empty vector.
  int n = i2d_X509(x, &out);
  std::vector<uint8_t> der;
  if (n > 0) der.assign(out, out + n);
  OPENSSL_free(out);
  return der;
}

std::vector<uint8_t> UnsignedDer(const std::vector<uint8_t>& signed_der) {
  X509Ptr x = ParseDer(signed_der);
  if (x == nullptr) return {};
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, x.get());
  // X509_get0_signature returns a pointer into x, so clearing the bit string through the cast
  // changes the certificate itself. The signature algorithm beside it is left alone.
  ASN1_BIT_STRING_set(const_cast<ASN1_BIT_STRING*>(signature), nullptr, 0);
  return EncodeDer(x.get());
}

// --- Files and tools ------------------------------------------------------------------

std::string TestDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test, as in global setup, there is no test info and the directory is called
  // "global".
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  for (char& c : name)
    if (c == '/') c = '_';
  // Slashes, which parameterized test names contain, were replaced above; otherwise they would
  // create nested directories.
  std::string dir = ovtest::TempDir() + "/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Counts direct entries only; a subdirectory counts as one and is not entered.
size_t EntryCount(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++n;
  }
  return n;
}

std::string OpenSsl(const std::string& arguments, int* status) {
  return ovtest::RunCommand("openssl " + arguments + " 2>&1", status);
}

std::map<std::string, std::string> Reference(const std::vector<std::string>& args) {
  std::string command = std::string(OV_PYTHON) + " " +
                        ovtest::ShellQuote(std::string(OV_SOURCE_DIR) + "/tests/certificate/cert_reference.py");
  // Quoting each argument keeps spaces and shell characters inside one argument of the script.
  for (const std::string& arg : args) command += ' ' + ovtest::ShellQuote(arg);
  int status = 0;
  std::string out = ovtest::RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The split is at the first '=', so a value may contain more of them: "a=b=c" gives "a" the
    // value "b=c". Lines without one are skipped, and a repeated name keeps its last value.
    size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

std::string SpkiHexOf(const Object& key, bool dsa) {
  std::vector<uint8_t> der = ovtest::Unhex(PublicDer(key));
  const unsigned char* p = der.data();
  // The export is the bare public key structure without an algorithm identifier, so the key type
  // must be supplied here. i2d_PUBKEY below then writes the form that includes the identifier.
  EVP_PKEY* pkey = d2i_PublicKey(dsa ? EVP_PKEY_DSA : EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  // This text is not hex, so it cannot equal an expected key by accident.
  if (pkey == nullptr) return "(no key)";
  unsigned char* out = nullptr;
  int n = i2d_PUBKEY(pkey, &out);
  std::vector<uint8_t> spki;
  if (n > 0) spki.assign(out, out + n);
  OPENSSL_free(out);
  EVP_PKEY_free(pkey);
  return ovtest::Hex(spki);
}

}  // namespace certtest
