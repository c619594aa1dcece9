// PKCS#12 files: what ExportToPKCS12File writes (checked with OpenSSL's own
// parser and the openssl command), reading them back, and the failures that
// must leave the object and its out-parameter untouched.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "cert_test_util.h"
#include "reference_openssl.h"

namespace certtest {
namespace {

// Source strings that the failure checks below pass to ExpectFailure, one for each of the two
// calls under test.
constexpr const char* kExportSource = "Cov_c_Certificate::ExportToPKCS12File()";
constexpr const char* kImportSource = "Cov_c_Certificate::ImportFromPKCS12File()";

// Builds the five arguments in the order the call takes them and hands back the raw result, so
// accepted and refused exports go through the same path. Password and friendly name are passed as
// Var, not as strings, because a null string and an empty one must stay two different inputs.
CallResult Export(const Object& certificate, const std::string& path, long overwrite, const Var& password,
                  const Var& friendly_name, const Object& key) {
  return certificate.Call("ExportToPKCS12File", {Var::Str8(path), Var::I4(static_cast<int32_t>(overwrite)), password,
                                                 friendly_name, Var::Dispatch(key.get())});
}

// Counterpart of Export with the same null or empty choice for the password. Nothing is checked
// here; callers look at hr, at the description or at the returned key.
CallResult Import(const Object& certificate, const std::string& path, const Var& password) {
  return certificate.Call("ImportFromPKCS12File", {Var::Str8(path), password});
}

// The key object an import returned (null when it returned none).
Object KeyOf(CallResult& r) {
  // Two shapes count as no key: a result of some other type, and a VT_DISPATCH result whose
  // pointer is null. Both give an empty Object, so tests can write EXPECT_FALSE(KeyOf(r)).
  if (r.value.vt() != VT_DISPATCH || r.value.get()->pdispVal == nullptr) return Object();
  // The result in r keeps its own reference, so the Object returned here needs a second one.
  // Without it, the two owners would share a single reference.
  r.value.get()->pdispVal->AddRef();
  return Object(r.value.get()->pdispVal);
}

// Parses the file without a password, since decoding the outer structure needs none. The result is
// null when the bytes do not parse; otherwise the caller owns it and must release it with
// PKCS12_free.
PKCS12* ReadPkcs12(const std::string& path) {
  std::string bytes = ReadText(path);
  // d2i_PKCS12 moves the pointer it is given past the bytes it has read, so it gets this separate
  // variable.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
}

TEST(CertificatePkcs12, RoundTripWithRsaAndDsaKeys) {
  struct Case {
    const Object* key;
    bool dsa;
  };
  // The rows hold addresses of the shared key objects, not copies, so the same object signs the
  // certificate, goes into the export and serves as the reference for the imported key.
  for (const Case& c : {Case{&RsaKey(), false}, Case{&DsaKey(), true}}) {
    Object certificate = SignedCertificate(*c.key);
    const std::string path = TestDir() + (c.dsa ? "/dsa.p12" : "/rsa.p12");
    CallResult r = Export(certificate, path, 0, Var::Str(u"pass word"), Var::Str(u"My Cert"), *c.key);
    ASSERT_EQ(r.hr, S_OK) << r.description;
    Object imported = NewCertificate();
    CallResult got = Import(imported, path, Var::Str(u"pass word"));
    ASSERT_EQ(got.hr, S_OK) << got.description;
    EXPECT_EQ(Ok(imported.Get("sha1Hash"), "hash"), Ok(certificate.Get("sha1Hash"), "hash"));
    Object key = KeyOf(got);
    ASSERT_TRUE(key);
    // The imported object must report the right kind: keyType is 1 for DSA and 2 for RSA.
    EXPECT_EQ(OkLong(key.Get("keyType"), "keyType"), c.dsa ? 1 : 2);
    // Comparing the private encodings shows that the private part survived the trip; a matching
    // public key would not prove that.
    EXPECT_EQ(PrivateDer(key), PrivateDer(*c.key));
    // Every import gives a new key object.
    Object again = NewCertificate();
    CallResult second = Import(again, path, Var::Str(u"pass word"));
    Object other_key = KeyOf(second);
    // key is still held at this point, so its address cannot have been reused. Equal pointers
    // would therefore mean that both imports handed out one shared object.
    EXPECT_NE(other_key.get(), key.get());
  }
}

// Walks the file from the outside in: the MAC data, the two safes, then the bag inside the key
// safe. No password is used anywhere, so of the encrypted parts just the algorithm and its
// parameters are checked. The key bag can be reached because its safe is plain data and the
// encryption sits on the key itself.
TEST(CertificatePkcs12, FileLayoutAsOpenSslParsesIt) {
  Object certificate = SignedCertificate(RsaKey());
  const std::string path = TestDir() + "/layout.p12";
  ASSERT_EQ(Export(certificate, path, 0, Var::Str(u"pw"), Var::Str(u"Friendly"), RsaKey()).hr, S_OK);
  PKCS12* p12 = ReadPkcs12(path);
  ASSERT_NE(p12, nullptr);
  // MAC: SHA-1, 1 iteration, 8-byte salt.
  const ASN1_OBJECT* mac_object = nullptr;
  const ASN1_OCTET_STRING* mac_salt = nullptr;
  const ASN1_INTEGER* mac_iterations = nullptr;
  const X509_ALGOR* mac_algorithm = nullptr;
  // The get0 calls return pointers into p12, so these values are not freed on their own and p12
  // has to live until the last of them has been read.
  PKCS12_get0_mac(nullptr, &mac_algorithm, &mac_salt, &mac_iterations, p12);
  X509_ALGOR_get0(&mac_object, nullptr, nullptr, mac_algorithm);
  EXPECT_EQ(OBJ_obj2nid(mac_object), NID_sha1);
  EXPECT_EQ(ASN1_STRING_length(mac_salt), 8);
  // The iteration count has a default of 1 in the PKCS#12 syntax and may be left out of the
  // encoding. A null pointer thus means the same as a stored 1.
  EXPECT_TRUE(mac_iterations == nullptr || ASN1_INTEGER_get(mac_iterations) == 1);
  // Two safes: the certificate's encrypted with 40-bit RC2, then the key's.
  STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
  ASSERT_NE(safes, nullptr);
  // An assertion that stops the test, because the elements at index 0 and 1 are dereferenced right
  // after it.
  ASSERT_EQ(sk_PKCS7_num(safes), 2);
  PKCS7* cert_safe = sk_PKCS7_value(safes, 0);
  PKCS7* key_safe = sk_PKCS7_value(safes, 1);
  EXPECT_EQ(OBJ_obj2nid(cert_safe->type), NID_pkcs7_encrypted);
  EXPECT_EQ(OBJ_obj2nid(key_safe->type), NID_pkcs7_data);
  // d is a union selected by the type checked above: d.encrypted belongs to NID_pkcs7_encrypted.
  const X509_ALGOR* cert_algorithm = cert_safe->d.encrypted->enc_data->algorithm;
  const ASN1_OBJECT* cert_pbe = nullptr;
  X509_ALGOR_get0(&cert_pbe, nullptr, nullptr, cert_algorithm);
  EXPECT_EQ(OBJ_obj2nid(cert_pbe), NID_pbe_WithSHA1And40BitRC2_CBC);
  // The algorithm parameter is a packed sequence of salt and iteration count. Unpacking allocates
  // a new PBEPARAM, which is why it is freed separately from p12.
  PBEPARAM* cert_params = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM),
                                                                            cert_algorithm->parameter));
  ASSERT_NE(cert_params, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(cert_params->iter), 2048);
  EXPECT_EQ(ASN1_STRING_length(cert_params->salt), 8);
  PBEPARAM_free(cert_params);

  // Works without a password because this safe is of the plain data type. The bags are decoded
  // into a new stack that the test owns.
  STACK_OF(PKCS12_SAFEBAG)* key_bags = PKCS12_unpack_p7data(key_safe);
  ASSERT_EQ(sk_PKCS12_SAFEBAG_num(key_bags), 1);
  const PKCS12_SAFEBAG* key_bag = sk_PKCS12_SAFEBAG_value(key_bags, 0);
  EXPECT_EQ(PKCS12_SAFEBAG_get_nid(key_bag), NID_pkcs8ShroudedKeyBag);
  const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(key_bag);
  const X509_ALGOR* key_algorithm = nullptr;
  X509_SIG_get0(shrouded, &key_algorithm, nullptr);
  const ASN1_OBJECT* key_pbe = nullptr;
  X509_ALGOR_get0(&key_pbe, nullptr, nullptr, key_algorithm);
  EXPECT_EQ(OBJ_obj2nid(key_pbe), NID_pbe_WithSHA1And3_Key_TripleDES_CBC);
  PBEPARAM* key_params = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM),
                                                                           key_algorithm->parameter));
  ASSERT_NE(key_params, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(key_params->iter), 2048);
  PBEPARAM_free(key_params);
  EXPECT_EQ(PKCS12_get_attr_gen(PKCS12_SAFEBAG_get0_attrs(key_bag), NID_key_usage), nullptr) << "no key usage";
  // localKeyID is the SHA-1 of the certificate's DER form; the friendly
  // name is on the key bag as well.
  const ASN1_TYPE* local_key_id = PKCS12_SAFEBAG_get0_attr(key_bag, NID_localKeyID);
  ASSERT_NE(local_key_id, nullptr);
  // Copies the octet string from its start pointer up to start plus length, since its bytes are
  // binary and may contain zeros. The 20 digest bytes become 40 hex digits, which can be compared
  // with sha1Hash as text.
  std::vector<uint8_t> id(ASN1_STRING_get0_data(local_key_id->value.octet_string),
                          ASN1_STRING_get0_data(local_key_id->value.octet_string) +
                              ASN1_STRING_length(local_key_id->value.octet_string));
  EXPECT_EQ(ovtest::Hex(id), Ok(certificate.Get("sha1Hash"), "hash"));
  // Returns a newly allocated string, hence the OPENSSL_free below. The cast is needed because
  // key_bag was declared const and this function takes a non-const bag.
  char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(key_bag));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Friendly");
  OPENSSL_free(name);
  // key_bag, shrouded and the attribute pointers all lead into key_bags, and cert_safe and
  // key_safe into safes, so the stacks are released after the last check.
  sk_PKCS12_SAFEBAG_pop_free(key_bags, PKCS12_SAFEBAG_free);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  PKCS12_free(p12);
}

