// Certificate extensions: the list operations, the two stages of ExtAdd
// (configuration text, then the raw value) and the value conversion table,
// checked against OpenSSL's own reading of the encoded certificate.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "cert_test_util.h"

namespace certtest {
namespace {

constexpr HRESULT kBadIndex = Code(0xC204041B);

// The extensions of the certificate as OpenSSL reads its encoding: the
// dotted identifier, the critical flag and the extnValue bytes.
struct Encoded {
  std::string oid;
  bool critical;
  std::vector<uint8_t> value;
};

// The argument must already carry a signature algorithm, as the result of Unsigned() does, because
// it is exported first. Only the copy is signed, so the caller's object can still be changed
// afterwards.
std::vector<Encoded> EncodedExtensions(const Object& unsigned_certificate) {
  // Signing a copy makes the certificate encodable.
  Object copy = ImportDer(UnsignedDer(DerOf(unsigned_certificate)));
  std::vector<Encoded> out;
  EXPECT_EQ(copy.Call("Sign", {Var::Dispatch(RsaKey().get()), Var::I4(1)}).hr, S_OK);
  X509Ptr x = ParseDer(DerOf(copy));
  // The failure is already recorded or shows in the caller's size check, so an empty list is
  // enough.
  if (x == nullptr) return out;
  for (int i = 0; i < X509_get_ext_count(x.get()); ++i) {
    X509_EXTENSION* ext = X509_get_ext(x.get(), i);
    char oid[128];
    // The final 1 asks for the dotted number even where OpenSSL knows a name, so the text compares
    // directly with the table entries.
    OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(ext), 1);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    const unsigned char* bytes = ASN1_STRING_get0_data(data);
    // The bytes belong to x, which is freed on return, so they are copied out.
    out.push_back({oid, X509_EXTENSION_get_critical(ext) != 0,
                   std::vector<uint8_t>(bytes, bytes + ASN1_STRING_length(data))});
  }
  return out;
}

// A signed certificate so that the extensions can be encoded and compared;
// extensions are added before signing.
Object Unsigned() {
  // Signing first fills in the signature algorithm, which remains when the signature is emptied.
  // Importing the result gives a certificate that accepts extensions and can still be exported.
  Object signed_certificate = SignedCertificate(RsaKey());
  return ImportDer(UnsignedDer(DerOf(signed_certificate)));
}

// The value is passed on with its own variant type, since that type decides how ExtAdd converts
// it.
CallResult Add(const Object& certificate, const std::u16string& name, const Var& value, long critical) {
  return certificate.Call("ExtAdd", {Var::Str(name), value, Var::I4(static_cast<int32_t>(critical))});
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(CertificateExtensions, NewCertificateHasNone) {
  Object certificate = NewCertificate();
  EXPECT_EQ(OkLong(certificate.Call("ExtGetCount", {}), "count"), 0);
  // With an empty list even index 0 is out of range, as are the negative index and the one beyond.
  for (long index : {0L, -1L, 1L}) {
    ExpectFailure(ExtAt(certificate, index).result, kBadIndex, "Cov_c_Certificate::ExtGetAt()", "get");
    ExpectFailure(certificate.Call("ExtRemoveAt", {Var::I4(static_cast<int32_t>(index))}), kBadIndex,
                  "Cov_c_Certificate::ExtRemoveAt()", "remove");
  }
}

// The configuration text has to end up as a properly encoded extension, checked both through the
// object and in the DER.
TEST(CertificateExtensions, RegisteredExtensionsFromConfigurationText) {
  struct Case {
    // Either the short or the long OpenSSL name is accepted, but reads_name expects the short one
    // in both cases.
    std::u16string name;
    std::u16string text;
    long critical;
    const char* reads_name;
    const char* reads_value;
    const char* oid;
    std::vector<uint8_t> der;  // empty: not compared
  };
  // In the key usage rows, 03 02 05 A0 is a bit string with 5 unused bits. A0 is 1010 0000, so
  // bits 0 and 2 are set: digital signature and key encipherment. In the first row 30 03 wraps 01
  // 01 FF, a BOOLEAN that is true.
  const Case cases[] = {
      {u"basicConstraints", u"CA:TRUE", 1, "basicConstraints", "CA:TRUE", "2.5.29.19", {0x30, 0x03, 0x01, 0x01, 0xFF}},
      {u"X509v3 Basic Constraints", u"CA:TRUE,pathlen:3", 0, "basicConstraints", "CA:TRUE, pathlen:3", "2.5.29.19",
       {0x30, 0x06, 0x01, 0x01, 0xFF, 0x02, 0x01, 0x03}},
      {u"keyUsage", u"digitalSignature,keyEncipherment", 0, "keyUsage", "Digital Signature, Key Encipherment",
       "2.5.29.15", {0x03, 0x02, 0x05, 0xA0}},
      {u"X509v3 Key Usage", u"digitalSignature,keyEncipherment", 5, "keyUsage",
       "Digital Signature, Key Encipherment", "2.5.29.15", {0x03, 0x02, 0x05, 0xA0}},
      {u"extendedKeyUsage", u"serverAuth,clientAuth", 0, "extendedKeyUsage",
       "TLS Web Server Authentication, TLS Web Client Authentication", "2.5.29.37", {}},
      {u"subjectAltName", u"DNS:example.com,email:a@example.com", 0, "subjectAltName",
       "DNS:example.com, email:a@example.com", "2.5.29.17", {}},
      {u"nsComment", u"hello", 0, "nsComment", "hello", "2.16.840.1.113730.1.13",
       {0x16, 0x05, 'h', 'e', 'l', 'l', 'o'}},
      {u"subjectKeyIdentifier", u"0102A0", 0, "subjectKeyIdentifier", "01:02:A0", "2.5.29.14",
       {0x04, 0x03, 1, 2, 0xA0}},
  };
  for (const Case& c : cases) {
    std::string where = ovtest::Utf8(c.name) + "=" + ovtest::Utf8(c.text);
    // A fresh certificate for each row keeps its extension at index 0 and the count at 1.
    Object certificate = Unsigned();
    CallResult r = Add(certificate, c.name, Var::Str(c.text), c.critical);
    ASSERT_EQ(r.hr, S_OK) << where << ": " << r.description;
    ASSERT_EQ(OkLong(certificate.Call("ExtGetCount", {}), where), 1);
    Extension ext = ExtAt(certificate, 0);
    ASSERT_EQ(ext.result.hr, S_OK) << where << ": " << ext.result.description;
    EXPECT_EQ(ext.name, c.reads_name) << where;
    EXPECT_EQ(ext.value, c.reads_value) << where;
    // Any nonzero argument means critical: the row that passes 5 must read back as 1.
    EXPECT_EQ(ext.critical, c.critical != 0 ? 1 : 0) << where;
    std::vector<Encoded> encoded = EncodedExtensions(certificate);
    ASSERT_EQ(encoded.size(), 1u) << where;
    EXPECT_EQ(encoded[0].oid, c.oid) << where;
    EXPECT_EQ(encoded[0].critical, c.critical != 0) << where;
    // An empty vector here means that the row gives no bytes, not that the extension should be
    // empty.
    if (!c.der.empty()) {
      EXPECT_EQ(ovtest::Hex(encoded[0].value), ovtest::Hex(c.der)) << where;
    }
  }
}

// Covers the second stage, where the value's bytes are stored without an extension encoding around
// them. Each row gives the stored bytes and the text they read back as.
TEST(CertificateExtensions, RawValues) {
  const double date = MakeDate(2001, 7, 1, 13, 5, 9);
  Var by_ref_target = Var::I4(300);
  Var by_ref;
  by_ref.get()->vt = VT_BYREF | VT_I4;
  // Points into by_ref_target, which therefore has to stay alive for as long as the table is used.
  by_ref.get()->plVal = &by_ref_target.get()->lVal;
  struct Case {
    std::u16string name;
    Var value;
    const char* oid;
    std::vector<uint8_t> raw;
    const char* reads_name;
    const char* reads_value;
  };
  // Integers are stored as their magnitude, highest byte first, without leading zeros: 300 is
  // 0x012C and gives 01 2C, -300 gives the same, and 0 gives no bytes. Since 2C is a comma, 300
  // reads as "\x01,". INT32_MIN has the magnitude 80 00 00 00, whose first byte is not valid UTF-8
  // and reads as the replacement character. Dates take a two-digit year for 2001 and a four-digit
  // one from 2050 on.
  const Case cases[] = {
      {u"1.2.3.4", Var::I4(300), "1.2.3.4", {0x01, 0x2C}, "1.2.3.4", "\x01,"},
      {u"1.2.3.4", Var::I4(0), "1.2.3.4", {}, "1.2.3.4", ""},
      {u"1.2.3.4", Var::I4(-300), "1.2.3.4", {0x01, 0x2C}, "1.2.3.4", "\x01,"},
      {u"1.2.3.4", Var::I2(-1), "1.2.3.4", {0x01}, "1.2.3.4", "\x01"},
      {u"1.2.3.4", Var::I4(INT32_MIN), "1.2.3.4", {0x80, 0x00, 0x00, 0x00}, "1.2.3.4", "\xEF\xBF\xBD"},
      {u"1.2.3.4", Var::Bool(true), "1.2.3.4", {0x01}, "1.2.3.4", "\x01"},
      {u"1.2.3.4", by_ref, "1.2.3.4", {0x01, 0x2C}, "1.2.3.4", "\x01,"},
      {u"1.2.3.4", Var::Date(date), "1.2.3.4", Bytes("010701130509Z"), "1.2.3.4", "010701130509Z"},
      {u"1.2.3.4", Var::Date(MakeDate(2050, 1, 1)), "1.2.3.4", Bytes("20500101000000Z"), "1.2.3.4", "20500101000000Z"},
      {u"1.2.3.4", Var::Str(u"abc"), "1.2.3.4", Bytes("abc"), "1.2.3.4", "abc"},
      {u"1.2.3.4", Var::R8(1.5), "1.2.3.4", Bytes("1.5"), "1.2.3.4", "1.5"},
      {u"1.2.3.4", Var::Empty(), "1.2.3.4", {}, "1.2.3.4", ""},
      // Text the registered parser refuses is stored as it is.
      {u"basicConstraints", Var::Str(u"nonsense"), "2.5.29.19", Bytes("nonsense"), "basicConstraints", "nonsense"},
      {u"basicConstraints", Var::Str(u"critical,CA:TRUE"), "2.5.29.19", Bytes("critical,CA:TRUE"), "basicConstraints",
       "critical,CA:TRUE"},
      {u"basicConstraints", Var::Str(u""), "2.5.29.19", {}, "basicConstraints", ""},
      // Stage 1 is reached by name only: the identifier stores the text.
      {u"2.5.29.19", Var::Str(u"CA:TRUE"), "2.5.29.19", Bytes("CA:TRUE"), "basicConstraints", "CA:TRUE"},
      // Values that need the certificate itself fail in stage 1.
      {u"subjectKeyIdentifier", Var::Str(u"hash"), "2.5.29.14", Bytes("hash"), "subjectKeyIdentifier", "hash"},
      {u"authorityKeyIdentifier", Var::Str(u"keyid"), "2.5.29.35", Bytes("keyid"), "authorityKeyIdentifier", "keyid"},
      // A registered name that is no extension: raw under its identifier.
      {u"CN", Var::Str(u"x"), "2.5.4.3", Bytes("x"), "CN", "x"},
      // Integers are raw in stage 2 also under a registered name.
      {u"basicConstraints", Var::I4(258), "2.5.29.19", {0x01, 0x02}, "basicConstraints", "\x01\x02"},
  };
  for (const Case& c : cases) {
    // Many rows share a name, so the variant type and the expected text are added to tell them
    // apart in a failure message.
    std::string where = ovtest::Utf8(c.name) + " vt " + std::to_string(c.value.vt()) + " " + c.reads_value;
    Object certificate = Unsigned();
    CallResult r = Add(certificate, c.name, c.value, 0);
    ASSERT_EQ(r.hr, S_OK) << where << ": " << r.description;
    Extension ext = ExtAt(certificate, 0);
    ASSERT_EQ(ext.result.hr, S_OK) << where;
    EXPECT_EQ(ext.name, c.reads_name) << where;
    EXPECT_EQ(ext.value, c.reads_value) << where;
    EXPECT_EQ(ext.critical, 0) << where;
    std::vector<Encoded> encoded = EncodedExtensions(certificate);
    ASSERT_EQ(encoded.size(), 1u) << where;
    EXPECT_EQ(encoded[0].oid, c.oid) << where;
    // Comparing the encoded bytes catches what the text cannot show, such as the zero bytes of
    // INT32_MIN.
    EXPECT_EQ(ovtest::Hex(encoded[0].value), ovtest::Hex(c.raw)) << where;
  }
}

TEST(CertificateExtensions, RegisteredExtensionThatPrintsNothing) {
  // An empty certificatePolicies SEQUENCE decodes and prints as no text:
  // an empty value, not a failure.
  Object certificate = Unsigned();
  // The characters '0' and null are the bytes 30 00, an empty SEQUENCE. The explicit length 2
  // keeps the null, and the dotted identifier makes ExtAdd store the text unparsed.
  ASSERT_EQ(Add(certificate, u"2.5.29.32", Var::Str(std::u16string(u"0\0", 2)), 0).hr, S_OK);
  Extension ext = ExtAt(certificate, 0);
  ASSERT_EQ(ext.result.hr, S_OK) << ext.result.description;
  EXPECT_EQ(ext.name, "certificatePolicies");
  EXPECT_EQ(ext.value, "");
  std::vector<Encoded> encoded = EncodedExtensions(certificate);
  ASSERT_EQ(encoded.size(), 1u);
  // Shows that both bytes were stored, so the empty text above comes from printing and not from a
  // lost value.
  EXPECT_EQ(ovtest::Hex(encoded[0].value), "3000");
}

TEST(CertificateExtensions, StageOneFailuresStayQueued) {
  Object certificate = Unsigned();
  // The parser refuses this text, but the raw fallback stores it and the call succeeds. The
  // parser's errors are left in OpenSSL's queue.
  ASSERT_EQ(Add(certificate, u"basicConstraints", Var::Str(u"nonsense"), 0).hr, S_OK);
  // The next reported failure on this thread carries them.
  CallResult next = ExtAt(certificate, 7).result;
  // Index 7 is past the single extension, which provokes a failure that has nothing to do with the
  // parser.
  ExpectFailure(next, kBadIndex, "Cov_c_Certificate::ExtGetAt()", "next failure");
  EXPECT_NE(next.description.find("OpenSSL: "), std::string::npos) << next.description;
  // And only once.
  CallResult after = ExtAt(certificate, 7).result;
  // The same failure again, now without the OpenSSL text, because the first report emptied the
  // queue.
  EXPECT_EQ(after.description.find("OpenSSL: "), std::string::npos) << after.description;
  // The error entries of the list parser name this module as their source.
  ASSERT_EQ(Add(certificate, u"basicConstraints", Var::Str(u"@section"), 0).hr, S_OK);
  next = ExtAt(certificate, 7).result;
  EXPECT_NE(next.description.find(":Certificate:"), std::string::npos) << next.description;
  // The entry also names the extension and the section, so the text that was refused can be
  // recognized.
  EXPECT_NE(next.description.find("name=basicConstraints,section=@section"), std::string::npos) << next.description;
}

TEST(CertificateExtensions, WhatAddsNothing) {
  Object certificate = Unsigned();
  // An unknown name, and in the next line a null one, is passed over with success; only the count
  // shows that nothing was added.
  EXPECT_EQ(Add(certificate, u"noSuchExtension", Var::Str(u"x"), 0).hr, S_OK);
  EXPECT_EQ(certificate.Call("ExtAdd", {Var::NullStr(), Var::Str(u"x"), Var::I4(0)}).hr, S_OK);
  // The 18 characters are the 16 of the name, a null and an x. Cutting the name at the null would
  // find basicConstraints and add it.
  EXPECT_EQ(Add(certificate, std::u16string(u"basicConstraints\0x", 18), Var::Str(u"CA:TRUE"), 0).hr, S_OK);
  EXPECT_EQ(OkLong(certificate.Call("ExtGetCount", {}), "count"), 0);
  // A value that cannot become a string: the conversion's failure.
  Var null_value;
  null_value.get()->vt = VT_NULL;
  // A registered name and a dotted identifier take different routes through ExtAdd, and both must
  // report the failed conversion.
  for (const std::u16string& name : {std::u16string(u"basicConstraints"), std::u16string(u"1.2.3.4")}) {
    CallResult r = Add(certificate, name, null_value, 0);
    ExpectFailure(r, DISP_E_TYPEMISMATCH, "Cov_c_Certificate::ExtAdd()", ovtest::Utf8(name));
  }
  // An unsigned 32-bit value beyond a long: the conversion overflows.
  Var big;
  big.get()->vt = VT_UI4;
  big.get()->ulVal = 0xFFFFFFFFu;
  EXPECT_EQ(Add(certificate, u"1.2.3.4", big, 0).status(), DISP_E_OVERFLOW);
  // A date the platform refuses.
  ExpectFailure(Add(certificate, u"1.2.3.4", Var::Date(1e12), 0), kInvalidDateCode, "Cov_c_Certificate::ExtAdd()",
                "date");
  // The failed calls must leave the list as empty as the ignored ones did.
  EXPECT_EQ(OkLong(certificate.Call("ExtGetCount", {}), "count"), 0);
}

TEST(CertificateExtensions, ListOperations) {
  Object certificate = Unsigned();
  ASSERT_EQ(Add(certificate, u"basicConstraints", Var::Str(u"CA:TRUE"), 1).hr, S_OK);
  // A second extension with the same identifier is appended and does not replace the first.
  ASSERT_EQ(Add(certificate, u"basicConstraints", Var::Str(u"CA:FALSE"), 0).hr, S_OK);
  ASSERT_EQ(Add(certificate, u"1.2.3.4", Var::Str(u"third"), 1).hr, S_OK);
  EXPECT_EQ(OkLong(certificate.Call("ExtGetCount", {}), "count"), 3);
  ASSERT_EQ(certificate.Call("ExtRemoveAt", {Var::I4(0)}).hr, S_OK);
  // Removing index 0 moves the later entries down by one, so the former second extension is now
  // the first.
  Extension first = ExtAt(certificate, 0);
  EXPECT_EQ(first.value, "CA:FALSE");
  EXPECT_EQ(first.critical, 0);
  EXPECT_EQ(ExtAt(certificate, 1).value, "third");
  // Index 2 was valid before the removal and is now just past the end.
  ExpectFailure(ExtAt(certificate, 2).result, kBadIndex, "Cov_c_Certificate::ExtGetAt()", "past the end");
  ExpectFailure(certificate.Call("ExtRemoveAt", {Var::I4(2)}), kBadIndex, "Cov_c_Certificate::ExtRemoveAt()",
                "past the end");
  std::vector<Encoded> encoded = EncodedExtensions(certificate);
  ASSERT_EQ(encoded.size(), 2u);
  // The encoding keeps the order of the list, and the critical flag moved along with its entry.
  EXPECT_EQ(encoded[1].oid, "1.2.3.4");
  EXPECT_TRUE(encoded[1].critical);
}

TEST(CertificateExtensions, SignedCertificateRefusesChangesButReads) {
  Object certificate = Unsigned();
  ASSERT_EQ(Add(certificate, u"keyUsage", Var::Str(u"keyCertSign"), 1).hr, S_OK);
  ASSERT_EQ(certificate.Call("Sign", {Var::Dispatch(RsaKey().get()), Var::I4(1)}).hr, S_OK);
  // Adding and removing are refused with the same code once the certificate is signed.
  ExpectFailure(Add(certificate, u"1.2.3.4", Var::I4(1), 0), Code(0xC204041A), "Cov_c_Certificate::ExtAdd()", "add");
  ExpectFailure(certificate.Call("ExtRemoveAt", {Var::I4(0)}), Code(0xC204041A), "Cov_c_Certificate::ExtRemoveAt()",
                "remove");
  // The refused calls changed nothing, and reading still works after signing.
  EXPECT_EQ(OkLong(certificate.Call("ExtGetCount", {}), "count"), 1);
  Extension ext = ExtAt(certificate, 0);
  EXPECT_EQ(ext.name, "keyUsage");
  EXPECT_EQ(ext.value, "Certificate Sign");
  EXPECT_EQ(ext.critical, 1);
}

// Every registered extension with texts that probe its parser: nothing
// crashes, whatever is added reads back, and the result still signs and
// encodes.
TEST(CertificateExtensions, EveryRegisteredParserWithOddText) {
  // A mix of special prefixes, values that need a section or a certificate, malformed numbers and
  // addresses, a text of 4096 characters, and one with characters outside ASCII, the last of which
  // takes two UTF-16 units.
  const std::u16string texts[] = {
      u"", u"@section", u"hash", u"keyid:always,issuer:always", u"critical,CA:TRUE", u"email:copy", u"issuer:copy",
      u"DER:30030101FF", u"ASN1:UTF8String:x", u"otherName:1.2.3;UTF8:x", u"dirName:section", u"URI:http://x/",
      u"IP:1.2.3.4", u"IP:::1", u"IP:300.1.1.1", u"RID:1.2.3", u",,,:::", u"1.2.3.4", u"ia5org,1.2.3.4,@polsect",
      u"permitted;DNS:x", u"CA:TRUE,pathlen:-5", u"fullname:URI:http://x/", u"OCSP;URI:http://x/",
      u"requireExplicitPolicy:1", u"1.2.3:4.5.6", u"none", std::u16string(4096, u'A'), u"\u00e9\U0001F600",
  };
  int registered = 0;
  for (int nid = 1; nid < 2000; ++nid) {
    // Most numbers have no extension parser behind them and are skipped.
    if (X509V3_EXT_get_nid(nid) == nullptr) continue;
    ++registered;
    Object certificate = Unsigned();
    // The short name is used because a dotted identifier would bypass the parser that is being
    // probed.
    std::u16string name = ovtest::Utf16(OBJ_nid2sn(nid));
    for (const std::u16string& text : texts) {
      CallResult r = Add(certificate, name, Var::Str(text), 0);
      // A text the parser refuses is stored raw, so the call succeeds either way.
      ASSERT_EQ(r.hr, S_OK) << OBJ_nid2sn(nid) << " " << ovtest::Utf8(text) << ": " << r.description;
    }
    long count = OkLong(certificate.Call("ExtGetCount", {}), "count");
    // Every text adds exactly one extension, parsed or raw, the empty one included.
    EXPECT_EQ(count, static_cast<long>(std::size(texts))) << OBJ_nid2sn(nid);
    for (long i = 0; i < count; ++i) {
      Extension ext = ExtAt(certificate, i);
      // Only success and the name are checked, since the printed value depends on whether and how
      // the parser took the text.
      EXPECT_EQ(ext.result.hr, S_OK) << OBJ_nid2sn(nid) << " #" << i;
      EXPECT_EQ(ext.name, OBJ_nid2sn(nid));
    }
    // Signing encodes all the added extensions together, including repeated identifiers and raw
    // contents.
    CallResult sign = certificate.Call("Sign", {Var::Dispatch(RsaKey().get()), Var::I4(1)});
    EXPECT_EQ(sign.hr, S_OK) << OBJ_nid2sn(nid) << ": " << sign.description;
    EXPECT_FALSE(DerOf(certificate).empty()) << OBJ_nid2sn(nid);
  }
  // Without a lower bound the test would pass even if the loop had found no parsers at all.
  EXPECT_GT(registered, 20);
}

}  // namespace
}  // namespace certtest
