// Signing and verification, PEM and DER export and import, files, the
// printed text, the fingerprint and the signature algorithm name.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cert_test_util.h"

namespace certtest {
namespace {

// Computes the fingerprint with OpenSSL directly, so sha1Hash can be compared with a value that
// does not come from the object under test. The 20 digest bytes give 40 hex digits.
std::string Sha1Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[20];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
  return ovtest::Hex(std::vector<uint8_t>(digest, digest + length));
}

// Tries hash numbers with both kinds of key. Each row builds a new certificate, because one that
// has been signed refuses a second signature. Accepted rows are checked through the object and
// again through OpenSSL; refused rows must leave the certificate unsigned and open to changes.
TEST(CertificateSign, DigestTable) {
  struct Case {
    const Object* key;
    long hash;
    const char* name;  // null: refused with code
    HRESULT code;
  };
  // What is allowed depends on the key: RSA takes 1 to 3 and 5 to 8, DSA just 1, 5 and 6. Hash 0
  // is refused for both, but with different codes, 0xC2040412 for RSA and 0xC2040411 for DSA.
  const Case cases[] = {
      {&RsaKey(), 1, "sha1WithRSAEncryption", 0},
      {&RsaKey(), 2, "ripemd160WithRSA", 0},
      {&RsaKey(), 3, "md5WithRSAEncryption", 0},
      // MD2 comes from nettle here; OpenSSL cannot sign with it.
      {&RsaKey(), 4, nullptr, Code(0xC2040411)},
      {&RsaKey(), 0, nullptr, Code(0xC2040412)},
      {&RsaKey(), 5, "sha224WithRSAEncryption", 0},
      {&RsaKey(), 6, "sha256WithRSAEncryption", 0},
      {&RsaKey(), 7, "sha384WithRSAEncryption", 0},
      {&RsaKey(), 8, "sha512WithRSAEncryption", 0},
      {&RsaKey(), 9, nullptr, Code(0xC2040411)},
      {&RsaKey(), -1, nullptr, Code(0xC2040411)},
      {&DsaKey(), 1, "dsaWithSHA1", 0},
      {&DsaKey(), 5, "dsa_with_SHA224", 0},
      {&DsaKey(), 6, "dsa_with_SHA256", 0},
      {&DsaKey(), 0, nullptr, Code(0xC2040411)},
      {&DsaKey(), 2, nullptr, Code(0xC2040411)},
      {&DsaKey(), 3, nullptr, Code(0xC2040411)},
      {&DsaKey(), 4, nullptr, Code(0xC2040411)},
      {&DsaKey(), 7, nullptr, Code(0xC2040411)},
      {&DsaKey(), 8, nullptr, Code(0xC2040411)},
  };
  for (const Case& c : cases) {
    // Comparing addresses works because the table stores the address of the same shared key object
    // that DsaKey() returns here.
    std::string where = std::string(c.key == &DsaKey() ? "DSA/" : "RSA/") + std::to_string(c.hash);
    Object certificate = BuildCertificate(*c.key);
    CallResult r = certificate.Call("Sign", {Var::Dispatch(c.key->get()), Var::I4(static_cast<int32_t>(c.hash))});
    if (c.name != nullptr) {
      ASSERT_EQ(r.hr, S_OK) << where << ": " << r.description;
      EXPECT_EQ(Ok(certificate.Get("signatureAlgorithmName"), where), c.name);
      EXPECT_EQ(OkLong(certificate.Call("VerifySignature", {Var::Dispatch(c.key->get())}), where), 1) << where;
      // OpenSSL itself accepts the signature.
      X509Ptr x = ParseDer(DerOf(certificate));
      ASSERT_NE(x, nullptr);
      // The certificate is built around the key that signs it, so its own public key must verify
      // it.
      EXPECT_EQ(X509_verify(x.get(), X509_get0_pubkey(x.get())), 1) << where;
      // The expected names are OpenSSL's long names, so one table column serves both for the
      // property and for this independent check.
      EXPECT_STREQ(OBJ_nid2ln(X509_get_signature_nid(x.get())), c.name);
      // Hash 1 is accepted for both kinds of key, so this refusal can come only from the signature
      // that is already there.
      ExpectFailure(certificate.Call("Sign", {Var::Dispatch(c.key->get()), Var::I4(1)}), Code(0xC204041A),
                    "Cov_c_Certificate::Sign()", where + " twice");
    } else {
      ExpectFailure(r, c.code, "Cov_c_Certificate::Sign()", where);
      EXPECT_EQ(Ok(certificate.Get("signatureAlgorithmName"), where), "undefined") << "still unsigned: " << where;
      // Setting the version shows that a refused Sign did not close the certificate to changes.
      EXPECT_EQ(certificate.Put("Version", Var::I4(2)).hr, S_OK) << "still writable: " << where;
    }
  }
}

TEST(CertificateSign, VerifyWithOtherKeys) {
  Object certificate = SignedCertificate(RsaKey());
  Object public_only = PublicOnly(RsaKey(), false);
  struct Case {
    const Object* key;
    long valid;
  };
  // A wrong key is an answer and not an error: the call succeeds and returns 0, even when the key
  // is DSA and the signature RSA. The public half alone is enough for a 1.
  for (const Case& c : {Case{&RsaKey(), 1}, Case{&public_only, 1}, Case{&OtherRsaKey(), 0}, Case{&DsaKey(), 0}})
    EXPECT_EQ(OkLong(certificate.Call("VerifySignature", {Var::Dispatch(c.key->get())}), "verify"), c.valid);
  // A key that signed but is not the subject's: the issuer's key verifies.
  Object issued = SignedCertificate(RsaKey(), 1, &OtherRsaKey());
  // The certificate carries the public key of RsaKey but was signed with OtherRsaKey. Verification
  // follows the signer, so the subject's own key gives 0 in the next line.
  EXPECT_EQ(OkLong(issued.Call("VerifySignature", {Var::Dispatch(OtherRsaKey().get())}), "issuer"), 1);
  EXPECT_EQ(OkLong(issued.Call("VerifySignature", {Var::Dispatch(RsaKey().get())}), "subject"), 0);
  // Never signed: 0, success.
  Object unsigned_certificate = BuildCertificate(RsaKey());
  EXPECT_EQ(OkLong(unsigned_certificate.Call("VerifySignature", {Var::Dispatch(RsaKey().get())}), "unsigned"), 0);
  // A damaged signature: 0.
  std::vector<uint8_t> der = DerOf(certificate);
  // The signature is the last field of a certificate, so the third byte from the end lies inside
  // it. The structure stays intact: the import succeeds and just the verification fails.
  der[der.size() - 3] ^= 0x01;
  Object damaged = ImportDer(der);
  EXPECT_EQ(OkLong(damaged.Call("VerifySignature", {Var::Dispatch(RsaKey().get())}), "damaged"), 0);
  // A key object without a key fails with its own description.
  Object empty = NewRsa();
  CallResult r = certificate.Call("VerifySignature", {Var::Dispatch(empty.get())});
  EXPECT_EQ(r.source, "Cov_c_RSAKey::ExportObject()");
}

TEST(CertificateSign, SigningKeyWithoutPrivatePart) {
  Object certificate = BuildCertificate(RsaKey());
  Object public_only = PublicOnly(RsaKey(), false);
  // The same kind of key object verifies without trouble in the test above; signing needs the
  // private part and fails while the key is being exported.
  CallResult r = certificate.Call("Sign", {Var::Dispatch(public_only.get()), Var::I4(1)});
  EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(r.source, "Cov_c_RSAKey::ExportObject()") << "the key object's own failure";
  // The argument keeps the type VT_DISPATCH and has a null pointer, so the certificate refuses it
  // itself, before any key object could report a failure of its own.
  Var null_key;
  null_key.get()->vt = VT_DISPATCH;
  null_key.get()->pdispVal = nullptr;
  ExpectFailure(certificate.Call("Sign", {null_key, Var::I4(1)}), E_INVALIDARG, "Cov_c_Certificate::Sign()", "null");
}

TEST(CertificateExport, PemAndDerRoundTrips) {
  Object certificate = SignedCertificate(RsaKey());
  const std::string hash = Ok(certificate.Get("sha1Hash"), "sha1Hash");
  std::string pem = PemOf(certificate);
  // rfind with start position 0 can match only at the very beginning, so this tests for a prefix.
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << pem;
  EXPECT_NE(pem.find("-----END CERTIFICATE-----\n"), std::string::npos);
  std::string der_hex = Ok(certificate.Call("Export", {Var::I4(1), Var::I4(0), Var::Str(u"")}), "DER");
  EXPECT_EQ(der_hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << "upper-case hex";
  // Both forms carry the same certificate as OpenSSL reads it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // The BIO reads straight from the memory of pem without copying it, so pem must stay unchanged
  // until the BIO is freed. The parsed certificate is independent of both and has its own
  // X509_free.
  X509* from_pem = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(from_pem, nullptr);
  // OpenSSL's encoding of the PEM form must equal the bytes behind the hex text, which ties the
  // two export formats together.
  EXPECT_EQ(EncodeDer(from_pem), ovtest::Unhex(der_hex));
  X509_free(from_pem);
  EXPECT_EQ(hash, Sha1Hex(ovtest::Unhex(der_hex))) << "sha1Hash is the digest of the DER form";

  struct Import {
    long fmt;
    std::string text;
  };
  std::string lower = der_hex;
  // Export writes upper-case hex; this copy checks that Import takes lower case as well. The cast
  // to unsigned char is needed because tolower is undefined for negative values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string old_label = pem;
  // Turns "-----BEGIN CERTIFICATE-----" into "-----BEGIN X509 CERTIFICATE-----" and the end line
  // likewise. find returns the first match, and the Base64 body contains no spaces, so the markers
  // cannot match inside it.
  for (const char* marker : {"BEGIN ", "END "}) {
    size_t at = old_label.find(marker);
    old_label.insert(at + std::strlen(marker), "X509 ");
  }
  // Five spellings of one certificate. The last has text before and after the block, which a PEM
  // reader has to skip. All must lead to the same fingerprint.
  for (const Import& import : {Import{0, pem}, Import{1, der_hex}, Import{1, lower}, Import{0, old_label},
                               Import{0, "leading text\n" + pem + "trailing text\n"}}) {
    Object copy = NewCertificate();
    CallResult r =
        copy.Call("Import", {Var::I4(static_cast<int32_t>(import.fmt)), Var::Str(u""), Var::Str8(import.text)});
    ASSERT_EQ(r.hr, S_OK) << import.text.substr(0, 40) << ": " << r.description;
    EXPECT_EQ(Ok(copy.Get("sha1Hash"), "hash"), hash);
  }
}

TEST(CertificateExport, EncryptedPem) {
  Object certificate = SignedCertificate(RsaKey());
  const std::string hash = Ok(certificate.Get("sha1Hash"), "sha1Hash");
  for (int algo : {52, 56, 19}) {  // DES, triple DES, Blowfish (CBC)
    std::string where = "algo " + std::to_string(algo);
    std::string pem = Ok(certificate.Call("Export", {Var::I4(0), Var::I4(algo), Var::Str(u"secret")}), where);
    // These two header lines mark the classic PEM encryption. The second carries the cipher name
    // and the initialization vector that a reader needs to undo it.
    EXPECT_NE(pem.find("Proc-Type: 4,ENCRYPTED"), std::string::npos) << where;
    EXPECT_NE(pem.find("DEK-Info: "), std::string::npos) << where;
    Object same = NewCertificate();
    ASSERT_EQ(same.Call("Import", {Var::I4(0), Var::Str(u"secret"), Var::Str8(pem)}).hr, S_OK) << where;
    EXPECT_EQ(Ok(same.Get("sha1Hash"), where), hash);
    Object other = NewCertificate();
    // The pass phrase differs only in the case of its last letter. This PEM form has no checksum
    // for the pass phrase, so a wrong one shows up as data that does not decode, hence the general
    // load error.
    ExpectFailure(other.Call("Import", {Var::I4(0), Var::Str(u"secreT"), Var::Str8(pem)}), Code(0xC205033A),
                  "Cov_c_Certificate::ImportPrivateKey()", where + " wrong pass phrase");
    // An empty pass phrase on an encrypted block gives the same code as a wrong one. The object
    // used for the previous refusal is used again here.
    ExpectFailure(other.Call("Import", {Var::I4(0), Var::Str(u""), Var::Str8(pem)}), Code(0xC205033A),
                  "Cov_c_Certificate::ImportPrivateKey()", where + " no pass phrase");
  }
}

TEST(CertificateExport, Refusals) {
  Object certificate = SignedCertificate(RsaKey());
  struct Case {
    long fmt;
    long algo;
    std::u16string pass_phrase;
    HRESULT code;
  };
  // The reasons have separate codes: algorithm 56 without a pass phrase, the algorithms 64, 80, 88
  // and 104 in either format, an unknown algorithm in PEM, and an unknown format. Row {1, 104} has
  // an empty pass phrase and still reports the algorithm.
  const Case cases[] = {
      {0, 56, u"", Code(0xC205033E)},   {0, 64, u"x", Code(0xC205033F)}, {1, 64, u"x", Code(0xC205033F)},
      {0, 80, u"x", Code(0xC205033F)},  {1, 88, u"x", Code(0xC205033F)}, {1, 104, u"", Code(0xC205033F)},
      {0, 2000, u"x", Code(0xC2050101)}, {2, 0, u"", Code(0xC2050340)},
  };
  for (const Case& c : cases)
    ExpectFailure(certificate.Call("Export", {Var::I4(static_cast<int32_t>(c.fmt)),
                                              Var::I4(static_cast<int32_t>(c.algo)), Var::Str(c.pass_phrase)}),
                  c.code, "Cov_c_Certificate::ExportObject()",
                  "fmt " + std::to_string(c.fmt) + " algo " + std::to_string(c.algo));
  // DER ignores an unknown algorithm outside the refused rows.
  EXPECT_EQ(certificate.Call("Export", {Var::I4(1), Var::I4(2000), Var::Str(u"")}).hr, S_OK);
  // A certificate that was never signed has no signature algorithm OpenSSL
  // can encode: the store error.
  Object fresh = NewCertificate();
  ExpectFailure(fresh.Call("Export", {Var::I4(1), Var::I4(0), Var::Str(u"")}), Code(0xC205033B),
                "Cov_c_Certificate::ExportObject()", "fresh");

  Object target = NewCertificate();
  // A null string is an invalid argument, whereas the empty string further down is accepted as an
  // argument and then fails to load. The two must not be merged.
  ExpectFailure(target.Call("Import", {Var::I4(0), Var::Str(u""), Var::NullStr()}), E_INVALIDARG,
                "Cov_c_Certificate::ImportPrivateKey()", "null");
  // The text is a valid certificate, so the format number alone causes this refusal.
  ExpectFailure(target.Call("Import", {Var::I4(2), Var::Str(u""), Var::Str8(PemOf(certificate))}), Code(0xC2050340),
                "Cov_c_Certificate::ImportPrivateKey()", "fmt 2");
  ExpectFailure(target.Call("Import", {Var::I4(0), Var::Str(u""), Var::Str8("no PEM here")}), Code(0xC205033A),
                "Cov_c_Certificate::ImportPrivateKey()", "not PEM");
  ExpectFailure(target.Call("Import", {Var::I4(1), Var::Str(u""), Var::Str8("")}), Code(0xC205033A),
                "Cov_c_Certificate::ImportPrivateKey()", "empty DER");
  // A key block is not a certificate block.
  std::string key_pem =
      Ok(RsaKey().Call("ExportPrivateKey", {Var::I4(0), Var::I4(0), Var::Str(u"")}), "key PEM");
  // The block is well-formed PEM with the wrong label. On its own it is refused; followed by a
  // certificate block it is skipped, as the file test below shows.
  ExpectFailure(target.Call("Import", {Var::I4(0), Var::Str(u""), Var::Str8(key_pem)}), Code(0xC205033A),
                "Cov_c_Certificate::ImportPrivateKey()", "key block");
  // A failed import leaves the certificate as it was.
  EXPECT_EQ(Ok(target.Get("signatureAlgorithmName"), "after"), "undefined");
}

// Writes one certificate in both formats, compares the files with the in-memory exports, reads
// them back and finally lets the openssl command read the DER file.
TEST(CertificateFiles, ExportToFileAndBack) {
  Object certificate = SignedCertificate(DsaKey(), 1);
  const std::string hash = Ok(certificate.Get("sha1Hash"), "sha1Hash");
  const std::string dir = TestDir();
  const std::string der_path = dir + "/cert.cer";
  const std::string pem_path = dir + "/cert.pem";
  for (const auto& [fmt, path] : {std::pair<int, std::string>{1, der_path}, {0, pem_path}}) {
    // The last argument, 0, forbids overwriting, which is enough here because both names are new
    // in the directory.
    CallResult r =
        certificate.Call("ExportToFile", {Var::I4(fmt), Var::I4(0), Var::Str(u""), Var::Str8(path), Var::I4(0)});
    ASSERT_EQ(r.hr, S_OK) << r.description;
  }
  std::vector<uint8_t> der = DerOf(certificate);
  // The file holds the binary encoding itself, while Export with format 1 returns the same bytes
  // as hex text.
  EXPECT_EQ(ReadText(der_path), std::string(der.begin(), der.end())) << "raw DER bytes";
  EXPECT_EQ(ReadText(pem_path), PemOf(certificate)) << "the PEM text, no terminator";
  EXPECT_EQ(EntryCount(dir), 2u) << "no temporary file left";
  for (const auto& [fmt, path] : {std::pair<int, std::string>{1, der_path}, {0, pem_path}}) {
    Object copy = NewCertificate();
    CallResult r = copy.Call("ImportFromFile", {Var::I4(fmt), Var::Str(u""), Var::Str8(path)});
    ASSERT_EQ(r.hr, S_OK) << path << ": " << r.description;
    EXPECT_EQ(Ok(copy.Get("sha1Hash"), path), hash);
  }
  // OpenSSL reads the DER file as a certificate.
  int status = 0;
  std::string out = OpenSsl("x509 -inform DER -noout -subject -in " + ovtest::ShellQuote(der_path), &status);
  EXPECT_EQ(status, 0) << out;
  // The spaces around the equals sign are the openssl command's own style; the object's text dump,
  // tested below, prints "CN=Alice".
  EXPECT_NE(out.find("CN = Alice"), std::string::npos) << out;
}

// One path goes through the whole sequence: refused while it exists, replaced when overwrite is 1,
// then left alone by an export that fails inside. Each step relies on the content the step before
// it left behind.
TEST(CertificateFiles, CreationRules) {
  Object certificate = SignedCertificate(RsaKey());
  Object other = SignedCertificate(OtherRsaKey());
  const std::string dir = TestDir();
  const std::string path = dir + "/existing.pem";
  WriteText(path, "old content");
  ExpectFailure(certificate.Call("ExportToFile", {Var::I4(0), Var::I4(0), Var::Str(u""), Var::Str8(path), Var::I4(0)}),
                Code(0xC2050206), "Cov_c_Certificate::ExportToFile()", "existing");
  EXPECT_EQ(ReadText(path), "old content") << "left alone";
  ASSERT_EQ(certificate.Call("ExportToFile", {Var::I4(0), Var::I4(0), Var::Str(u""), Var::Str8(path), Var::I4(1)}).hr,
            S_OK);
  EXPECT_EQ(ReadText(path), PemOf(certificate)) << "replaced";
  // An export that fails touches no file.
  ExpectFailure(other.Call("ExportToFile", {Var::I4(0), Var::I4(64), Var::Str(u""), Var::Str8(path), Var::I4(1)}),
                Code(0xC205033F), "Cov_c_Certificate::ExportObject()", "inner failure");
  // other would have written a different certificate, so the old text shows that the inner failure
  // came before the file was touched, although overwriting was allowed.
  EXPECT_EQ(ReadText(path), PemOf(certificate));
  // Names that cannot be written.
  for (const std::string& bad : {dir, dir + "/missing-dir/x.pem", std::string()}) {
    // A directory, a name in a directory that does not exist, and an empty name. Each is tried
    // with overwrite on and off, and the code must not depend on that choice.
    ExpectFailure(certificate.Call("ExportToFile", {Var::I4(1), Var::I4(0), Var::Str(u""), Var::Str8(bad), Var::I4(1)}),
                  Code(0xC2050206), "Cov_c_Certificate::ExportToFile()", "bad name " + bad);
    ExpectFailure(certificate.Call("ExportToFile", {Var::I4(1), Var::I4(0), Var::Str(u""), Var::Str8(bad), Var::I4(0)}),
                  Code(0xC2050206), "Cov_c_Certificate::ExportToFile()", "bad name " + bad);
  }
  // path exists by now and overwrite is 0, so this call fails; the description has to include the
  // system's reason besides the general text.
  CallResult described =
      certificate.Call("ExportToFile", {Var::I4(1), Var::I4(0), Var::Str(u""), Var::Str8(path), Var::I4(0)});
  EXPECT_NE(described.description.find("System error: "), std::string::npos) << described.description;
  // The superuser may write in spite of the permission bits, so this part makes sense only for
  // other users.
  if (geteuid() != 0) {
    // A file its owner may not write stays as it is, even with overwrite.
    const std::string locked = dir + "/locked.pem";
    WriteText(locked, "locked");
    // Mode 0400 leaves the file readable for the comparison below but not writable. The directory
    // stays writable, so a rename onto the file would succeed; the export has to respect the
    // file's own permissions.
    chmod(locked.c_str(), 0400);
    ExpectFailure(
        certificate.Call("ExportToFile", {Var::I4(0), Var::I4(0), Var::Str(u""), Var::Str8(locked), Var::I4(1)}),
        Code(0xC2050206), "Cov_c_Certificate::ExportToFile()", "read-only");
    EXPECT_EQ(ReadText(locked), "locked");
  }
  // existing.pem is always there, and locked.pem is added only when the permission part ran, hence
  // 2 or 1.
  EXPECT_EQ(EntryCount(dir), geteuid() != 0 ? 2u : 1u) << "no placeholder or temporary file left";
}

TEST(CertificateFiles, ImportFromFileCases) {
  Object certificate = SignedCertificate(RsaKey());
  const std::string dir = TestDir();
  Object target = NewCertificate();
  // A missing file and a directory give the same code, and its source is ImportFromFile. Once the
  // file has been read, failures name ImportPrivateKey instead, as the cases below show.
  ExpectFailure(target.Call("ImportFromFile", {Var::I4(0), Var::Str(u""), Var::Str8(dir + "/missing.pem")}),
                Code(0xC2050205), "Cov_c_Certificate::ImportFromFile()", "missing");
  ExpectFailure(target.Call("ImportFromFile", {Var::I4(0), Var::Str(u""), Var::Str8(dir)}), Code(0xC2050205),
                "Cov_c_Certificate::ImportFromFile()", "directory");
  // A private key block followed by the certificate block.
  std::string key_pem =
      Ok(RsaKey().Call("ExportPrivateKey", {Var::I4(0), Var::I4(0), Var::Str(u"")}), "key PEM");
  const std::string both = dir + "/both.pem";
  // The key block comes first on purpose: a reader that looked just at the first block would
  // refuse this file.
  WriteText(both, key_pem + PemOf(certificate));
  ASSERT_EQ(target.Call("ImportFromFile", {Var::I4(0), Var::Str(u""), Var::Str8(both)}).hr, S_OK);
  EXPECT_EQ(Ok(target.Get("sha1Hash"), "both"), Ok(certificate.Get("sha1Hash"), "original"));
  // Text after a zero byte is not read.
  const std::string cut = dir + "/cut.pem";
  // The explicit length of 1 is needed, since a string built from "\0" alone would be empty. With
  // the zero byte in front, the text ends before the certificate begins and nothing is left to
  // load.
  WriteText(cut, std::string("\0", 1) + PemOf(certificate));
  ExpectFailure(target.Call("ImportFromFile", {Var::I4(0), Var::Str(u""), Var::Str8(cut)}), Code(0xC205033A),
                "Cov_c_Certificate::ImportPrivateKey()", "zero byte first");
  // Other formats reach Import, which refuses them.
  ExpectFailure(target.Call("ImportFromFile", {Var::I4(5), Var::Str(u""), Var::Str8(both)}), Code(0xC2050340),
                "Cov_c_Certificate::ImportPrivateKey()", "fmt 5");
}

TEST(CertificateText, PrintedDumpAndNames) {
  Object certificate = SignedCertificate(RsaKey());
  ASSERT_EQ(certificate.Call("ExtGetCount", {}).hr, S_OK);
  std::string text = Ok(certificate.Call("GenerateCertificateText", {}), "text");
  // The expected pieces follow OpenSSL's layout. 4660 is 0x1234, version 3 is stored as 2, and a
  // one-digit day is padded with a second space.
  for (const char* expected : {"Version: 3 (0x2)", "Serial Number: 4660 (0x1234)", "sha1WithRSAEncryption",
                               "Issuer: CN=Alice, O=Example, C=AU", "Not Before: Jul  1 13:05:09 2001 GMT",
                               "Not After : Jul  1 13:05:09 2031 GMT", "Public-Key: (1024 bit)"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The same dump the openssl command prints with the classic name format.
  const std::string path = TestDir() + "/c.pem";
  WriteText(path, PemOf(certificate));
  int status = 0;
  // The compat name format gives the one-line "CN=Alice, O=Example, C=AU" style. The comparison
  // below covers the complete output, so any difference in layout or line ends counts.
  std::string out =
      ovtest::RunCommand("openssl x509 -noout -text -nameopt compat -in " + ovtest::ShellQuote(path), &status);
  EXPECT_EQ(status, 0);
  // Compared on an imported copy: a key set from a key object prints under
  // OpenSSL's older label ("RSA Public-Key") until the certificate is decoded.
  Object imported = ImportDer(DerOf(certificate));
  EXPECT_EQ(Ok(imported.Call("GenerateCertificateText", {}), "imported text"), out);
  // A new certificate prints what it can.
  Object fresh = NewCertificate();
  CallResult r = fresh.Call("GenerateCertificateText", {});
  EXPECT_EQ(r.hr, S_OK) << r.description;
  // An unsigned, empty certificate still prints: missing fields do not make the dump fail, unlike
  // the fingerprint below, which needs an encoding.
  EXPECT_NE(r.value.str().find("Certificate:"), std::string::npos) << r.value.str();
  // And its fingerprint cannot be taken: nothing to encode yet.
  ExpectFailure(fresh.Get("sha1Hash"), E_FAIL, "Cov_c_Certificate::get_sha1Hash()", "fresh");
}

TEST(CertificateText, FingerprintMatchesTheOpenSslCommand) {
  Object certificate = SignedCertificate(DsaKey(), 1);
  const std::string path = TestDir() + "/c.pem";
  WriteText(path, PemOf(certificate));
  int status = 0;
  // The command prints a label, an equals sign and the digest as pairs of digits separated by
  // colons.
  std::string out = OpenSsl("x509 -noout -fingerprint -sha1 -in " + ovtest::ShellQuote(path), &status);
  ASSERT_EQ(status, 0) << out;
  std::string expected;
  // Starts after the equals sign and keeps just the hex digits, so "=AB:CD" becomes "ABCD" and the
  // line end is dropped. The case is not changed, so sha1Hash has to be upper case like the
  // command's output.
  for (char c : out.substr(out.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) expected.push_back(c);
  EXPECT_EQ(Ok(certificate.Get("sha1Hash"), "sha1Hash"), expected);
}

}  // namespace
}  // namespace certtest
