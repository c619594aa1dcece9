// The certificate's field properties: a new object's reads, version,
// validity dates (with the GeneralizedTime and no-seconds readings), serial
// numbers, name arrays, the public key, and the signed-state rule.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cert_test_util.h"
#include "certificate/certificate_fields.h"

namespace certtest {
namespace {

// The validity text and ASN.1 type OpenSSL reads from an encoded certificate.
struct StoredTime {
  // The starting value is no real ASN.1 tag, so an encoding that does not parse compares unequal
  // to both expected time types.
  int type = -1;
  std::string text;
};

// Gives back the raw type and digits, not a converted time, because a UTCTime and a
// GeneralizedTime for the same moment would look alike after conversion. DER that does not parse
// yields the defaults instead of a crash.
StoredTime StoredNotBefore(const std::vector<uint8_t>& der) {
  StoredTime out;
  X509Ptr x = ParseDer(der);
  if (x == nullptr) return out;
  // The pointer is borrowed from x and dies with it, so the text has to be copied out before the
  // function returns.
  const ASN1_TIME* t = X509_get0_notBefore(x.get());
  out.type = ASN1_STRING_type(t);
  out.text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)), ASN1_STRING_length(t));
  return out;
}

TEST(CertificateFields, NewObjectReads) {
  Object certificate = NewCertificate();
  EXPECT_EQ(OkLong(certificate.Get("Version"), "Version"), 0);
  // The serial number travels as decimal text, so an unset one reads as the string "0" and not as
  // an empty string.
  EXPECT_EQ(Ok(certificate.Get("serialNumber"), "serialNumber"), "0");
  for (const char* property : {"subjectFDN", "issuerFDN"}) {
    CallResult r = certificate.Get(property);
    ASSERT_EQ(r.hr, S_OK) << property;
    EXPECT_EQ(r.value.vt(), VT_ARRAY | VT_BSTR) << property;
    EXPECT_EQ(r.value.lower_bound(), 0) << property;
    // A lower bound of 0 with an upper bound of -1 is an array of no cells: -1 - 0 + 1 = 0. An
    // unset name is therefore an empty array with a success code, not an error.
    EXPECT_EQ(r.value.upper_bound(), -1) << property;
  }
  CallResult key = certificate.Get("publicKey");
  // S_FALSE is still a success code, so a caller that checks only for failure must also look at
  // the value before using it as an object.
  EXPECT_EQ(key.hr, S_FALSE);
  EXPECT_TRUE(key.value.vt() == VT_EMPTY || (key.value.vt() == VT_DISPATCH && key.value.get()->pdispVal == nullptr))
      << key.value.vt();
  // Unlike the version, serial number and names, an unset date has no default reading: both date
  // properties fail with the invalid-date code and name themselves as the source.
  ExpectFailure(certificate.Get("notBefore"), kInvalidDateCode, "Cov_c_Certificate::get_notBefore()", "notBefore");
  ExpectFailure(certificate.Get("notAfter"), kInvalidDateCode, "Cov_c_Certificate::get_notAfter()", "notAfter");
  EXPECT_EQ(OkLong(certificate.Call("ExtGetCount", {}), "ExtGetCount"), 0);
  EXPECT_EQ(Ok(certificate.Get("signatureAlgorithmName"), "signatureAlgorithmName"), "undefined");
  // Not signed: a change is accepted.
  EXPECT_EQ(certificate.Put("Version", Var::I4(1)).hr, S_OK);
}

// The property carries the number as it stands in the encoding, which X.509 defines as one less
// than the version people speak of: 0 is v1 and 2 is v3. Checking with OpenSSL after signing
// proves that nothing is added or subtracted on the way.
TEST(CertificateFields, VersionIsStoredAsEncoded) {
  for (int version : {0, 1, 2}) {
    Object certificate = BuildCertificate(RsaKey(), Fields{.version = version});
    EXPECT_EQ(OkLong(certificate.Get("Version"), "Version"), version);
    ASSERT_EQ(certificate.Call("Sign", {Var::Dispatch(RsaKey().get()), Var::I4(1)}).hr, S_OK);
    X509Ptr x = ParseDer(DerOf(certificate));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(X509_get_version(x.get()), version) << "as OpenSSL reads the encoding";
  }
}

