// Bad and unusual input: garbage, truncated, damaged and oversized PEM, DER
// and PKCS#12 input is refused without harm, and certificates that other
// tools write with unusual names, times and extensions are read.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cert_test_util.h"

namespace certtest {
namespace {

// The one code that the refused Import calls below must report, whether the input was noise, cut
// short or merely oversized.
constexpr HRESULT kLoadFailed = Code(0xC205033A);

// Calls every reading member; none may crash, whatever the certificate.
void ReadEverything(const Object& certificate) {
  // The results are dropped on purpose. On a damaged certificate a property may fail, and that is
  // as acceptable as a value; what counts is that the call returns.
  for (const char* property : {"Version", "notBefore", "notAfter", "serialNumber", "subjectFDN", "issuerFDN",
                               "publicKey", "sha1Hash", "signatureAlgorithmName"})
    certificate.Get(property);
  certificate.Call("GenerateCertificateText", {});
  certificate.Call("Export", {Var::I4(0), Var::I4(0), Var::Str(u"")});
  certificate.Call("Export", {Var::I4(1), Var::I4(0), Var::Str(u"")});
  CallResult count = certificate.Call("ExtGetCount", {});
  // When the count itself fails, n becomes 0 and the loop is skipped, so no extension index is
  // used without a valid count.
  long n = count.hr == S_OK ? count.value.get()->lVal : 0;
  for (long i = 0; i < n; ++i) ExtAt(certificate, i);
  certificate.Call("VerifySignature", {Var::Dispatch(RsaKey().get())});
}

// Collects the bad inputs first, then runs them all against one target whose hash must stay the
// same. Afterwards single-bit damage is tried on fresh objects, where success is allowed as well.
TEST(CertificateRobustness, GarbageAndTruncatedInput) {
  Object source = SignedCertificate(RsaKey());
  const std::vector<uint8_t> der = DerOf(source);
  const std::string pem = PemOf(source);
  const std::string hash = Ok(source.Get("sha1Hash"), "hash");
  Object target = SignedCertificate(OtherRsaKey());
  const std::string before = Ok(target.Get("sha1Hash"), "before");

  // Pairs of format and text: 0 is PEM, 1 is DER written as hex digits.
  std::vector<std::pair<long, std::string>> inputs;
  // The fixed seed makes the noise the same on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  for (int i = 0; i < 20; ++i) {
    // Between 1 and 600 bytes, never empty. The same noise is used twice, as hex for the DER form
    // and raw between PEM markers.
    std::vector<uint8_t> noise(1 + random() % 600);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    inputs.push_back({1, ovtest::Hex(noise)});
    inputs.push_back({0, "-----BEGIN CERTIFICATE-----\n" + std::string(noise.begin(), noise.end()) +
                             "\n-----END CERTIFICATE-----\n"});
  }
  // Starts at length 0, so empty input is covered, and stays below der.size(), so the complete
  // certificate is never among the inputs.
  for (size_t length = 0; length < der.size(); length += 5)
    inputs.push_back({1, ovtest::Hex(std::vector<uint8_t>(der.begin(), der.begin() + length))});
  for (size_t length = 0; length < pem.size(); length += 37) inputs.push_back({0, pem.substr(0, length)});
  // Length fields that claim far more than there is.
  inputs.push_back({1, "3084FFFFFFFF3082"});
  inputs.push_back({1, "30FF"});
  // A length byte of 80 means indefinite length: four nested sequences are opened and none is
  // closed.
  inputs.push_back({1, "3080308030803080"});
  inputs.push_back({1, "odd-length hex text!"});
  // An oversized PEM block: several megabytes of Base64 that is no certificate.
  std::string big = "-----BEGIN CERTIFICATE-----\n";
  // 60000 lines of 65 characters make about 3.9 MB. The letter A stands for six zero bits, so each
  // line decodes to 48 zero bytes and the whole is valid Base64 without being a certificate.
  for (int i = 0; i < 60000; ++i) big += std::string(64, 'A') + "\n";
  big += "-----END CERTIFICATE-----\n";
  inputs.push_back({0, big});
  // A well-formed header with a body that is not Base64.
  inputs.push_back({0, "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"});
  // The header announces encryption, but gives one byte of initialization vector where DES needs
  // eight.
  inputs.push_back({0, "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,00\n\nAAAA\n"
                       "-----END CERTIFICATE-----\n"});