// PKCS#12 derives its keys from the password as two-byte characters with a two-byte terminator. An
// empty password therefore contributes two zero bytes and a null one contributes nothing, which
// gives different MAC keys. Export and import both have to keep the two apart.
TEST(CertificatePkcs12, NullAndEmptyPasswordsAreDistinct) {
  Object certificate = SignedCertificate(RsaKey());
  const std::string null_path = TestDir() + "/null.p12";
  const std::string empty_path = TestDir() + "/empty.p12";
  ASSERT_EQ(Export(certificate, null_path, 0, Var::NullStr(), Var::NullStr(), RsaKey()).hr, S_OK);
  ASSERT_EQ(Export(certificate, empty_path, 0, Var::Str(u""), Var::NullStr(), RsaKey()).hr, S_OK);
  // OpenSSL's own MAC check tells the two passwords apart.
  PKCS12* null_p12 = ReadPkcs12(null_path);
  PKCS12* empty_p12 = ReadPkcs12(empty_path);
  ASSERT_NE(null_p12, nullptr);
  ASSERT_NE(empty_p12, nullptr);
  // Four checks make a full cross: each file must accept its own password and refuse the other, so
  // a mix-up in either direction shows.
  EXPECT_EQ(PKCS12_verify_mac(null_p12, nullptr, 0), 1);
  EXPECT_EQ(PKCS12_verify_mac(null_p12, "", 0), 0);
  EXPECT_EQ(PKCS12_verify_mac(empty_p12, "", 0), 1);
  EXPECT_EQ(PKCS12_verify_mac(empty_p12, nullptr, 0), 0);
  PKCS12_free(null_p12);
  PKCS12_free(empty_p12);
  // The import side gets the same pairing, so a null password must reach the parser as null and
  // not be turned into an empty one.
  for (const auto& [path, password] :
       {std::pair<std::string, Var>{null_path, Var::NullStr()}, {empty_path, Var::Str(u"")}}) {
    Object imported = NewCertificate();
    CallResult r = Import(imported, path, password);
    ASSERT_EQ(r.hr, S_OK) << path << ": " << r.description;
    EXPECT_TRUE(KeyOf(r)) << path;
  }
  // Without a friendly name there is no friendlyName attribute.
  int status = 0;
  // The argument "pass:" supplies an empty password, which is why the file exported with the empty
  // one is inspected. -legacy is needed because OpenSSL 3 keeps 40-bit RC2 in its legacy provider.
  std::string info =
      OpenSsl("pkcs12 -legacy -info -nokeys -passin pass: -in " + ovtest::ShellQuote(empty_path), &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_EQ(info.find("friendlyName"), std::string::npos) << info;
}

// The order matters: the first four refusals run while out.p12 does not exist, so its absence
// afterwards proves that none of them created it. After that the file is made on purpose to test
// replacement.
TEST(CertificatePkcs12, ExportFailures) {
  Object certificate = SignedCertificate(RsaKey());
  const std::string dir = TestDir();
  const std::string path = dir + "/out.p12";
  // A key that does not belong to the certificate.
  ExpectFailure(Export(certificate, path, 0, Var::Str(u"pw"), Var::NullStr(), OtherRsaKey()), Code(0xC204041E),
                kExportSource, "other key");
  // A new certificate without a public key.
  Object fresh = NewCertificate();
  // A certificate with no public key gives the same code as one whose key does not match.
  ExpectFailure(Export(fresh, path, 0, Var::Str(u"pw"), Var::NullStr(), RsaKey()), Code(0xC204041E), kExportSource,
                "no public key");
  // A key object without a private key fails with its own description.
  Object public_only = PublicOnly(RsaKey(), false);
  CallResult r = Export(certificate, path, 0, Var::Str(u"pw"), Var::NullStr(), public_only);
  EXPECT_EQ(r.source, "Cov_c_RSAKey::ExportObject()");
  // Built by hand so that the argument has the expected type, VT_DISPATCH, and just its pointer is
  // null. The refusal is then about the value and not about the type.
  Var null_key;
  null_key.get()->vt = VT_DISPATCH;
  null_key.get()->pdispVal = nullptr;
  ExpectFailure(certificate.Call("ExportToPKCS12File", {Var::Str8(path), Var::I4(0), Var::Str(u"pw"), Var::NullStr(),
                                                        null_key}),
                E_INVALIDARG, kExportSource, "null key");
  EXPECT_FALSE(Exists(path)) << "no file was made";
  // Creation rules.
  WriteText(path, "existing");
  ExpectFailure(Export(certificate, path, 0, Var::Str(u"pw"), Var::NullStr(), RsaKey()), Code(0xC2050206),
                kExportSource, "existing");
  EXPECT_EQ(ReadText(path), "existing");
  ASSERT_EQ(Export(certificate, path, 1, Var::Str(u"pw"), Var::NullStr(), RsaKey()).hr, S_OK);
  EXPECT_NE(ReadText(path), "existing");
  // A failing export does not touch the file it would replace.
  std::string written = ReadText(path);
  // overwrite is 1 here, so the rule about existing files does not protect the old content. That
  // it survives shows the key mismatch is found before anything is replaced.
  ExpectFailure(Export(certificate, path, 1, Var::Str(u"pw"), Var::NullStr(), OtherRsaKey()), Code(0xC204041E),
                kExportSource, "mismatch onto existing");
  EXPECT_EQ(ReadText(path), written);
  // Even with overwrite set to 1 a directory is not replaced, and the code is the one an existing
  // file gives when overwrite is 0.
  ExpectFailure(Export(certificate, dir, 1, Var::Str(u"pw"), Var::NullStr(), RsaKey()), Code(0xC2050206),
                kExportSource, "directory");
  // A password that the C-string interface would cut short.
  ExpectFailure(Export(certificate, dir + "/z.p12", 0, Var::Str(std::u16string(u"a\0b", 3)), Var::NullStr(), RsaKey()),
                E_INVALIDARG, kExportSource, "zero in password");
  // The single entry is out.p12. The export below adds a second file, so this count has to come
  // first.
  EXPECT_EQ(EntryCount(dir), 1u) << "no temporary or placeholder file left";
  // The object and the key object are unchanged; an unsigned certificate
  // can be exported too once it has an encodable form.
  Object unsigned_certificate = ImportDer(UnsignedDer(DerOf(certificate)));
  EXPECT_EQ(Export(unsigned_certificate, dir + "/unsigned.p12", 0, Var::Str(u"pw"), Var::NullStr(), RsaKey()).hr, S_OK);
}

// All the bad inputs go into the same target, which holds a certificate for a different key than
// the good file. Any partial replacement would change its sha1Hash, and that is compared after
// each attempt.
TEST(CertificatePkcs12, ImportFailuresLeaveEverythingUntouched) {
  Object certificate = SignedCertificate(RsaKey());
  const std::string dir = TestDir();
  const std::string path = dir + "/good.p12";
  ASSERT_EQ(Export(certificate, path, 0, Var::Str(u"right"), Var::Str(u"n"), RsaKey()).hr, S_OK);
  Object target = SignedCertificate(OtherRsaKey());
  const std::string before = Ok(target.Get("sha1Hash"), "before");
  WriteText(dir + "/garbage.p12", "this is not a PKCS#12 file at all");
  std::string good = ReadText(path);
  // The outer length field still announces the full size, so half of the bytes cannot be parsed.
  WriteText(dir + "/truncated.p12", good.substr(0, good.size() / 2));
  std::string flipped = good;
  // Flips a single bit in the middle and leaves the size as it was.
  flipped[flipped.size() / 2] ^= 0x40;
  WriteText(dir + "/flipped.p12", flipped);
  WriteText(dir + "/empty.p12", "");
  struct Case {
    std::string file;
    Var password;
    HRESULT code;
  };
  // Three groups of codes: 0xC2040422 for a password that does not fit, null included, 0xC2040421
  // for content that does not parse, and 0xC2050205 for a path that cannot be read as a file,
  // whether missing or a directory. A code of 0 marks the row with two accepted outcomes.
  const Case cases[] = {
      {path, Var::Str(u"wrong"), Code(0xC2040422)},
      {path, Var::NullStr(), Code(0xC2040422)},
      {dir + "/garbage.p12", Var::Str(u"right"), Code(0xC2040421)},
      {dir + "/truncated.p12", Var::Str(u"right"), Code(0xC2040421)},
      {dir + "/flipped.p12", Var::Str(u"right"), 0},  // either parse failure, depending on the byte
      {dir + "/empty.p12", Var::Str(u"right"), Code(0xC2040421)},
      {dir + "/missing.p12", Var::Str(u"right"), Code(0xC2050205)},
      {dir, Var::Str(u"right"), Code(0xC2050205)},
  };
  for (const Case& c : cases) {
    CallResult r = Import(target, c.file, c.password);
    // hr is the general dispatch failure for all rows; the specific code is read through status().
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << c.file;
    if (c.code != 0) {
      ExpectFailure(r, c.code, kImportSource, c.file);
    } else {
      // A flip in a tag or length breaks the structure, while a flip in protected content leaves
      // it readable but spoils the MAC, which looks the same as a wrong password.
      EXPECT_TRUE(r.status() == Code(0xC2040421) || r.status() == Code(0xC2040422)) << std::hex << r.status();
    }
    EXPECT_FALSE(KeyOf(r)) << c.file;
    EXPECT_EQ(Ok(target.Get("sha1Hash"), c.file), before) << "unchanged: " << c.file;
  }
  // Import into a signed certificate object replaces it.
  ASSERT_EQ(Import(target, path, Var::Str(u"right")).hr, S_OK);
  EXPECT_EQ(Ok(target.Get("sha1Hash"), "after"), Ok(certificate.Get("sha1Hash"), "source"));
}

TEST(CertificatePkcs12, FileWithoutKeyOrWithAnotherKind) {
  Object certificate = SignedCertificate(RsaKey());
  const std::string dir = TestDir();
  // Certificate only, written by OpenSSL.
  X509Ptr x = ParseDer(DerOf(certificate));
  // Name and key are null, so the file carries a certificate alone. The algorithms and counts,
  // 2048 for encryption and 1 for the MAC, are those the layout test expects of an export. The
  // library context must be able to supply 40-bit RC2.
  PKCS12* cert_only =
      PKCS12_create_ex("pw", nullptr, nullptr, x.get(), nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                       NID_pbe_WithSHA1And40BitRC2_CBC, 2048, 1, 0, ovtest::ReferenceLibContext(), nullptr);
  ASSERT_NE(cert_only, nullptr);
  unsigned char* der = nullptr;
  // With der null, i2d_PKCS12 allocates the buffer and returns its length. The string is built
  // with that length because DER contains zero bytes.
  int n = i2d_PKCS12(cert_only, &der);
  WriteText(dir + "/cert-only.p12", std::string(reinterpret_cast<char*>(der), n));
  OPENSSL_free(der);
  PKCS12_free(cert_only);
  Object target = NewCertificate();
  CallResult r = Import(target, dir + "/cert-only.p12", Var::Str(u"pw"));
  ASSERT_EQ(r.hr, S_OK) << r.description;
  // A missing key is no error: the import succeeds, the certificate is replaced and the result
  // holds no object.
  EXPECT_FALSE(KeyOf(r)) << "no key";
  EXPECT_EQ(Ok(target.Get("sha1Hash"), "imported"), Ok(certificate.Get("sha1Hash"), "source"));

  // An EC key with its certificate: the key kind is refused, nothing changes.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  ASSERT_NE(ec, nullptr);
  X509Ptr ec_cert(X509_new());
  // The stored version counts from zero, so 2 means an X.509 version 3 certificate.
  X509_set_version(ec_cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(ec_cert.get()), 9);
  X509_gmtime_adj(X509_getm_notBefore(ec_cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(ec_cert.get()), 3600);
  X509_set_pubkey(ec_cert.get(), ec);
  // Signing comes last because the signature covers the fields set above.
  ASSERT_GT(X509_sign(ec_cert.get(), ec, EVP_sha256()), 0);
  // Its public key is of a kind the key objects do not hold.
  Object ec_certificate = ImportDer(EncodeDer(ec_cert.get()));
  ExpectFailure(ec_certificate.Get("publicKey"), Code(0xC2040407), "Cov_c_Certificate::get_publicKey()", "EC key");
  // An EC certificate checked with an RSA key is an ordinary "not valid" answer, 0, and not a
  // failure.
  EXPECT_EQ(OkLong(ec_certificate.Call("VerifySignature", {Var::Dispatch(RsaKey().get())}), "EC verify"), 0);
  PKCS12* ec_p12 = PKCS12_create("pw", nullptr, ec, ec_cert.get(), nullptr, 0, 0, 0, 0, 0);
  ASSERT_NE(ec_p12, nullptr);
  // der still holds the address of the freed buffer. It must be null again, or i2d_PKCS12 would
  // write through it instead of allocating.
  der = nullptr;
  n = i2d_PKCS12(ec_p12, &der);
  WriteText(dir + "/ec.p12", std::string(reinterpret_cast<char*>(der), n));
  OPENSSL_free(der);
  PKCS12_free(ec_p12);
  EVP_PKEY_free(ec);
  Object keep = SignedCertificate(OtherRsaKey());
  const std::string before = Ok(keep.Get("sha1Hash"), "before");
  r = Import(keep, dir + "/ec.p12", Var::Str(u"pw"));
  // The same code that publicKey gave above, now from the import. The unchanged hash below shows
  // that the certificate is not taken over when its key is refused.
  ExpectFailure(r, Code(0xC2040407), kImportSource, "EC key");
  EXPECT_FALSE(KeyOf(r));
  EXPECT_EQ(Ok(keep.Get("sha1Hash"), "after"), before);
}

}  // namespace
}  // namespace certtest