TEST(CertificateFields, DatesRoundTripWithoutTimeZoneConversion) {
  // A zone far from UTC with daylight saving: nothing may depend on it.
  struct TimeZone {
    // Newfoundland is 2:30 behind UTC in summer and 3:30 in winter, so a stray conversion would
    // move the minutes as well as the hours: 13:05:09 UTC on 1 July would come out as 10:35:09.
    TimeZone() { setenv("TZ", "America/St_Johns", 1); }
    // Done in a destructor because a failed ASSERT returns from the test early, and later tests in
    // the same process must not inherit this zone.
    ~TimeZone() { unsetenv("TZ"); }
  } zone;
  struct Case {
    double date;
    int type;
    const char* stored;
    const char* reads;
  };
  // The rows sit on both sides of the two-digit-year window. In UTCTime "49" means 2049 and "50"
  // means 1950, so 2049-12-31 23:59:59 is the last moment that fits the short form and 1950-01-01
  // the first; one second outside either end needs four year digits.
  const Case cases[] = {
      {MakeDate(2001, 7, 1, 13, 5, 9), V_ASN1_UTCTIME, "010701130509Z", "2001-07-01 13:05:09"},
      {MakeDate(2049, 12, 31, 23, 59, 59), V_ASN1_UTCTIME, "491231235959Z", "2049-12-31 23:59:59"},
      {MakeDate(1950, 1, 1), V_ASN1_UTCTIME, "500101000000Z", "1950-01-01 00:00:00"},
      // Outside 1950-2049 a two-digit year would read back a century off.
      {MakeDate(2050, 1, 1), V_ASN1_GENERALIZEDTIME, "20500101000000Z", "2050-01-01 00:00:00"},
      {MakeDate(1949, 12, 31, 23, 59, 59), V_ASN1_GENERALIZEDTIME, "19491231235959Z", "1949-12-31 23:59:59"},
      {MakeDate(9999, 12, 31, 12), V_ASN1_GENERALIZEDTIME, "99991231120000Z", "9999-12-31 12:00:00"},
      {MakeDate(1800, 2, 28, 6, 30), V_ASN1_GENERALIZEDTIME, "18000228063000Z", "1800-02-28 06:30:00"},
      // Milliseconds are not carried.
      {MakeDate(2001, 7, 1, 13, 5, 9, 400), V_ASN1_UTCTIME, "010701130509Z", "2001-07-01 13:05:09"},
  };
  for (const Case& c : cases) {
    Object certificate = BuildCertificate(RsaKey(), Fields{.not_before = c.date});
    // This read happens before signing and the one below after it, so a date altered by the
    // encoding step would show up as a difference between the two.
    EXPECT_EQ(DateText(certificate.Get("notBefore").value.get()->date), c.reads) << c.stored;
    ASSERT_EQ(certificate.Call("Sign", {Var::Dispatch(RsaKey().get()), Var::I4(1)}).hr, S_OK);
    // Compares the stored digits themselves, since a wrong choice of time type could still read
    // back as the right date through the property.
    StoredTime stored = StoredNotBefore(DerOf(certificate));
    EXPECT_EQ(stored.type, c.type) << c.stored;
    EXPECT_EQ(stored.text, c.stored);
    // The signed certificate reads the same.
    CallResult r = certificate.Get("notBefore");
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(DateText(r.value.get()->date), c.reads) << c.stored;
  }
}

TEST(CertificateFields, DatesThePlatformRefusesAreRefused) {
  Object certificate = BuildCertificate(RsaKey());
  // Automation dates cover the years 100 to 9999. The first two values lie one day outside the
  // upper and lower ends, and 1e12, taken as a count of days, is far beyond the upper end.
  for (double date : {MakeDate(10000, 1, 1), MakeDate(99, 12, 31), 1e12}) {
    ExpectFailure(certificate.Put("notBefore", Var::Date(date)), kInvalidDateCode, "Cov_c_Certificate::put_notBefore()",
                  "notBefore");
    ExpectFailure(certificate.Put("notAfter", Var::Date(date)), kInvalidDateCode, "Cov_c_Certificate::put_notAfter()",
                  "notAfter");
  }
  // A refused put must leave the earlier date in place, neither clearing it nor storing a part of
  // the new one.
  EXPECT_EQ(DateText(certificate.Get("notBefore").value.get()->date), "2001-07-01 13:05:09") << "unchanged";
}