  for (const auto& [fmt, text] : inputs) {
    CallResult r = target.Call("Import", {Var::I4(static_cast<int32_t>(fmt)), Var::Str(u"x"), Var::Str8(text)});
    // The expected source names ImportPrivateKey although the call is Import; a change to that
    // text breaks this check. The label is cut to 32 characters because one input is several
    // megabytes long.
    ExpectFailure(r, kLoadFailed, "Cov_c_Certificate::ImportPrivateKey()", text.substr(0, 32));
    EXPECT_EQ(Ok(target.Get("sha1Hash"), "after"), before) << "unchanged";
  }
  // Damaged bytes: either refused or read, never harmful.
  for (size_t at = 0; at < der.size(); at += 3) {
    std::vector<uint8_t> damaged = der;
    // The flipped bit moves with the position: byte 9 gets mask 0x02, since 9 % 8 is 1. The step
    // of 3 shares no factor with 8, so all eight bit positions take turns.
    damaged[at] ^= static_cast<uint8_t>(1u << (at % 8));
    // A new object for each attempt, because a damaged certificate that still parses would replace
    // what the object holds.
    Object copy = NewCertificate();
    CallResult r = copy.Call("Import", {Var::I4(1), Var::Str(u""), Var::Str8(ovtest::Hex(damaged))});
    // A flip inside a name or the signature can leave valid DER, so acceptance is no error here;
    // the result then has to survive all the reading calls.
    if (r.hr == S_OK) {
      ReadEverything(copy);
    } else {
      EXPECT_EQ(static_cast<uint32_t>(r.status()), static_cast<uint32_t>(kLoadFailed)) << at;
    }
  }
  // The original still imports.
  Object copy = ImportDer(der);
  EXPECT_EQ(Ok(copy.Get("sha1Hash"), "copy"), hash);
}

// The file is 65 MiB of zero bytes that take up almost no disk space. Its content would not parse
// anyway, so the separate code 0xC2050209 is what shows that the size was the reason for the
// refusal.
TEST(CertificateRobustness, OversizedFilesAreRefusedBeforeReading) {
  const std::string dir = TestDir();
  const std::string path = dir + "/huge.bin";
  WriteText(path, "");
  std::filesystem::resize_file(path, 65 * 1024 * 1024);  // sparse
  Object certificate = NewCertificate();
  ExpectFailure(certificate.Call("ImportFromFile", {Var::I4(1), Var::Str(u""), Var::Str8(path)}), Code(0xC2050209),
                "Cov_c_Certificate::ImportFromFile()", "certificate");
  ExpectFailure(certificate.Call("ImportFromPKCS12File", {Var::Str8(path), Var::Str(u"")}), Code(0xC2050209),
                "Cov_c_Certificate::ImportFromPKCS12File()", "PKCS#12");
  // A name the file system cannot take.
  ExpectFailure(
      certificate.Call("ImportFromFile", {Var::I4(1), Var::Str(u""), Var::Str(std::u16string(u"a\0b", 3))}),
      Code(0xC2050205), "Cov_c_Certificate::ImportFromFile()", "zero in name");
}

TEST(CertificateRobustness, UnusualCertificatesFromCryptography) {
  const std::string dir = TestDir();
  for (const char* kind : {"unusual_names", "far_dates", "odd_extensions", "empty_names"})
    Reference({"make", kind, dir});

  Object names = NewCertificate();
  ASSERT_EQ(names.Call("ImportFromFile", {Var::I4(1), Var::Str(u""), Var::Str8(dir + "/unusual_names.der")}).hr, S_OK);
  // The property is a flat list of alternating names and values in certificate order, here six
  // pairs. UNDEF is the name given to an attribute type that OpenSSL does not know.
  EXPECT_EQ(Strings(names.Get("subjectFDN").value),
            (std::vector<std::u16string>{u"CN", u"Zo\u00eb \u4e2d\u6587", u"O", u"Unicode \u00c5ngstr\u00f6m", u"OU",
                                         u"Caf\u00e9", u"L", u"plain", u"UNDEF", u"private attribute", u"emailAddress",
                                         u"a@example.com"}));
  EXPECT_EQ(DateText(names.Get("notBefore").value.get()->date), "2001-07-01 13:05:09");
  ReadEverything(names);

  Object far = NewCertificate();
  ASSERT_EQ(far.Call("ImportFromFile", {Var::I4(1), Var::Str(u""), Var::Str8(dir + "/far_dates.der")}).hr, S_OK);
  // The two dates need different encodings: UTCTime covers 1950 to 2049, so 1950 is its first year
  // and 2060 has to be stored as GeneralizedTime.
  EXPECT_EQ(DateText(far.Get("notBefore").value.get()->date), "1950-01-01 00:00:01");
  EXPECT_EQ(DateText(far.Get("notAfter").value.get()->date), "2060-06-15 12:30:45");
  // This is 2^159 - 1, the largest positive number that fits in 20 bytes. It is far beyond any
  // built-in integer, so the serial number is compared as decimal text.
  EXPECT_EQ(Ok(far.Get("serialNumber"), "serial"), "730750818665451459101842416358141509827966271487");
  ReadEverything(far);

  Object odd = NewCertificate();
  ASSERT_EQ(odd.Call("ImportFromFile", {Var::I4(1), Var::Str(u""), Var::Str8(dir + "/odd_extensions.der")}).hr, S_OK);
  // Stops the test on a wrong count, since the loop below pairs extensions with table rows by
  // index.
  ASSERT_EQ(OkLong(odd.Call("ExtGetCount", {}), "count"), 7);
  struct Expected {
    const char* name;
    // Null means that the text is not compared; the name and the critical flag still are.
    const char* value;
    long critical;
  };
  const Expected expected[] = {
      {"1.3.6.1.4.1.99999.1", "", 1},  // raw bytes up to the first zero byte
      {"1.3.6.1.4.1.99999.2", "", 0},
      {"subjectAltName", "DNS:example.com, email:a@example.com, URI:http://example.com/", 0},
      {"extendedKeyUsage", "1.2.3.4", 0},
      {"subjectKeyIdentifier", nullptr, 0},
      {"certificatePolicies", nullptr, 0},
      {"basicConstraints", "CA:TRUE, pathlen:3", 1},
  };
  for (long i = 0; i < 7; ++i) {
    Extension ext = ExtAt(odd, i);
    ASSERT_EQ(ext.result.hr, S_OK) << i << ": " << ext.result.description;
    EXPECT_EQ(ext.name, expected[i].name) << i;
    if (expected[i].value != nullptr) {
      EXPECT_EQ(ext.value, expected[i].value) << i;
    }
    EXPECT_EQ(ext.critical, expected[i].critical) << i;
  }
  ReadEverything(odd);

  Object empty = NewCertificate();
  ASSERT_EQ(empty.Call("ImportFromFile", {Var::I4(1), Var::Str(u""), Var::Str8(dir + "/empty_names.der")}).hr, S_OK);
  // A subject without attributes reads as an empty list and not as a failure.
  EXPECT_TRUE(Strings(empty.Get("subjectFDN").value).empty());
  ReadEverything(empty);

  // Each verifies against its own key and exports to the bytes it came from.
  for (const char* kind : {"unusual_names", "far_dates", "odd_extensions", "empty_names"}) {
    Object certificate = NewCertificate();
    const std::string file = dir + "/" + kind + ".der";
    ASSERT_EQ(certificate.Call("ImportFromFile", {Var::I4(1), Var::Str(u""), Var::Str8(file)}).hr, S_OK);
    std::vector<uint8_t> exported = DerOf(certificate);
    // Byte equality, not just an equal meaning: an imported certificate must be written out
    // exactly as it came in.
    EXPECT_EQ(std::string(exported.begin(), exported.end()), ReadText(file)) << kind;
    CallResult key = certificate.Get("publicKey");
    ASSERT_EQ(key.value.vt(), VT_DISPATCH) << kind;
    // The result keeps its own reference to the key, so own_key needs another one before it takes
    // the pointer.
    key.value.get()->pdispVal->AddRef();
    Object own_key(key.value.get()->pdispVal);
    EXPECT_EQ(OkLong(certificate.Call("VerifySignature", {Var::Dispatch(own_key.get())}), kind), 1) << kind;
    EXPECT_EQ(Ok(certificate.Get("signatureAlgorithmName"), kind), "sha256WithRSAEncryption");
  }
}

}  // namespace
}  // namespace certtest
