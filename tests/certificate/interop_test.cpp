// Interoperability with independent tools: certificates and PKCS#12 files
// written here are read by the openssl command and by Python's
// cryptography; certificates and PKCS#12 files made by the openssl command
// are read here.
//
// OpenSSL 3 refuses SHA-1 and MD5 signatures at its default security level
// 1 when it verifies a chain, so `openssl verify` runs with -auth_level 0.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cert_test_util.h"

namespace certtest {
namespace {

std::string Quote(const std::string& s) { return ovtest::ShellQuote(s); }

// The OID=VALUE;... form cert_reference.py gives a name in.
std::string ReferenceName(const std::vector<std::pair<const char*, const char*>>& attributes) {
  std::string out;
  for (const auto& [oid, value] : attributes) {
    if (!out.empty()) out += ";";
    out += std::string(oid) + "=" + value;
  }
  return out;
}

// Has openssl rewrite the key file in its type-specific PEM form and feeds that text to a new key
// object. The checks are EXPECT because ASSERT returns without a value and so cannot be used here;
// after a failure the caller still gets a key object, though one that may hold no key. dsa must
// match the kind of key in the file.
Object ImportTraditionalKey(const std::string& pem_path, bool dsa) {
  int status = 0;
  std::string traditional = OpenSsl("pkey -traditional -in " + Quote(pem_path), &status);
  EXPECT_EQ(status, 0) << traditional;
  Object key = dsa ? NewDsa() : NewRsa();
  CallResult r = key.Call("ImportPrivateKey", {Var::I4(0), Var::Str(u""), Var::Str8(traditional)});
  EXPECT_EQ(r.hr, S_OK) << r.description;
  return key;
}

// One key and hash pair with the names outside tools give the resulting signature. key is only
// borrowed, so the object it points to must live as long as the tests do.
struct SignedCase {
  const Object* key;
  long hash;
  bool dsa;
  const char* openssl_name;  // as `openssl x509 -text` prints it
  const char* oid;           // the signature algorithm's identifier
};

class CertificateInterop : public ::testing::TestWithParam<SignedCase> {};

// Builds a self-signed certificate with the library, writes it once as PEM, then has three readers
// judge that same file: the openssl text dump, openssl verify and the Python reference script.
TEST_P(CertificateInterop, SignedHereReadByOpenSslAndCryptography) {
  const SignedCase& c = GetParam();
  Fields fields;
  fields.subject = {u"CN", u"Interop", u"O", u"Example", u"C", u"AU"};
  // Equal subject and issuer make the certificate its own issuer, which the verify run below
  // relies on when it passes one file as both CA and target.
  fields.issuer = fields.subject;
  // Larger than a signed 64-bit integer can hold (9223372036854775807), so the serial must travel
  // as text. Its top bit is set in 64 bits, so DER needs a leading zero byte to keep it positive.
  fields.serial = u"12345678901234567890";
  // The two dates lie on either side of 2050, where X.509 changes from UTCTime to GeneralizedTime,
  // so both encodings are written. The single-digit month, day, minute and second also show
  // whether padding is right: 2001-07-01 13:05:09.
  fields.not_before = MakeDate(2001, 7, 1, 13, 5, 9);
  fields.not_after = MakeDate(2060, 12, 31, 23, 59, 59);
  Object certificate = BuildCertificate(*c.key, fields);
  // The order here is the order expected in the extensions string further down. CA:TRUE and
  // keyCertSign mark the certificate as fit to issue, which suits its part as its own CA.
  for (const auto& [name, text, critical] :
       {std::tuple<std::u16string, std::u16string, long>{u"basicConstraints", u"CA:TRUE", 1},
        {u"keyUsage", u"keyCertSign,digitalSignature", 1},
        {u"subjectAltName", u"DNS:example.com", 0}}) {
    ASSERT_EQ(certificate.Call("ExtAdd", {Var::Str(name), Var::Str(text), Var::I4(static_cast<int32_t>(critical))}).hr,
              S_OK);
  }
  // An extension known only by its OID, given a number instead of text. 300 is 0x012C (1 * 256 +
  // 44), and the reference reads it back as the two bytes 01 2C, high byte first.
  ASSERT_EQ(certificate.Call("ExtAdd", {Var::Str(u"1.2.3.4"), Var::I4(300), Var::I4(0)}).hr, S_OK);
  // Signing comes last because the signature covers the names, dates, key and extensions; a change
  // to them afterwards would no longer match it.
  CallResult sign = certificate.Call("Sign", {Var::Dispatch(c.key->get()), Var::I4(static_cast<int32_t>(c.hash))});
  ASSERT_EQ(sign.hr, S_OK) << sign.description;
  const std::string path = TestDir() + "/self.pem";
  WriteText(path, PemOf(certificate));

  int status = 0;
  std::string text = OpenSsl("x509 -text -noout -in " + Quote(path), &status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find(std::string("Signature Algorithm: ") + c.openssl_name), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: CN = Interop, O = Example, C = AU"), std::string::npos) << text;
  EXPECT_NE(text.find("Not After : Dec 31 23:59:59 2060 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("CA:TRUE"), std::string::npos) << text;
  // The same file is the trusted CA and the certificate to check, so success means its signature
  // holds under its own public key. Leaving out the time check keeps the result independent of the
  // clock.
  std::string verify =
      OpenSsl("verify -auth_level 0 -no_check_time -CAfile " + Quote(path) + " " + Quote(path), &status);
  EXPECT_EQ(status, 0) << verify;
  EXPECT_NE(verify.find(": OK"), std::string::npos) << verify;

  std::map<std::string, std::string> ref = Reference({"describe", path});
  const std::string name = ReferenceName({{"2.5.4.3", "Interop"}, {"2.5.4.10", "Example"}, {"2.5.4.6", "AU"}});
  // The encoded version counts from zero, so 2 means X.509 v3, the version that allows extensions.
  EXPECT_EQ(ref["version"], "2");
  EXPECT_EQ(ref["subject"], name);
  EXPECT_EQ(ref["issuer"], name);
  EXPECT_EQ(ref["serial"], "12345678901234567890");
  EXPECT_EQ(ref["not_before"], "2001-07-01 13:05:09");
  EXPECT_EQ(ref["not_after"], "2060-12-31 23:59:59");
  // The expected value comes from the key object and not from the certificate, so a wrong key
  // placed in the certificate shows up here.
  EXPECT_EQ(ref["public_key"], SpkiHexOf(*c.key, c.dsa));
  EXPECT_EQ(ref["signature_oid"], c.oid);
  // Each entry is OID|critical|value, in the order the extensions were added. keyEncipherment:0
  // shows that a usage bit nobody asked for stays clear.
  EXPECT_EQ(ref["extensions"],
            "2.5.29.19|1|ca:1,pathlen:None;2.5.29.15|1|digitalSignature:1,keyEncipherment:0,keyCertSign:1;"
            "2.5.29.17|0|dns:example.com;1.2.3.4|0|raw:012C");
  EXPECT_EQ(ref["self_verifies"], "1");
  EXPECT_EQ(ref["sha1"], Ok(certificate.Get("sha1Hash"), "sha1Hash"));
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, CertificateInterop,
    ::testing::Values(SignedCase{&RsaKey(), 1, false, "sha1WithRSAEncryption", "1.2.840.113549.1.1.5"},
                      SignedCase{&RsaKey(), 3, false, "md5WithRSAEncryption", "1.2.840.113549.1.1.4"},
                      SignedCase{&DsaKey(), 1, true, "dsaWithSHA1", "1.2.840.10040.4.3"}),
    [](const ::testing::TestParamInfo<SignedCase>& info) {
      // Test names must be unique and alphanumeric; these come out as RsaSha1, RsaMd5 and DsaSha1.
      // Every hash but 3 is labelled Sha1, so a case with another hash needs a label of its own.
      return std::string(info.param.dsa ? "Dsa" : "Rsa") + (info.param.hash == 3 ? "Md5" : "Sha1");
    });

TEST(CertificateInteropOpenSsl, CertificatesMadeByTheOpenSslCommand) {
  const std::string dir = TestDir();
  int status = 0;
  // A CA and a leaf it issued, both RSA; a self-signed DSA certificate.
  std::string out = OpenSsl("req -x509 -newkey rsa:1024 -nodes -sha256 -days 30 -subj '/CN=Test CA/O=Example' "
                            "-keyout " + Quote(dir + "/ca.key") + " -out " + Quote(dir + "/ca.pem"),
                            &status);
  ASSERT_EQ(status, 0) << out;
  out = OpenSsl("req -new -newkey rsa:1024 -nodes -subj '/CN=Leaf/C=DE' -keyout " + Quote(dir + "/leaf.key") +
                    " -out " + Quote(dir + "/leaf.csr"),
                &status);
  ASSERT_EQ(status, 0) << out;
  // One critical extension and one that is not, so that the flag is checked both ways when the
  // leaf is read.
  WriteText(dir + "/ext.cnf", "basicConstraints=critical,CA:FALSE\nkeyUsage=digitalSignature\n");
  // The serial and the SHA-1 digest are fixed here because the leaf's serialNumber and
  // signatureAlgorithmName are compared with them below.
  out = OpenSsl("x509 -req -in " + Quote(dir + "/leaf.csr") + " -CA " + Quote(dir + "/ca.pem") + " -CAkey " +
                    Quote(dir + "/ca.key") + " -set_serial 987654321 -days 10 -sha1 -extfile " +
                    Quote(dir + "/ext.cnf") + " -out " + Quote(dir + "/leaf.pem"),
                &status);
  ASSERT_EQ(status, 0) << out;
  // DSA keys are generated from domain parameters, so the parameter file must exist before the
  // next command names it in -newkey.
  out = OpenSsl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out " + Quote(dir + "/dsa.param"),
                &status);
  ASSERT_EQ(status, 0) << out;
  out = OpenSsl("req -x509 -newkey dsa:" + Quote(dir + "/dsa.param") + " -nodes -sha256 -days 30 -subj '/CN=DSA' " +
                    "-keyout " + Quote(dir + "/dsa.key") + " -out " + Quote(dir + "/dsa.pem"),
                &status);
  ASSERT_EQ(status, 0) << out;

  Object ca_key = ImportTraditionalKey(dir + "/ca.key", false);
  Object leaf_key = ImportTraditionalKey(dir + "/leaf.key", false);
  Object dsa_key = ImportTraditionalKey(dir + "/dsa.key", true);
  // issuer_key must verify the certificate and other_key must not. The leaf is checked against the
  // CA's key, with its own key as the wrong one; the DSA certificate gets an RSA key as the wrong
  // one, so a different key type must also answer 0.
  struct Case {
    const char* file;
    const Object* issuer_key;
    const Object* other_key;
  };
  for (const Case& c : {Case{"/ca.pem", &ca_key, &leaf_key}, Case{"/leaf.pem", &ca_key, &leaf_key},
                        Case{"/dsa.pem", &dsa_key, &ca_key}}) {
    Object certificate = NewCertificate();
    CallResult r = certificate.Call("ImportFromFile", {Var::I4(0), Var::Str(u""), Var::Str8(dir + c.file)});
    ASSERT_EQ(r.hr, S_OK) << c.file << ": " << r.description;
    EXPECT_EQ(OkLong(certificate.Call("VerifySignature", {Var::Dispatch(c.issuer_key->get())}), c.file), 1) << c.file;
    EXPECT_EQ(OkLong(certificate.Call("VerifySignature", {Var::Dispatch(c.other_key->get())}), c.file), 0) << c.file;
    // The same DER as the openssl command writes.
    std::string der = OpenSsl("x509 -outform DER -in " + Quote(dir + c.file), &status);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> exported = DerOf(certificate);
    // Built from iterators, so zero bytes inside the DER do not cut the string short.
    EXPECT_EQ(std::string(exported.begin(), exported.end()), der) << c.file;
  }

  // The leaf's fields as this object reads them, against openssl's reading.
  Object leaf = NewCertificate();
  ASSERT_EQ(leaf.Call("ImportFromFile", {Var::I4(0), Var::Str(u""), Var::Str8(dir + "/leaf.pem")}).hr, S_OK);
  EXPECT_EQ(Ok(leaf.Get("serialNumber"), "serial"), "987654321");
  // Names come back as one flat list that alternates attribute and value, in the certificate's
  // order.
  EXPECT_EQ(Strings(leaf.Get("subjectFDN").value), (std::vector<std::u16string>{u"CN", u"Leaf", u"C", u"DE"}));
  EXPECT_EQ(Strings(leaf.Get("issuerFDN").value),
            (std::vector<std::u16string>{u"CN", u"Test CA", u"O", u"Example"}));
  EXPECT_EQ(Ok(leaf.Get("signatureAlgorithmName"), "name"), "sha1WithRSAEncryption");
  EXPECT_EQ(OkLong(leaf.Get("Version"), "version"), 2);
  std::string dates = OpenSsl("x509 -noout -dates -dateopt iso_8601 -in " + Quote(dir + "/leaf.pem"), &status);
  ASSERT_EQ(status, 0) << dates;
  // "notBefore=" is 10 characters and "notAfter=" is 9. The 19 characters after each are the date
  // and time, as in 2001-07-01 13:05:09, without the zone mark that follows.
  std::string not_before = dates.substr(dates.find("notBefore=") + 10, 19);
  std::string not_after = dates.substr(dates.find("notAfter=") + 9, 19);
  EXPECT_EQ(DateText(leaf.Get("notBefore").value.get()->date), not_before) << dates;
  EXPECT_EQ(DateText(leaf.Get("notAfter").value.get()->date), not_after) << dates;
  // openssl adds the key identifiers to what the configuration asks for.
  std::map<std::string, Extension> extensions;
  // The map lets the checks look extensions up by name, whatever their order. Since equal names
  // would collapse in it, the count is checked on its own.
  long count = OkLong(leaf.Call("ExtGetCount", {}), "count");
  for (long i = 0; i < count; ++i) {
    Extension ext = ExtAt(leaf, i);
    extensions[ext.name] = ext;
  }
  // Two extensions from ext.cnf plus the subject and authority key identifiers.
  EXPECT_EQ(count, 4);
  EXPECT_EQ(extensions["basicConstraints"].value, "CA:FALSE");
  EXPECT_EQ(extensions["basicConstraints"].critical, 1);
  EXPECT_EQ(extensions["keyUsage"].value, "Digital Signature");
  EXPECT_EQ(extensions["keyUsage"].critical, 0);
  std::string text = OpenSsl("x509 -noout -ext subjectKeyIdentifier -in " + Quote(dir + "/leaf.pem"), &status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find(extensions["subjectKeyIdentifier"].value), std::string::npos)
      << extensions["subjectKeyIdentifier"].value << "\n" << text;
  // A 20-byte SHA-1 identifier as hex pairs with separators: 20 * 2 + 19 = 59. This also catches
  // an empty value, which the search above would find in any text.
  EXPECT_EQ(extensions["subjectKeyIdentifier"].value.size(), 59u);
  // The public key handed out is the leaf key's.
  CallResult key = leaf.Get("publicKey");
  // ASSERT, because pdispVal may be read only when the variant really holds an object.
  ASSERT_EQ(key.value.vt(), VT_DISPATCH);
  // The variant releases its own reference when it goes, and Object takes over the one it is
  // given, so a second reference is needed.
  key.value.get()->pdispVal->AddRef();
  Object public_key(key.value.get()->pdispVal);
  EXPECT_EQ(PublicDer(public_key), PublicDer(leaf_key));
  // The DSA certificate's key carries its parameters, so it verifies.
  Object dsa_certificate = NewCertificate();
  ASSERT_EQ(dsa_certificate.Call("ImportFromFile", {Var::I4(0), Var::Str(u""), Var::Str8(dir + "/dsa.pem")}).hr, S_OK);
  CallResult dsa_public = dsa_certificate.Get("publicKey");
  ASSERT_EQ(dsa_public.value.vt(), VT_DISPATCH);
  dsa_public.value.get()->pdispVal->AddRef();
  Object dsa_public_key(dsa_public.value.get()->pdispVal);
  EXPECT_EQ(OkLong(dsa_certificate.Call("VerifySignature", {Var::Dispatch(dsa_public_key.get())}), "dsa"), 1);
}

TEST(CertificateInteropOpenSsl, Pkcs12WrittenHereReadByOpenSslAndCryptography) {
  Object certificate = SignedCertificate(RsaKey());
  const std::string path = TestDir() + "/out.p12";
  CallResult r = certificate.Call("ExportToPKCS12File", {Var::Str8(path), Var::I4(0), Var::Str(u"s3cret"),
                                                         Var::Str(u"Friendly Name"), Var::Dispatch(RsaKey().get())});
  ASSERT_EQ(r.hr, S_OK) << r.description;
  int status = 0;
  // The RC2 encryption is available in OpenSSL 3 only with -legacy. -info prints the algorithms
  // compared below, and -nodes writes the key unencrypted so that no pass phrase is asked for.
  std::string info = OpenSsl("pkcs12 -legacy -info -nodes -passin pass:s3cret -in " + Quote(path), &status);
  ASSERT_EQ(status, 0) << info;
  for (const char* expected : {"MAC: sha1, Iteration 1",
                               "PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048",
                               "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048",
                               "subject=CN = Alice, O = Example, C = AU"})
    EXPECT_NE(info.find(expected), std::string::npos) << expected << "\n" << info;
  // The name must appear twice, once for the certificate and once for the key, so the second
  // search starts just past the first match.
  size_t first = info.find("friendlyName: Friendly Name");
  ASSERT_NE(first, std::string::npos) << info;
  EXPECT_NE(info.find("friendlyName: Friendly Name", first + 1), std::string::npos) << "on both bags\n" << info;
  // The same command with another password must fail, which shows that the password given at
  // export really protects the file.
  std::string wrong = OpenSsl("pkcs12 -legacy -info -nodes -passin pass:other -in " + Quote(path), &status);
  EXPECT_NE(status, 0) << wrong;

  // The script takes the password as the hex of its bytes: s3cret is passed as 733363726574.
  std::map<std::string, std::string> ref = Reference({"pkcs12", path, ovtest::Hex({'s', '3', 'c', 'r', 'e', 't'})});
  EXPECT_EQ(ref["key"], SpkiHexOf(RsaKey(), false));
  EXPECT_EQ(ref["cert.sha1"], Ok(certificate.Get("sha1Hash"), "sha1Hash"));
  EXPECT_EQ(ref["cert_friendly_name"], "Friendly Name");
  EXPECT_EQ(ref["extra_certs"], "0");
}

TEST(CertificateInteropOpenSsl, Pkcs12MadeByTheOpenSslCommand) {
  const std::string dir = TestDir();
  Object certificate = SignedCertificate(DsaKey());
  WriteText(dir + "/c.pem", PemOf(certificate));
  WriteText(dir + "/k.pem",
            Ok(DsaKey().Call("ExportPrivateKey", {Var::I4(0), Var::I4(0), Var::Str(u"")}), "key PEM"));
  int status = 0;
  // The legacy layout this library writes, and OpenSSL 3's own default
  // (AES-256 with PBKDF2, HMAC-SHA256).
  for (const char* flags : {"-legacy", ""}) {
    const std::string path = dir + "/made" + (flags[0] ? "-legacy" : "-default") + ".p12";
    std::string out = OpenSsl(std::string("pkcs12 -export ") + flags + " -in " + Quote(dir + "/c.pem") + " -inkey " +
                                  Quote(dir + "/k.pem") + " -name made -passout pass:pw -out " + Quote(path),
                              &status);
    ASSERT_EQ(status, 0) << out;
    Object imported = NewCertificate();
    // The call fills the certificate object and returns the private key as its result, so both
    // halves of the file are checked: the certificate by its hash, the key by its type and its
    // private DER.
    CallResult r = imported.Call("ImportFromPKCS12File", {Var::Str8(path), Var::Str(u"pw")});
    ASSERT_EQ(r.hr, S_OK) << path << ": " << r.description;
    EXPECT_EQ(Ok(imported.Get("sha1Hash"), path), Ok(certificate.Get("sha1Hash"), "source"));
    ASSERT_EQ(r.value.vt(), VT_DISPATCH);
    r.value.get()->pdispVal->AddRef();
    Object key(r.value.get()->pdispVal);
    EXPECT_EQ(OkLong(key.Get("keyType"), "keyType"), 1);
    EXPECT_EQ(PrivateDer(key), PrivateDer(DsaKey()));
  }
}

}  // namespace
}  // namespace certtest