// Times as other tools write them, read through DateFromUTCTime.
TEST(CertificateFields, ImportedTimeForms) {
  struct Case {
    int type;
    const char* text;
    const char* reads;  // null: refused with 0xC2040401
  };
  // Seconds are optional, and a fraction or an offset after the digits does not change the result:
  // "0107011305+0100" gives 13:05:00, with neither the missing seconds nor the hour of offset
  // counted. Digits that form no real date, such as 30 February, are refused and not rolled over
  // into March.
  const Case cases[] = {
      {V_ASN1_UTCTIME, "010701130509Z", "2001-07-01 13:05:09"},
      {V_ASN1_UTCTIME, "010701130509+0230", "2001-07-01 13:05:09"},  // offset not applied
      {V_ASN1_UTCTIME, "010701130509-0800", "2001-07-01 13:05:09"},
      {V_ASN1_UTCTIME, "0107011305Z", "2001-07-01 13:05:00"},  // no seconds
      {V_ASN1_UTCTIME, "0107011305+0100", "2001-07-01 13:05:00"},
      {V_ASN1_UTCTIME, "490101000000Z", "2049-01-01 00:00:00"},
      {V_ASN1_UTCTIME, "500101000000Z", "1950-01-01 00:00:00"},
      {V_ASN1_GENERALIZEDTIME, "20500101120000Z", "2050-01-01 12:00:00"},
      {V_ASN1_GENERALIZEDTIME, "20500101120000.123Z", "2050-01-01 12:00:00"},
      {V_ASN1_GENERALIZEDTIME, "20010701130509+0200", "2001-07-01 13:05:09"},
      {V_ASN1_GENERALIZEDTIME, "194512311530Z", "1945-12-31 15:30:00"},
      {V_ASN1_UTCTIME, "011301000000Z", nullptr},  // month 13
      {V_ASN1_UTCTIME, "010230000000Z", nullptr},  // 30 February
      {V_ASN1_UTCTIME, "0107011Z", nullptr},
      {V_ASN1_UTCTIME, "01a701130509Z", nullptr},
      {V_ASN1_UTCTIME, "", nullptr},
      {V_ASN1_GENERALIZEDTIME, "00500101000000Z", nullptr},  // year 50: before the platform's range
  };
  for (const Case& c : cases) {
    ASN1_TIME* time = ASN1_TIME_new();
    // The text is set as plain string bytes, with -1 meaning up to the terminator. OpenSSL's own
    // time setters check the format and would reject the malformed rows before the reader under
    // test saw them.
    ASSERT_EQ(ASN1_STRING_set(time, c.text, -1), 1);
    // Setting the text does not set the type, and the type decides how the digits are split.
    // "194512311530Z" is 1945-12-31 15:30 as a GeneralizedTime, but the same twelve digits as a
    // UTCTime would start with year 19 and month 45.
    time->type = c.type;
    double date = 0;
    HRESULT hr = ov::DateFromUTCTime(time, &date);
    if (c.reads != nullptr) {
      EXPECT_EQ(hr, S_OK) << c.text;
      EXPECT_EQ(DateText(date), c.reads) << c.text;
    } else {
      EXPECT_EQ(hr, kInvalidDateCode) << c.text;
    }
    ASN1_TIME_free(time);
  }
}

// The same forms in whole certificates written by OpenSSL, imported here.
TEST(CertificateFields, ImportedCertificateWithOffsetTime) {
  // One OpenSSL certificate is reused for all the forms: each round overwrites its notAfter, signs
  // it again and imports the new encoding into a fresh object.
  Object built = SignedCertificate(RsaKey());
  X509Ptr x = ParseDer(DerOf(built));
  ASSERT_NE(x, nullptr);
  struct Form {
    int type;
    const char* text;
    const char* reads;
  };
  for (const Form& form : {Form{V_ASN1_UTCTIME, "200229235958+0530", "2020-02-29 23:59:58"},
                           Form{V_ASN1_UTCTIME, "2002292359Z", "2020-02-29 23:59:00"},
                           Form{V_ASN1_GENERALIZEDTIME, "20610101000001Z", "2061-01-01 00:00:01"}}) {
    ASN1_TIME* time = ASN1_TIME_new();
    ASN1_STRING_set(time, form.text, -1);
    time->type = form.type;
    // The set1 call stores a copy, so the time is still owned here and is freed straight after.
    X509_set1_notAfter(x.get(), time);
    ASN1_TIME_free(time);
    EVP_PKEY* key = nullptr;
    {
      std::vector<uint8_t> der = ovtest::Unhex(PrivateDer(RsaKey()));
      // d2i_PrivateKey moves the pointer it is given past the bytes it read, so it gets a separate
      // variable and not the vector's own pointer.
      const unsigned char* p = der.data();
      key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    }
    // The signature covers notAfter, so the old one no longer matches once the date is replaced.
    // The call returns the signature length, or 0 on failure, hence the comparison with 0.
    ASSERT_GT(X509_sign(x.get(), key, EVP_sha256()), 0);
    EVP_PKEY_free(key);
    Object imported = ImportDer(EncodeDer(x.get()));
    CallResult r = imported.Get("notAfter");
    ASSERT_EQ(r.hr, S_OK) << form.text << ": " << r.description;
    EXPECT_EQ(DateText(r.value.get()->date), form.reads) << form.text;
  }
}

TEST(CertificateFields, SerialNumbers) {
  struct Case {
    std::u16string put;
    const char* reads;  // null: refused with 0xC2050303
  };
  // Numbers are kept at full width: the 20-digit row exceeds a signed 64-bit integer, and the
  // longest row is 2^160 - 1. Reading gives the number back, not the text that was put, so "007"
  // returns "7". Text needs at least one leading digit after an optional minus sign, which is why
  // "-" alone is refused while "12abc" is not.
  const Case cases[] = {
      {u"12345678901234567890", "12345678901234567890"},
      {u"-5", "-5"},
      {u"0", "0"},
      {u"007", "7"},
      {u"1461501637330902918203684832716283019655932542975", "1461501637330902918203684832716283019655932542975"},
      {u"12abc", "12"},  // the decimal parser stops at the first other character
      {u"", nullptr},
      {u"abc", nullptr},
      {u"-", nullptr},
  };
  Object certificate = NewCertificate();
  // Gives the object a non-zero serial number first, so the rows do not start from the default.
  ASSERT_EQ(certificate.Put("serialNumber", Var::Str(u"99")).hr, S_OK);
  for (const Case& c : cases) {
    std::string where = ovtest::Utf8(c.put);
    if (c.reads != nullptr) {
      ASSERT_EQ(certificate.Put("serialNumber", Var::Str(c.put)).hr, S_OK) << where;
      EXPECT_EQ(Ok(certificate.Get("serialNumber"), where), c.reads) << where;
    } else {
      // Read afresh for each refusal because the accepted rows change the value: by the time the
      // empty string is tried, the object holds 12 from "12abc" and no longer 99.
      std::string before = Ok(certificate.Get("serialNumber"), where);
      ExpectFailure(certificate.Put("serialNumber", Var::Str(c.put)), Code(0xC2050303),
                    "Cov_c_Certificate::put_serialNumber()", where);
      EXPECT_EQ(Ok(certificate.Get("serialNumber"), where), before) << "kept: " << where;
    }
  }
  // A null BSTR gets the same refusal as an empty string, matching the COM convention that the two
  // mean the same.
  ExpectFailure(certificate.Put("serialNumber", Var::NullStr()), Code(0xC2050303),
                "Cov_c_Certificate::put_serialNumber()", "null");
}

