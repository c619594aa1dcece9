// Allocation failures in the certificate object: fields, signing, the
// exchange formats, extensions and PKCS#12 files. Every scenario starts from
// a certificate imported from a text made once with nothing injected.
#include <gtest/gtest.h>

#include <filesystem>

#include "OrvaneLib.h"
#include "sweep.h"

namespace af {
namespace {

namespace fs = std::filesystem;

// Builds tables of scenarios for the certificate object and hands them to Sweep, one table for
// ordinary calls and one for PKCS#12 files. A row pairs a function that prepares a fresh object
// with the call under test, and may add a check of the outcome, a reader of the state left behind
// and a note on a known deviation. Keys and certificate texts are made once in a shared static
// fixture, which both tests fetch before they build their rows. Rows hold pointers or references
// into that fixture, so it has to outlive the sweep. Results are mostly compared as rendered DER,
// which covers the whole certificate or key in one string.
constexpr int kPem = ORVANE_EXPORT_FORMAT_PEM;
constexpr int kDer = ORVANE_EXPORT_FORMAT_DER;
constexpr int kDes3 = ORVANE_CIPHER_ALGORITHM_DES3_CBC;
const char kPass[] = "certificate pass phrase";

Object NewCertificate() { return ovtest::Module::Get().Create(CLSID_ov_c_Certificate); }

// A failed outcome is recorded but does not stop the test, because gtest's fatal assertions cannot
// be used in a function that returns a value. A result that is not a BSTR gives an empty string,
// so callers carry on with an empty text.
std::string Text(const Outcome& r) {
  EXPECT_TRUE(r.ok()) << Render(r) << " " << r.description;
  return r.value.vt() == VT_BSTR ? r.value.str() : std::string();
}


// The object a VT_DISPATCH result holds (a new reference).
Object ObjectOf(const Var& value) {
  // Any other variant type, or a null pointer, gives an empty Object, which callers test before
  // they export the key. AddRef comes before the wrapping so that the new Object has a reference
  // of its own beside the one in value.
  if (value.vt() != VT_DISPATCH || value.get()->pdispVal == nullptr) return Object();
  value.get()->pdispVal->AddRef();
  return Object(value.get()->pdispVal);
}

// Keys are compared through this text, so two different objects that hold the same public key
// count as equal. A failed export is rendered as well instead of stopping the test.
std::string PublicDerOf(const Object& key) {
  return Render(Plain(key, "ExportPublicKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}));
}
// The private counterpart of PublicDerOf. The PKCS#12 checks need it because a file has to bring
// back the private half too, which a comparison of public keys would not show.
std::string PrivateDerOf(const Object& key) {
  return Render(Plain(key, "ExportPrivateKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}));
}

// Adds up the lengths of the years from 1900 to year - 1. The 2 is the distance from the base
// date, 30 December 1899, to 1 January 1900. Date(2001) counts 101 years with 25 leap days, 36865
// + 25 = 36890, and returns 36892. The loop does not run for 1900 or earlier, so such years all
// give 2.
double Date(int year) {
  // 1 January of year, as an automation date (days since 1899-12-30).
  int days = 0;
  // Gregorian rule: 1900 divides by 100 but not by 400 and gets 365 days, while 2000 divides by
  // 400 and gets 366.
  for (int y = 1900; y < year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  return days + 2.0;
}

// Filled in two stages: Keys() sets the two key objects, and F() adds the four texts. Code that
// reaches it through Keys() alone cannot count on the texts being there.
struct Fixture {
  Object rsa, dsa;
  std::string pem, der, encrypted_pem, with_extension_pem;
};

// The keys, made once.
Fixture& Keys() {
  // The initialiser must not call Unsigned(), which calls Keys() again: re-entering the
  // initialisation of a static local is undefined behaviour. That is why the certificate texts are
  // made in F() and not here.
  static Fixture x = [] {
    Fixture k;
    k.rsa = ovtest::Module::Get().Create(CLSID_ov_c_RSAKey);
    EXPECT_TRUE(Plain(k.rsa, "GenerateKey", {Var::I4(ORVANE_RSA_KEY_EXPONENT_10001), Var::I4(512)}).ok());
    k.dsa = ovtest::Module::Get().Create(CLSID_ov_c_DSAKey);
    // The order matters: a DSA key is generated from domain parameters, so they have to exist
    // before GenerateKey.
    EXPECT_TRUE(Plain(k.dsa, "GenerateParameters", {Var::I4(512), Var::Str8("")}).ok());
    EXPECT_TRUE(Plain(k.dsa, "GenerateKey", {}).ok());
    return k;
  }();
  return x;
}

// A certificate with every field and the RSA public key, not yet signed.
Object Unsigned() {
  Object c = NewCertificate();
  const std::vector<std::u16string> name = {u"CN", u"Alice", u"O", u"Example", u"C", u"AU"};
  // The puts are chained with &&, so the first one that fails skips the rest, and the function
  // returns an empty Object instead of a half-filled certificate.
  const bool ok = PlainPut(c, "Version", Var::I4(2)).ok() && PlainPut(c, "serialNumber", Var::Str8("4660")).ok() &&
                  PlainPut(c, "subjectFDN", Var::StrArray(name)).ok() &&
                  PlainPut(c, "issuerFDN", Var::StrArray(name)).ok() &&
                  PlainPut(c, "notBefore", Var::Date(Date(2001))).ok() &&
                  PlainPut(c, "notAfter", Var::Date(Date(2031))).ok() &&
                  PlainPut(c, "publicKey", Var::Dispatch(Keys().rsa.get())).ok();
  return ok ? std::move(c) : Object();
}

Object UnsignedWithExtension() {
  Object c = Unsigned();
  // The test of c comes first so that ExtAdd is not called on the empty Object that a failed
  // Unsigned() returns. The extension is added before any signing, since a signature covers the
  // extensions.
  if (!c || !Plain(c, "ExtAdd", {Var::Str8("basicConstraints"), Var::Str8("CA:TRUE"), Var::I4(1)}).ok())
    return Object();
  return c;
}

// The keys and the certificate texts, made once.
Fixture& F() {
  // The static is there only to run the lambda once, on the first call. The texts go into the
  // Fixture owned by Keys(), so F() and Keys() return the same object and later calls find it
  // complete.
  static bool made = [] {
    Fixture& f = Keys();
    Object c = Unsigned();
    EXPECT_TRUE(Plain(c, "Sign", {Var::Dispatch(f.rsa.get()), Var::I4(ORVANE_HASH_ALGORITHM_SHA1)}).ok());
    f.pem = Text(Plain(c, "Export", {Var::I4(kPem), Var::I4(0), Var::Str8("")}));
    f.der = Text(Plain(c, "Export", {Var::I4(kDer), Var::I4(0), Var::Str8("")}));
    // The same signed certificate as pem and der, this time encrypted under kPass, so an import of
    // any of the three should give the same DER.
    f.encrypted_pem = Text(Plain(c, "Export", {Var::I4(kPem), Var::I4(kDes3), Var::Str8(kPass)}));
    // A second certificate that differs from the first by its extension. Scenarios can start from
    // it and then tell the old content from the new after another text is imported.
    Object e = UnsignedWithExtension();
    EXPECT_TRUE(Plain(e, "Sign", {Var::Dispatch(f.rsa.get()), Var::I4(ORVANE_HASH_ALGORITHM_SHA1)}).ok());
    f.with_extension_pem = Text(Plain(e, "Export", {Var::I4(kPem), Var::I4(0), Var::Str8("")}));
    return true;
  }();
  (void)made;
  return Keys();
}

// Takes unencrypted PEM only. A failed import gives an empty Object, not a blank certificate, so a
// set-up that went wrong can be told from one that worked.
Object Imported(const std::string& pem) {
  Object c = NewCertificate();
  if (!Plain(c, "Import", {Var::I4(kPem), Var::Str8(""), Var::Str8(pem)}).ok()) return Object();
  return c;
}

Object Certificate() { return Imported(F().pem); }
Object WithExtension() { return Imported(F().with_extension_pem); }

std::string DerOf(const Object& c) { return Render(Plain(c, "Export", {Var::I4(kDer), Var::I4(0), Var::Str8("")})); }

TEST(AllocFaults, Certificate) {
  // Fetching the fixture here makes the keys and texts before the sweep begins. Otherwise the
  // first set-up function to ask for them would have to generate them.
  Fixture& f = F();
  const std::string pem_file = TempPath("certificate.pem");
  const std::string out_file = TempPath("exported.pem");
  WriteText(pem_file, f.pem);
  const std::vector<std::u16string> other_name = {u"CN", u"Bob", u"OU", u"Unit", u"L", u"Town"};
  auto der = [](const Object& c) { return DerOf(c); };
  // The returned lambda keeps only the pointer to name. That is enough because the names passed in
  // are string literals, which live as long as the program.
  auto getter = [](const char* name) { return [name](const Object& c) { return Get(c, name); }; };
  // Builds a row that puts one field of an unsigned certificate and then reads a field back with
  // PlainGet, so the resulting state is the value itself and not just the status of the put.
  auto setter = [](const char* name, Var value, const char* then_get) -> Scenario {
    return {std::string("put ") + name, Unsigned,
            [name, value](const Object& c) { return Put(c, name, value); }, nullptr,
            [then_get](const Object& c) { return Render(PlainGet(c, then_get)); }};
  };
  // The lambdas copy these pointers and not the key objects. The pointers stay valid for the whole
  // sweep because the fixture is static.
  const Object* rsa = &f.rsa;
  const Object* dsa = &f.dsa;
  std::vector<Scenario> table = {
      {"get Version", Certificate, getter("Version")},
      {"get notBefore", Certificate, getter("notBefore")},
      {"get notAfter", Certificate, getter("notAfter")},
      {"get serialNumber", Certificate, getter("serialNumber")},
      {"get subjectFDN", Certificate, getter("subjectFDN")},
      {"get issuerFDN", Certificate, getter("issuerFDN")},
      {"get sha1Hash", Certificate, getter("sha1Hash")},
      {"get signatureAlgorithmName", Certificate, getter("signatureAlgorithmName")},
      {"get publicKey", Certificate, getter("publicKey"),
       [rsa](const Outcome& r, const Object&) -> std::string {
         // The property may hand out a different object from the one that was put, so the key is
         // judged by its exported DER and not by its pointer.
         Object key = ObjectOf(r.value);
         if (!key) return "no key object: " + Render(r);
         return PublicDerOf(key) == PublicDerOf(*rsa) ? "" : "another key";
       }},
      setter("Version", Var::I4(1), "Version"),
      setter("notBefore", Var::Date(Date(2010)), "notBefore"),
      setter("notAfter", Var::Date(Date(2040)), "notAfter"),
      setter("serialNumber", Var::Str8("123456789012345678901234567890"), "serialNumber"),
      setter("subjectFDN", Var::StrArray(other_name), "subjectFDN"),
      setter("issuerFDN", Var::StrArray(other_name), "issuerFDN"),
      {"put publicKey(DSA)", Unsigned,
       [dsa](const Object& c) { return Put(c, "publicKey", Var::Dispatch(dsa->get())); }, nullptr,
       [](const Object& c) {
         // Reads the key back as DER. If there is no key object, the rendered outcome takes its
         // place, so the state text still says what the getter answered.
         Outcome r = PlainGet(c, "publicKey");
         Object key = ObjectOf(r.value);
         return key ? PublicDerOf(key) : Render(r);
       }},
      {"Sign(RSA)", Unsigned,
       [rsa](const Object& c) {
         // The DER read afterwards includes the signature. This relies on RSA signing giving the
         // same bytes for the same fields and key, which does not hold for the DSA row below.
         return Call(c, "Sign", {Var::Dispatch(rsa->get()), Var::I4(ORVANE_HASH_ALGORITHM_SHA1)});
       },
       nullptr, der, nullptr,
       "OpenSSL 3.0 loses two numbers when moving the legacy RSA key into its provider fails part-way "
       "(EVP_DigestSignInit, n=45 and 46)"},
      {"Sign(RSA, MD5)", Unsigned,
       [rsa](const Object& c) {
         return Call(c, "Sign", {Var::Dispatch(rsa->get()), Var::I4(ORVANE_HASH_ALGORITHM_MD5)});
       },
       nullptr, der, nullptr,
       "as Sign(RSA)"},
      // DSA signatures are randomised: judged by verification.
      {"Sign(DSA)", Unsigned,
       [dsa](const Object& c) {
         return Call(c, "Sign", {Var::Dispatch(dsa->get()), Var::I4(ORVANE_HASH_ALGORITHM_SHA1)});
       },
       [dsa](const Outcome&, const Object& c) -> std::string {
         // VerifySignature reports its verdict as a number, so a call that merely succeeds proves
         // nothing. The rendered value has to be exactly I4(1).
         Outcome v = Plain(c, "VerifySignature", {Var::Dispatch(dsa->get())});
         return Render(v.value) == "I4(1)" ? "" : "does not verify: " + Render(v);
       }},
      {"VerifySignature", Certificate,
       [rsa](const Object& c) { return Call(c, "VerifySignature", {Var::Dispatch(rsa->get())}); }, nullptr, nullptr, nullptr,
       "some allocation failures in X509_verify queue no allocation-failure entry, so they still read as "
       "an invalid signature"},
      {"Import(PEM)", NewCertificate,
       [&f](const Object& c) { return Call(c, "Import", {Var::I4(kPem), Var::Str8(""), Var::Str8(f.pem)}); },
       nullptr, der},
      {"Import(PEM, encrypted) over one", WithExtension,
       [&f](const Object& c) {
         // The object already holds the certificate with the extension, and this text has none.
         // The DER afterwards therefore shows whether the old certificate or the new one is in
         // place.
         return Call(c, "Import", {Var::I4(kPem), Var::Str8(kPass), Var::Str8(f.encrypted_pem)});
       },
       nullptr, der},
      {"Import(DER)", NewCertificate,
       [&f](const Object& c) { return Call(c, "Import", {Var::I4(kDer), Var::Str8(""), Var::Str8(f.der)}); },
       nullptr, der},
      {"Export(PEM)", Certificate,
       [](const Object& c) { return Call(c, "Export", {Var::I4(kPem), Var::I4(0), Var::Str8("")}); }},
      {"Export(DER)", Certificate,
       [](const Object& c) { return Call(c, "Export", {Var::I4(kDer), Var::I4(0), Var::Str8("")}); }},
      {"Export(PEM, DES3)", Certificate,
       [](const Object& c) { return Call(c, "Export", {Var::I4(kPem), Var::I4(kDes3), Var::Str8(kPass)}); },
       [](const Outcome& r, const Object& c) -> std::string {
         // Encrypted text need not be the same from one export to the next, so it is not compared
         // directly. It is imported into a new object with the same pass phrase, and the two
         // certificates are compared as DER.
         Object back = NewCertificate();
         Outcome i = Plain(back, "Import", {Var::I4(kPem), Var::Str8(kPass), r.value});
         if (!i.ok()) return "does not import back: " + i.description;
         return DerOf(back) == DerOf(c) ? "" : "imports as another certificate";
       }},
      {"ExportToFile",
       [out_file] {
         // Deletes the file of the previous run, so an old copy cannot satisfy the check when this
         // run wrote nothing. Removing a file that does not exist is not an error.
         fs::remove(out_file);
         return Certificate();
       },
       [out_file](const Object& c) {
         return Call(c, "ExportToFile",
                     {Var::I4(kPem), Var::I4(0), Var::Str8(""), Var::Str8(out_file), Var::I4(1)});
       },
       [out_file, &f](const Outcome&, const Object&) -> std::string {
         // Demands the exact text: a certificate imported from f.pem has to export to the same PEM
         // again, byte for byte.
         return ReadText(out_file) == f.pem ? "" : "the file holds another text";
       }},
      {"ImportFromFile", NewCertificate,
       [pem_file](const Object& c) {
         return Call(c, "ImportFromFile", {Var::I4(kPem), Var::Str8(""), Var::Str8(pem_file)});
       },
       nullptr, der},
      {"GenerateCertificateText", Certificate, [](const Object& c) { return Call(c, "GenerateCertificateText", {}); }, nullptr, nullptr, nullptr,
       "some allocation failures inside X509_print queue no allocation-failure entry: the text comes back "
       "cut short"},
      {"ExtGetCount", WithExtension, [](const Object& c) { return Call(c, "ExtGetCount", {}); }},
      {"ExtGetAt", WithExtension, [](const Object& c) { return CallWithOuts(c, "ExtGetAt", {Var::I4(0)}, 2); }, nullptr, nullptr, nullptr,
       "a failed buffer growth while printing still reports the extension as printed, with an empty value"},
      {"ExtRemoveAt", UnsignedWithExtension, [](const Object& c) { return Call(c, "ExtRemoveAt", {Var::I4(0)}); }, nullptr,
       der},
      {"ExtAdd(basicConstraints)", Unsigned,
       [](const Object& c) {
         return Call(c, "ExtAdd", {Var::Str8("basicConstraints"), Var::Str8("CA:TRUE,pathlen:3"), Var::I4(1)});
       },
       nullptr, der},
      {"ExtAdd(keyUsage)", Unsigned,
       [](const Object& c) {
         return Call(c, "ExtAdd", {Var::Str8("keyUsage"), Var::Str8("digitalSignature,keyCertSign"), Var::I4(0)});
       },
       nullptr, der},
      {"ExtAdd(subjectAltName)", Unsigned,
       [](const Object& c) {
         // One value string names two alternative names, a DNS name and an e-mail address, so a
         // single call has to build a list of two entries.
         return Call(c, "ExtAdd",
                     {Var::Str8("subjectAltName"), Var::Str8("DNS:example.org,email:a@example.org"), Var::I4(0)});
       },
       nullptr, der},
      {"ExtAdd(by number)", Unsigned,
       [](const Object& c) { return Call(c, "ExtAdd", {Var::Str8("1.2.3.4"), Var::Str8("some text"), Var::I4(0)}); },
       nullptr, der},
  };
  Sweep("Certificate", table);
}

// PKCS#12 files take thousands of allocations a call (the key derivations
// of PKCS#12 iterate): a slow sweep, outside ctest's run (the target
// alloc_faults_slow runs the AllocFaultsSlow suite).
TEST(AllocFaultsSlow, CertificatePkcs12) {
  Fixture& f = F();
  const std::string p12_in = TempPath("in.p12");
  const std::string p12_out = TempPath("out.p12");
  {
    // The input for the import row is written once, before the sweep. The assertion is fatal
    // because that row cannot work without the file, and the inner block lets go of the
    // certificate as soon as the file exists.
    Object c = Certificate();
    ASSERT_TRUE(Plain(c, "ExportToPKCS12File", {Var::Str8(p12_in), Var::I4(1), Var::Str8(kPass),
                                                Var::Str8("friendly"), Var::Dispatch(f.rsa.get())})
                    .ok());
  }
  auto der = [](const Object& c) { return DerOf(c); };
  const Object* rsa = &f.rsa;
  // Both profiles write a file that imports back with the same key and
  // certificate.
  auto export_scenario = [p12_out, rsa](const char* member, const char* known) -> Scenario {
    // The scenario outlives this call, so its functions capture by value. member and known are
    // plain pointers and have to point to string literals.
    return {member,
            [p12_out] {
              fs::remove(p12_out);
              return Certificate();
            },
            [p12_out, rsa, member](const Object& c) {
              return Call(c, member, {Var::Str8(p12_out), Var::I4(1), Var::Str8(kPass), Var::Str8("friendly"),
                                      Var::Dispatch(rsa->get())});
            },
            [p12_out, rsa](const Outcome&, const Object& c) -> std::string {
              // A successful export is not taken at its word: the file is read into a new
              // certificate. The import returns the key as its result and puts the certificate
              // into back, so the two are compared separately.
              Object back = NewCertificate();
              Outcome r = Plain(back, "ImportFromPKCS12File", {Var::Str8(p12_out), Var::Str8(kPass)});
              if (!r.ok()) return "does not import back: " + r.description;
              Object key = ObjectOf(r.value);
              if (!key || PrivateDerOf(key) != PrivateDerOf(*rsa)) return "another key";
              return DerOf(back) == DerOf(c) ? "" : "another certificate";
            },
            nullptr, nullptr, known};
  };
  std::vector<Scenario> table = {
      export_scenario("ExportToPKCS12File",
                      "OpenSSL 3.0 loses two numbers when moving the legacy RSA key into its provider fails part-way "
                      "(n=1663, 1664); the first failure in the key encoding (n=10) fills OpenSSL's encoder method "
                      "store, which then lives as long as the process"),
      export_scenario("ExportToPKCS12FileAES256",
                      "the same two OpenSSL 3.0 leaks (n=1665, 1666: the legacy RSA key moved into its provider; "
                      "n=10: the encoder method store); without the read-back check, PKCS12_create_ex also answered "
                      "success with a certificate bag that no longer paired with the key (n=1711-1714)"),
      {"ImportFromPKCS12File", NewCertificate,
       [p12_in](const Object& c) {
         // The result carries the private key and the object receives the certificate. The check
         // therefore looks at the result, and der looks at the object.
         return Call(c, "ImportFromPKCS12File", {Var::Str8(p12_in), Var::Str8(kPass)});
       },
       [rsa](const Outcome& r, const Object&) -> std::string {
         Object key = ObjectOf(r.value);
         return key && PrivateDerOf(key) == PrivateDerOf(*rsa) ? "" : "another key: " + Render(r);
       },
       der, nullptr,
       "PKCS12_parse can answer success after an allocation failure with the key but without the "
       "certificate (n=4316-4323): the object keeps its old certificate and the call succeeds"},
  };
  Sweep("Certificate (PKCS#12)", table);
}

}  // namespace
}  // namespace af