TEST(CertificateFields, SerialNumberAsOpenSslReadsIt) {
  Fields fields;
  // Negative and wider than 64 bits, so both the sign and the full magnitude have to survive the
  // encoding.
  fields.serial = u"-12345678901234567890";
  Object certificate = SignedCertificate(RsaKey(), 1, nullptr, fields);
  X509Ptr x = ParseDer(DerOf(certificate));
  ASSERT_NE(x, nullptr);
  // Goes through a BIGNUM because the value does not fit in a long. With a null second argument
  // OpenSSL allocates the number, so it is freed here, and the decimal text is freed separately
  // with OPENSSL_free.
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr);
  char* text = BN_bn2dec(bn);
  EXPECT_STREQ(text, "-12345678901234567890");
  OPENSSL_free(text);
  BN_free(bn);
}

TEST(CertificateFields, NameArrays) {
  using Names = std::vector<std::u16string>;
  // Names travel as one flat array of alternating attribute and value, so two attributes take four
  // cells, and the order and repeats of attributes are kept.
  struct Case {
    Names put;
    Names reads;        // when accepted
    HRESULT refused;    // 0: accepted
  };
  const Case cases[] = {
      {{u"CN", u"Alice", u"O", u"Example", u"C", u"AU"}, {u"CN", u"Alice", u"O", u"Example", u"C", u"AU"}, 0},
      {{u"commonName", u"Alice"}, {u"CN", u"Alice"}, 0},
      {{u"organizationalUnitName", u"Unit", u"2.5.4.7", u"Town"}, {u"OU", u"Unit", u"L", u"Town"}, 0},
      {{u"emailAddress", u"a@example.com", u"ST", u"State"}, {u"emailAddress", u"a@example.com", u"ST", u"State"}, 0},
      {{u"CN", u"Zo\u00eb \u4e2d\u6587 \U0001F600"}, {u"CN", u"Zo\u00eb \u4e2d\u6587 \U0001F600"}, 0},
      {{u"1.2.3.4.5", u"private"}, {u"UNDEF", u"private"}, 0},
      {{u"CN", u"Alice", u"CN", u"Bob"}, {u"CN", u"Alice", u"CN", u"Bob"}, 0},
      {{}, {}, 0},
      {{u"CN", u"Alice", u"O"}, {}, Code(0xC2040404)},
      {{u"C", u"AUS"}, {}, Code(0xC2040406)},
      {{u"CN", u"ok", u"noSuchAttribute", u"x"}, {}, Code(0xC2040406)},
      {{u"CN", u""}, {}, Code(0xC2040406)},
      {{u"CN", std::u16string(65, u'x')}, {}, Code(0xC2040406)},
      {{u"CN", std::u16string(u"a\0b", 3)}, {}, Code(0xC2040406)},
  };
  for (const Case& c : cases) {
    Object certificate = NewCertificate();
    const Names before = {u"CN", u"Before"};
    ASSERT_EQ(certificate.Put("subjectFDN", Var::StrArray(before)).hr, S_OK);
    // The empty case has no first cell to use as a label, so it must be tested for before
    // indexing.
    std::string where = c.put.empty() ? "(empty)" : ovtest::Utf8(c.put[0]) + "...";
    CallResult r = certificate.Put("subjectFDN", Var::StrArray(c.put));
    if (c.refused == 0) {
      ASSERT_EQ(r.hr, S_OK) << where << ": " << r.description;
      CallResult got = certificate.Get("subjectFDN");
      EXPECT_EQ(got.value.lower_bound(), 0) << where;
      EXPECT_EQ(Strings(got.value), c.reads) << where;
    } else {
      // The source is the array conversion step, not the property: the same name appears for
      // issuerFDN, so an error does not tell which of the two names was being set.
      ExpectFailure(r, c.refused, "Cov_c_Certificate::FDNFromArray()", where);
      // The name is replaced as a whole or not at all. In the row with "noSuchAttribute" the first
      // pair is good, yet it must not appear in the result.
      EXPECT_EQ(Strings(certificate.Get("subjectFDN").value), before) << "unchanged: " << where;
    }
  }
}

// A variant array (what VBScript's Array() makes) holding copies of cells.
Var VariantArray(const std::vector<Var>& cells) {
  Var v;
  v.get()->vt = VT_ARRAY | VT_VARIANT;
  v.get()->parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(cells.size()));
  for (size_t i = 0; i < cells.size(); ++i) {
    LONG index = static_cast<LONG>(i);
    // The element is copied into the array, so the caller keeps its own cells; the const_cast is
    // there only because the API takes a non-const pointer.
    SafeArrayPutElement(v.get()->parray, &index, const_cast<VARIANT*>(cells[i].get()));
  }
  return v;
}

// Scripts can build only variant arrays: one whose cells are all strings
// names the same as a string array; any other cell refuses the whole array
// before anything is set.
TEST(CertificateFields, VariantNameArrays) {
  using Names = std::vector<std::u16string>;
  Object certificate = NewCertificate();
  ASSERT_EQ(certificate.Put("subjectFDN", VariantArray({Var::Str(u"CN"), Var::Str(u"Alice"), Var::Str(u"O"),
                                                        Var::Str(u"Example")})).hr,
            S_OK);
  EXPECT_EQ(Strings(certificate.Get("subjectFDN").value), (Names{u"CN", u"Alice", u"O", u"Example"}));
  // Passed by reference below, so this array must stay alive until the put returns.
  Var inner = VariantArray({Var::Str(u"commonName"), Var::Str(u"By ref")});
  ASSERT_EQ(certificate.Put("subjectFDN", Var::RefTo(inner.get())).hr, S_OK);
  EXPECT_EQ(Strings(certificate.Get("subjectFDN").value), (Names{u"CN", u"By ref"}));
  // An array with no cells is a valid name and clears the earlier one; it is not taken as a
  // missing argument.
  ASSERT_EQ(certificate.Put("subjectFDN", VariantArray({})).hr, S_OK);
  EXPECT_TRUE(Strings(certificate.Get("subjectFDN").value).empty());

  ASSERT_EQ(certificate.Put("subjectFDN", Var::StrArray({u"CN", u"Kept"})).hr, S_OK);
  struct Refused {
    std::vector<Var> cells;
    HRESULT code;
    const char* what;
  };
  // Kept in a variable of its own because the reference row in the table only points at it, and it
  // has to outlive the loop that uses the table.
  Var in_place = Var::Str(u"CN");
  // The code tells which check failed. A cell that is not itself a string, or an odd count, is a
  // wrong shape and gives 0xC2040404; a null string has the right type, so it passes that check
  // and is refused as an empty value with 0xC2040406. The "later number" row puts the bad cell
  // after a complete good pair, so checking only the first cells would not be enough.
  const Refused refused[] = {
      {{Var::Str(u"CN"), Var::I4(5)}, Code(0xC2040404), "a number"},
      {{Var::Str(u"CN"), Var::Empty()}, Code(0xC2040404), "an empty cell"},
      {{Var::RefTo(in_place.get()), Var::Str(u"x")}, Code(0xC2040404), "a reference"},
      {{Var::Str(u"CN"), Var::Str(u"x"), Var::I2(1), Var::Str(u"y")}, Code(0xC2040404), "a later number"},
      {{Var::Str(u"CN"), Var::Str(u"x"), Var::Str(u"O")}, Code(0xC2040404), "odd count"},
      {{Var::Str(u"CN"), Var::NullStr()}, Code(0xC2040406), "a null string"},
      {{Var::Str(u"C"), Var::Str(u"AUS")}, Code(0xC2040406), "a value OpenSSL refuses"},
  };
  for (const Refused& r : refused) {
    ExpectFailure(certificate.Put("subjectFDN", VariantArray(r.cells)), r.code, "Cov_c_Certificate::FDNFromArray()",
                  r.what);
    EXPECT_EQ(Strings(certificate.Get("subjectFDN").value), (Names{u"CN", u"Kept"})) << r.what;
  }
}

TEST(CertificateFields, NameArrayShapes) {
  Object certificate = NewCertificate();
  // Lower bound 1: read from the first element.
  CallResult r = certificate.Put("issuerFDN", Var::StrArray({u"CN", u"One", u"O", u"Org"}, 1));
  ASSERT_EQ(r.hr, S_OK) << r.description;
  EXPECT_EQ(Strings(certificate.Get("issuerFDN").value), (std::vector<std::u16string>{u"CN", u"One", u"O", u"Org"}));
  // By reference, and through a variant reference.
  Var names = Var::StrArray({u"CN", u"Ref"});
  Var by_ref;
  by_ref.get()->vt = VT_ARRAY | VT_BSTR | VT_BYREF;
  // Points at the parray field inside names, which still owns the array; by_ref is only a view and
  // must not outlive it.
  by_ref.get()->pparray = &names.get()->parray;
  ASSERT_EQ(certificate.Put("issuerFDN", by_ref).hr, S_OK);
  EXPECT_EQ(Strings(certificate.Get("issuerFDN").value), (std::vector<std::u16string>{u"CN", u"Ref"}));
  Var inner = Var::StrArray({u"CN", u"Variant ref"});
  Var variant_ref = Var::RefTo(inner.get());
  ASSERT_EQ(certificate.Put("issuerFDN", variant_ref).hr, S_OK);
  EXPECT_EQ(Strings(certificate.Get("issuerFDN").value), (std::vector<std::u16string>{u"CN", u"Variant ref"}));

  // What is not an array of strings.
  const int32_t numbers[] = {1, 2};
  // An array of the wrong element type, then three values that are no array at all. A single
  // string is not taken as an array of one cell.
  const Var refused[] = {Var::Array(VT_I4, numbers, 2), Var::Str(u"CN"), Var::I4(5), Var::Empty()};
  for (const Var& value : refused)
    ExpectFailure(certificate.Put("issuerFDN", value), Code(0xC2040404), "Cov_c_Certificate::FDNFromArray()",
                  "type " + std::to_string(value.vt()));
  // Null strings inside the array.
  Var with_null = Var::StrArray({u"CN", u"x"});
  LONG index = 1;
  // For a BSTR array the API takes the string itself and not a pointer to it, so nullptr stores a
  // null string. Index 1 is the value half of the first pair.
  SafeArrayPutElement(with_null.get()->parray, &index, nullptr);
  ExpectFailure(certificate.Put("issuerFDN", with_null), Code(0xC2040406), "Cov_c_Certificate::FDNFromArray()",
                "null value");
  EXPECT_EQ(Strings(certificate.Get("issuerFDN").value), (std::vector<std::u16string>{u"CN", u"Variant ref"}));

  // Shapes whose bounds hide how many cells there are: an empty array at the
  // lowest bound (its upper bound wraps round) is an empty name, and a
  // two-dimensional array, whose first dimension would be taken for the
  // cell count (none at all here, the second being empty), is refused.
  Var lowest;
  lowest.get()->vt = VT_ARRAY | VT_BSTR;
  // With no cells the upper bound would be -2147483648 - 1, which does not fit in 32 bits. A cell
  // count worked out as upper - lower + 1 cannot be relied on here.
  lowest.get()->parray = SafeArrayCreateVector(VT_BSTR, INT32_MIN, 0);
  ASSERT_NE(lowest.get()->parray, nullptr);
  ASSERT_EQ(certificate.Put("issuerFDN", lowest).hr, S_OK);
  EXPECT_TRUE(Strings(certificate.Get("issuerFDN").value).empty());
  ASSERT_EQ(certificate.Put("issuerFDN", Var::StrArray({u"CN", u"Kept"})).hr, S_OK);
  for (ULONG second : {0u, 1u}) {
    // Each bound is a cell count followed by a lower bound, so this is 4 x 0 and then 4 x 1. Four
    // is an even count, so the first dimension taken alone would pass for two complete pairs.
    SAFEARRAYBOUND bounds[2] = {{4, 0}, {second, 0}};
    Var grid;
    grid.get()->vt = VT_ARRAY | VT_BSTR;
    grid.get()->parray = SafeArrayCreate(VT_BSTR, 2, bounds);
    ASSERT_NE(grid.get()->parray, nullptr);
    ExpectFailure(certificate.Put("issuerFDN", grid), Code(0xC2040404), "Cov_c_Certificate::FDNFromArray()",
                  "4 x " + std::to_string(second));
  }
  EXPECT_EQ(Strings(certificate.Get("issuerFDN").value), (std::vector<std::u16string>{u"CN", u"Kept"}));
}

TEST(CertificateFields, NameEncodingAsOpenSslReadsIt) {
  Fields fields;
  fields.subject = {u"C", u"AU", u"CN", u"Zo\u00eb"};
  Object certificate = SignedCertificate(RsaKey(), 1, nullptr, fields);
  X509Ptr x = ParseDer(DerOf(certificate));
  ASSERT_NE(x, nullptr);
  const X509_NAME* subject = X509_get_subject_name(x.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 2);
  const ASN1_STRING* country = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0));
  // X.509 requires the country to be a PrintableString, so the string type matters here and not
  // only the characters.
  EXPECT_EQ(ASN1_STRING_type(country), V_ASN1_PRINTABLESTRING);
  unsigned char* utf8 = nullptr;
  // Converts from whichever string type the CN was stored in, so the test fixes the characters and
  // not the encoding chosen for them. U+00EB is the two bytes C3 AB in UTF-8. The buffer is
  // allocated by OpenSSL and freed below.
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 1)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(utf8), n), "Zo\xc3\xab");
  OPENSSL_free(utf8);
  // Each attribute in a relative distinguished name of its own.
  EXPECT_NE(X509_NAME_ENTRY_set(X509_NAME_get_entry(subject, 0)), X509_NAME_ENTRY_set(X509_NAME_get_entry(subject, 1)));
}

TEST(CertificatePublicKey, PutThenGetGivesTheSameKey) {
  struct Case {
    const Object* key;
    bool dsa;
  };
  for (const Case& c : {Case{&RsaKey(), false}, Case{&DsaKey(), true}}) {
    Object certificate = BuildCertificate(*c.key);
    CallResult first = certificate.Get("publicKey");
    CallResult second = certificate.Get("publicKey");
    ASSERT_EQ(first.hr, S_OK) << first.description;
    ASSERT_EQ(first.value.vt(), VT_DISPATCH);
    Object a(first.value.get()->pdispVal);
    // The result variant and the wrapper now hold the same pointer, so one more reference is taken
    // to let each give up its own.
    first.value.get()->pdispVal->AddRef();
    Object b(second.value.get()->pdispVal);
    second.value.get()->pdispVal->AddRef();
    // Both objects are still alive at this point, so different addresses really do mean different
    // objects, not a reused allocation.
    EXPECT_NE(a.get(), b.get()) << "every get makes a new object";
    EXPECT_EQ(PublicDer(a), PublicDer(*c.key));
    EXPECT_EQ(OkLong(a.Get("keyType"), "keyType"), c.dsa ? 1 : 2);
    // Only the public part: the private export fails.
    EXPECT_NE(a.Call("ExportPrivateKey", {Var::I4(1), Var::I4(0), Var::Str(u"")}).hr, S_OK);
    // The returned key verifies the certificate once signed.
    ASSERT_EQ(certificate.Call("Sign", {Var::Dispatch(c.key->get()), Var::I4(1)}).hr, S_OK);
    EXPECT_EQ(OkLong(certificate.Call("VerifySignature", {Var::Dispatch(a.get())}), "verify"), 1);
  }
}

TEST(CertificatePublicKey, PutRefusals) {
  Object certificate = NewCertificate();
  Var null_key;
  // The variant has the object type but a null pointer, so the call gets as far as the property,
  // which refuses it under its own name.
  null_key.get()->vt = VT_DISPATCH;
  null_key.get()->pdispVal = nullptr;
  ExpectFailure(certificate.Put("publicKey", null_key), E_INVALIDARG, "Cov_c_Certificate::put_publicKey()", "null");
  // A key object whose structure holds nothing: its own export failure.
  Object empty = NewRsa();
  CallResult r = certificate.Put("publicKey", Var::Dispatch(empty.get()));
  EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
  // The key is read through its own export method, and that method's error reaches the caller with
  // its source intact instead of being renamed to the certificate's.
  EXPECT_EQ(r.source, "Cov_c_RSAKey::ExportObject()");
  EXPECT_EQ(certificate.Get("publicKey").hr, S_FALSE) << "still no key";
  // An object that is not an exportable key: the dispatch layer refuses it.
  EXPECT_NE(certificate.Put("publicKey", Var::Dispatch(certificate.get())).hr, S_OK);
}

TEST(CertificateSignedState, EveryChangeIsRefusedAndNothingChanges) {
  Object certificate = SignedCertificate(RsaKey());
  // The fingerprint is taken over the encoded certificate, so comparing it at the end catches a
  // change to any encoded field, including those not read back one by one.
  const std::string hash = Ok(certificate.Get("sha1Hash"), "sha1Hash");
  const std::string refused_source = "Cov_c_Certificate::";
  struct Change {
    const char* member;
    std::vector<Var> args;  // a put when put is true
    bool put;
    const char* source;
  };
  std::vector<Change> changes;
  changes.push_back({"Version", {Var::I4(0)}, true, "put_Version()"});
  changes.push_back({"notBefore", {Var::Date(MakeDate(2010, 1, 1))}, true, "put_notBefore()"});
  changes.push_back({"notAfter", {Var::Date(MakeDate(2010, 1, 1))}, true, "put_notAfter()"});
  changes.push_back({"serialNumber", {Var::Str(u"1")}, true, "put_serialNumber()"});
  changes.push_back({"subjectFDN", {Var::StrArray({u"CN", u"x"})}, true, "put_subjectFDN()"});
  changes.push_back({"issuerFDN", {Var::StrArray({u"CN", u"x"})}, true, "put_issuerFDN()"});
  changes.push_back({"publicKey", {Var::Dispatch(OtherRsaKey().get())}, true, "put_publicKey()"});
  changes.push_back({"Sign", {Var::Dispatch(RsaKey().get()), Var::I4(1)}, false, "Sign()"});
  changes.push_back({"ExtAdd", {Var::Str(u"basicConstraints"), Var::Str(u"CA:TRUE"), Var::I4(0)}, false, "ExtAdd()"});
  // This certificate has no extensions, so index 0 is out of range as well. The expected code
  // shows that the signed state is checked before the index.
  changes.push_back({"ExtRemoveAt", {Var::I4(0)}, false, "ExtRemoveAt()"});
  for (Change& change : changes) {
    CallResult r;
    if (change.put) {
      r = certificate.Put(change.member, change.args[0]);
    } else {
      // Call takes pointers to the arguments, which here point into change.args; that vector must
      // not be resized before the call returns.
      std::vector<Var*> args;
      for (Var& v : change.args) args.push_back(&v);
      r = certificate.Call(change.member, args);
    }
    ExpectFailure(r, Code(0xC204041A), refused_source + change.source, change.member);
  }
  EXPECT_EQ(Ok(certificate.Get("sha1Hash"), "sha1Hash"), hash) << "unchanged";
  // Reads still work.
  EXPECT_EQ(Strings(certificate.Get("subjectFDN").value).size(), 6u);
  EXPECT_EQ(OkLong(certificate.Call("ExtGetCount", {}), "ExtGetCount"), 0);
}

TEST(CertificateSignedState, ImportingAnUnsignedCertificateMakesItWritable) {
  Object certificate = SignedCertificate(RsaKey());
  std::vector<uint8_t> unsigned_der = UnsignedDer(DerOf(certificate));
  ASSERT_FALSE(unsigned_der.empty());
  // Imports into the same object that was refusing changes: whether it is writable follows from
  // the content it holds now, not from having been signed once.
  ASSERT_EQ(certificate.Call("Import", {Var::I4(1), Var::Str(u""), Var::Str8(ovtest::Hex(unsigned_der))}).hr, S_OK);
  ASSERT_EQ(certificate.Put("serialNumber", Var::Str(u"777")).hr, S_OK);
  ASSERT_EQ(certificate.Call("ExtAdd", {Var::Str(u"basicConstraints"), Var::Str(u"CA:TRUE"), Var::I4(1)}).hr, S_OK);
  // The changes reach the encoding (OpenSSL would otherwise reuse the one
  // it kept from the import).
  X509Ptr x = ParseDer(DerOf(certificate));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x.get())), 777);
  EXPECT_EQ(X509_get_ext_count(x.get()), 1);
  // Signing succeeds again because the imported certificate carried no signature; from here on the
  // object is back in the signed state.
  ASSERT_EQ(certificate.Call("Sign", {Var::Dispatch(RsaKey().get()), Var::I4(1)}).hr, S_OK);
  // And the fingerprint follows the final form.
  std::vector<uint8_t> der = DerOf(certificate);
  unsigned char digest[20];
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr);
  // The encoding is fetched after signing because the SHA-1 covers the whole certificate,
  // signature included. A hash kept from before the import or the later edits would not match.
  EXPECT_EQ(Ok(certificate.Get("sha1Hash"), "sha1Hash"), ovtest::Hex(std::vector<uint8_t>(digest, digest + 20)));
}

TEST(CertificateFields, MissingOutParametersAndInterfaces) {
  IDispatch* dispatch = nullptr;
  Object certificate = NewCertificate();
  Iov_c_Certificate* raw = nullptr;
  // The null out parameters below need direct interface calls: going through Invoke, the dispatch
  // layer would supply its own storage for the results.
  ASSERT_EQ(certificate.get()->QueryInterface(IID_Iov_c_Certificate, reinterpret_cast<void**>(&raw)), S_OK);
  EXPECT_EQ(raw->get_Version(nullptr), E_INVALIDARG);
  EXPECT_EQ(raw->get_notBefore(nullptr), E_INVALIDARG);
  EXPECT_EQ(raw->get_serialNumber(nullptr), E_INVALIDARG);
  EXPECT_EQ(raw->get_subjectFDN(nullptr), E_INVALIDARG);
  EXPECT_EQ(raw->get_publicKey(nullptr), E_INVALIDARG);
  EXPECT_EQ(raw->ExtGetCount(nullptr), E_INVALIDARG);
  EXPECT_EQ(raw->get_sha1Hash(nullptr), E_INVALIDARG);
  EXPECT_EQ(raw->ImportFromPKCS12File(nullptr, nullptr, nullptr), E_INVALIDARG);
  // Error info for the main interface only; no connection points.
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(raw->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_Iov_c_Certificate), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(raw->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  // Starts as a non-null dummy so that the check below proves the failing call cleared it; a
  // caller may release whatever is not null.
  IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(container->FindConnectionPoint(DIID__Iov_c_CertificateEvents, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point, nullptr);
  container->Release();
  ASSERT_EQ(raw->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  // The extended interface is the same object, and old slots keep their
  // place in it: a client built against either calls the same code.
  Iov_c_Certificate2* extended = nullptr;
  ASSERT_EQ(raw->QueryInterface(IID_Iov_c_Certificate2, reinterpret_cast<void**>(&extended)), S_OK);
  // These comparisons hold because the extended interface derives from the first one, which
  // derives from IDispatch, and all three share one vtable pointer. New methods therefore have to
  // be added after the existing ones.
  EXPECT_EQ(static_cast<Iov_c_Certificate*>(extended), raw);
  EXPECT_EQ(static_cast<IDispatch*>(extended), dispatch);
  EXPECT_EQ(extended->get_Version(nullptr), E_INVALIDARG);
  EXPECT_EQ(extended->ExportToPKCS12FileAES256(nullptr, 0, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_Iov_c_Certificate2), S_OK);
  // Each successful QueryInterface added a reference, so each pointer is released once; the
  // wrapper still holds its own reference to the certificate.
  support->Release();
  extended->Release();
  dispatch->Release();
  raw->Release();
}

}  // namespace
}  // namespace certtest
