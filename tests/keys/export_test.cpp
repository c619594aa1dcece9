// PEM and DER export and import of RSA and DSA keys, checked against the
// openssl command and Python's cryptography.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cipher/cipher_catalogue.h"
#include "key_test_util.h"
#include "keys/Cov_c_DSAKey.h"
#include "keys/Cov_c_RSAKey.h"
#include "keys/key_common.h"

namespace keytest {
namespace {

constexpr int kPem = 0;
constexpr int kDer = 1;
constexpr const char* kRsaExport = "Cov_c_RSAKey::ExportObject()";
constexpr const char* kRsaImport = "Cov_c_RSAKey::ImportPrivateKey()";
constexpr const char* kDsaExport = "Cov_c_DSAKey::ExportObject()";
constexpr const char* kDsaImport = "Cov_c_DSAKey::ImportPrivateKey()";

HRESULT Code(uint32_t value) { return static_cast<HRESULT>(value); }

// The parallel error sets of the two classes.
struct Codes {
  HRESULT pass_phrase, store, read, write, load;
};
const Codes kRsaCodes = {Code(0xC205034E), Code(0xC205034B), Code(0xC205034C), Code(0xC205034D), Code(0xC205034A)};
const Codes kDsaCodes = {Code(0xC205033E), Code(0xC205033B), Code(0xC205033C), Code(0xC205033D), Code(0xC205033A)};

std::string Export(const Object& key, const char* method, int fmt, int algo, const std::u16string& pass) {
  return Ok(key.Call(method, {Var::I4(fmt), Var::I4(algo), Var::Str(pass)}), method);
}

CallResult Import(const Object& key, const char* method, int fmt, const std::u16string& pass, const std::string& text) {
  return key.Call(method, {Var::I4(fmt), Var::Str(pass), Var::Str8(text)});
}

class ExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa_ = new Object(NewRsa());
    ASSERT_EQ(rsa_->Call("GenerateKey", {Var::I4(65537), Var::I4(1024)}).hr, S_OK);
    dsa_ = new Object(NewDsa());
    ASSERT_EQ(dsa_->Call("GenerateParameters", {Var::I4(1024), Var::Str8("")}).hr, S_OK);
    ASSERT_EQ(dsa_->Call("GenerateKey", {}).hr, S_OK);
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete dsa_;
  }
  static std::map<std::string, std::string> DsaGetters(const Object& key) {
    std::map<std::string, std::string> values;
    values["p"] = key.Get("p").value.str();
    values["q"] = key.Get("q").value.str();
    values["g"] = key.Get("g").value.str();
    values["x"] = key.Get("privateKey").value.str();
    values["y"] = key.Get("publicKey").value.str();
    return values;
  }

  static Object* rsa_;
  static Object* dsa_;
};

Object* ExportTest::rsa_ = nullptr;
Object* ExportTest::dsa_ = nullptr;

TEST_F(ExportTest, UnencryptedPrivateKeysOpenWithOpenSslAndCryptography) {
  std::string rsa_pem = Export(*rsa_, "ExportPrivateKey", kPem, 0, u"ignored");
  EXPECT_EQ(rsa_pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(rsa_pem.find("ENCRYPTED"), std::string::npos);
  int status = -1;
  std::string out = OpenSsl("rsa -check -noout -in " + ovtest::ShellQuote(WriteTemp("rsa.pem", rsa_pem)), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("RSA key ok"), std::string::npos) << out;
  std::string rsa_der = Export(*rsa_, "ExportPrivateKey", kDer, 0, u"");
  EXPECT_EQ(PythonNumbers("rsa", "pem", "private", rsa_pem), PythonNumbers("rsa", "der", "private", rsa_der));

  std::string dsa_pem = Export(*dsa_, "ExportPrivateKey", kPem, 0, u"");
  EXPECT_EQ(dsa_pem.rfind("-----BEGIN DSA PRIVATE KEY-----\n", 0), 0u);
  out = OpenSsl("dsa -noout -text -in " + ovtest::ShellQuote(WriteTemp("dsa.pem", dsa_pem)), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Private-Key: (1024 bit)"), std::string::npos) << out;
  EXPECT_EQ(PythonNumbers("dsa", "pem", "private", dsa_pem), DsaGetters(*dsa_));

  // Read back, every component is equal.
  Object rsa_back = NewRsa();
  ASSERT_EQ(Import(rsa_back, "ImportPrivateKey", kPem, u"", rsa_pem).hr, S_OK);
  EXPECT_EQ(Export(rsa_back, "ExportPrivateKey", kDer, 0, u""), rsa_der);
  Object dsa_back = NewDsa();
  ASSERT_EQ(Import(dsa_back, "ImportPrivateKey", kPem, u"", dsa_pem).hr, S_OK);
  EXPECT_EQ(DsaGetters(dsa_back), DsaGetters(*dsa_));
}

TEST_F(ExportTest, EncryptedPemOpensWithThePassPhraseKeyNotThePassPhrase) {
  const std::u16string pass = u"p\u00e4ss w\u00f6rd";
  const std::string key_hex = ReferencePassPhraseKeyHex(pass);
  struct Case {
    const Object* key;
    const char* kind;
    Codes codes;
    const char* import_source;
  };
  const Case cases[] = {{rsa_, "rsa", kRsaCodes, kRsaImport}, {dsa_, "dsa", kDsaCodes, kDsaImport}};
  for (const Case& c : cases) {
    for (int algo : {ORVANE_CIPHER_ALGORITHM_DES3_CBC, ORVANE_CIPHER_ALGORITHM_DES_CBC}) {
      std::string where = std::string(c.kind) + " algo " + std::to_string(algo);
      std::string pem = Export(*c.key, "ExportPrivateKey", kPem, algo, pass);
      EXPECT_NE(pem.find("\nProc-Type: 4,ENCRYPTED\n"), std::string::npos) << pem;
      const char* cipher = algo == ORVANE_CIPHER_ALGORITHM_DES3_CBC ? "DES-EDE3-CBC," : "DES-CBC,";
      EXPECT_NE(pem.find(std::string("\nDEK-Info: ") + cipher), std::string::npos) << pem;
      std::string path = WriteTemp(std::string(c.kind) + "-enc.pem", pem);
      EXPECT_EQ(Python({"open_pem", path, key_hex}), "OK") << where;
      const std::string utf8 = ovtest::Utf8(pass);
      EXPECT_NE(Python({"open_pem", path, ovtest::Hex(std::vector<uint8_t>(utf8.begin(), utf8.end()))}), "OK") << where;
      int status = 0;
      std::string out = OpenSsl(std::string(c.kind) + " -noout -passin pass:" + ovtest::ShellQuote(ovtest::Utf8(pass)) +
                                    " -in " + ovtest::ShellQuote(path),
                                &status);
      EXPECT_NE(status, 0) << out;

      Object back = std::string(c.kind) == "rsa" ? NewRsa() : NewDsa();
      EXPECT_EQ(Import(back, "ImportPrivateKey", kPem, pass, pem).hr, S_OK) << where;
      EXPECT_EQ(Export(back, "ExportPrivateKey", kDer, 0, u""), Export(*c.key, "ExportPrivateKey", kDer, 0, u""));
      std::u16string wrong = pass;
      wrong[3] = u'x';
      ExpectFailure(Import(back, "ImportPrivateKey", kPem, wrong, pem), c.codes.load, c.import_source, where);
      ExpectFailure(Import(back, "ImportPrivateKey", kPem, u"", pem), c.codes.load, c.import_source, where);
      ExpectFailure(back.Call("ImportPrivateKey", {Var::I4(kPem), Var::NullStr(), Var::Str8(pem)}), c.codes.load,
                    c.import_source, where);
    }
  }
}

TEST_F(ExportTest, PassPhraseKeyIsBytesToKeyOverTheUtf16Bytes) {
  for (const std::u16string& pass :
       {std::u16string(u"a"), std::u16string(u"abc"), std::u16string(u"\u4e2d\u6587"), std::u16string(300, u'z')}) {
    std::array<uint8_t, 32> key{};
    BSTR bstr = SysAllocStringLen(pass.data(), static_cast<UINT>(pass.size()));
    EXPECT_EQ(ov::PemPassPhraseKey(bstr, &key), 32u);
    SysFreeString(bstr);
    EXPECT_EQ(ovtest::Hex(std::vector<uint8_t>(key.begin(), key.end())), ReferencePassPhraseKeyHex(pass));
  }
  std::array<uint8_t, 32> key{};
  EXPECT_EQ(ov::PemPassPhraseKey(static_cast<BSTR>(nullptr), &key), 0u);
  BSTR empty = SysAllocString(u"");
  EXPECT_EQ(ov::PemPassPhraseKey(empty, &key), 0u);
  SysFreeString(empty);
}

// Which catalogue rows OpenSSL's PEM layer can encrypt with: every row that
// has an IV and an OpenSSL cipher. ECB rows and RC4 (no IV) and IDEA (not in
// this OpenSSL) fail with the store error; the library's own ciphers are
// refused before anything else.
TEST_F(ExportTest, PemEncryptionByCatalogueRow) {
  const std::u16string pass = u"secret";
  std::set<int32_t> stored;
  for (const ov::CipherEntry& entry : ov::CipherCatalogue()) {
    std::string where = std::string("row ") + entry.name;
    CallResult r = rsa_->Call("ExportPublicKey", {Var::I4(kPem), Var::I4(entry.algorithm), Var::Str(pass)});
    if (ov::IsRefusedExportAlgorithm(entry.algorithm)) {
      EXPECT_EQ(entry.backend, ov::CipherBackend::kOwnBlock) << where;
      ExpectFailure(r, Code(0xC205033F), kRsaExport, where);
      ExpectFailure(dsa_->Call("ExportParameters", {Var::I4(kDer), Var::I4(entry.algorithm), Var::Str(pass)}),
                    Code(0xC205033F), kDsaExport, where);
      continue;
    }
    bool expect_ok = entry.algorithm == 0 || (entry.backend == ov::CipherBackend::kOpenSsl && entry.block_size > 0 &&
                                              std::string(entry.name).find("ECB") == std::string::npos &&
                                              entry.algorithm != ORVANE_CIPHER_ALGORITHM_RC4);
    if (!expect_ok) {
      ExpectFailure(r, kRsaCodes.store, kRsaExport, where);
      continue;
    }
    ASSERT_EQ(r.hr, S_OK) << where << ": " << r.description;
    stored.insert(entry.algorithm);
    std::string pem = r.value.str();
    EXPECT_EQ(pem.find("ENCRYPTED") != std::string::npos, entry.algorithm != 0) << where;
    Object back = NewRsa();
    ASSERT_EQ(Import(back, "ImportPublicKey", kPem, pass, pem).hr, S_OK) << where;
    EXPECT_EQ(Export(back, "ExportPublicKey", kDer, 0, u""), Export(*rsa_, "ExportPublicKey", kDer, 0, u""));
  }
  // The rows that work on this OpenSSL.
  const std::set<int32_t> expected = {0, 17, 18, 19, 33, 34, 35, 50, 51, 52, 54, 55, 56, 58, 59, 60};
  EXPECT_EQ(stored, expected);
}

TEST_F(ExportTest, FormatsAlgorithmsAndPassPhraseChecks) {
  std::string public_der = Export(*rsa_, "ExportPublicKey", kDer, ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC, u"any");
  EXPECT_EQ(public_der.substr(0, 2), "30");
  std::map<std::string, std::string> pub = PythonNumbers("rsa", "der", "public", public_der);
  std::map<std::string, std::string> priv =
      PythonNumbers("rsa", "der", "private", Export(*rsa_, "ExportPrivateKey", kDer, 0, u""));
  EXPECT_EQ(pub["n"], priv["n"]);
  EXPECT_EQ(pub["e"], "010001");
  std::string pem = Export(*rsa_, "ExportPublicKey", kPem, 0, u"");
  EXPECT_EQ(pem.rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);
  int status = 0;
  OpenSsl("rsa -RSAPublicKey_in -noout -in " + ovtest::ShellQuote(WriteTemp("pub.pem", pem)), &status);
  EXPECT_EQ(status, 0);
  std::string params = Export(*dsa_, "ExportParameters", kDer, 0, u"");
  std::map<std::string, std::string> numbers = PythonNumbers("dsa", "der", "parameters", params);
  EXPECT_EQ(numbers["p"], dsa_->Get("p").value.str());
  EXPECT_EQ(numbers["g"], dsa_->Get("g").value.str());

  std::vector<ovtest::FailureCase> cases = {
      {"DER, algorithm 64",
       rsa_,
       "ExportPublicKey",
       {Var::I4(kDer), Var::I4(64), Var::Str8("")},
       Code(0xC205033F),
       kRsaExport},
      {"PEM, algorithm 2000",
       rsa_,
       "ExportPrivateKey",
       {Var::I4(kPem), Var::I4(2000), Var::Str8("x")},
       Code(0xC2050101),
       kRsaExport},
      {"format 2", rsa_, "ExportPrivateKey", {Var::I4(2), Var::I4(0), Var::Str8("")}, Code(0xC2050340), kRsaExport},
      {"DSA format 2", dsa_, "ExportParameters", {Var::I4(2), Var::I4(0), Var::Str8("")}, Code(0xC2050340), kDsaExport},
      {"no pass phrase",
       rsa_,
       "ExportPrivateKey",
       {Var::I4(kPem), Var::I4(56), Var::Str8("")},
       kRsaCodes.pass_phrase,
       kRsaExport},
      {"null pass phrase",
       dsa_,
       "ExportPrivateKey",
       {Var::I4(kPem), Var::I4(52), Var::NullStr()},
       kDsaCodes.pass_phrase,
       kDsaExport},
      {"refused before the pass phrase",
       dsa_,
       "ExportPublicKey",
       {Var::I4(kPem), Var::I4(80), Var::NullStr()},
       Code(0xC205033F),
       kDsaExport},
      {"import format 2, null",
       rsa_,
       "ImportPrivateKey",
       {Var::I4(2), Var::Str8(""), Var::NullStr()},
       E_INVALIDARG,
       kRsaImport},
      {"import format 2",
       rsa_,
       "ImportPrivateKey",
       {Var::I4(2), Var::Str8(""), Var::Str8("anything")},
       Code(0xC2050340),
       kRsaImport},
      {"import DER empty",
       dsa_,
       "ImportPrivateKey",
       {Var::I4(kDer), Var::Str8(""), Var::Str8("")},
       kDsaCodes.load,
       kDsaImport},
  };
  ovtest::ExpectFailures(cases);
  EXPECT_EQ(rsa_->Call("ExportPrivateKey", {Var::I4(kDer), Var::I4(2000), Var::Str8("")}).hr, S_OK);
  EXPECT_EQ(rsa_->Call("ExportPrivateKey", {Var::I4(kPem), Var::I4(0), Var::NullStr()}).hr, S_OK);
}

TEST_F(ExportTest, FreshObjectsRefuseToExportAndStayUsable) {
  Object rsa = NewRsa();
  Object dsa = NewDsa();
  for (int fmt : {kPem, kDer}) {
    for (const char* method : {"ExportPrivateKey", "ExportPublicKey"}) {
      ExpectFailure(rsa.Call(method, {Var::I4(fmt), Var::I4(0), Var::Str8("")}), kRsaCodes.store, kRsaExport, method);
      ExpectFailure(dsa.Call(method, {Var::I4(fmt), Var::I4(0), Var::Str8("")}), kDsaCodes.store, kDsaExport, method);
    }
    ExpectFailure(dsa.Call("ExportParameters", {Var::I4(fmt), Var::I4(0), Var::Str8("")}), kDsaCodes.store, kDsaExport,
                  "parameters");
  }
  // A public key alone cannot be written as a private key.
  Object public_only = NewRsa();
  ASSERT_EQ(Import(public_only, "ImportPublicKey", kDer, u"", Export(*rsa_, "ExportPublicKey", kDer, 0, u"")).hr, S_OK);
  ExpectFailure(public_only.Call("ExportPrivateKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}), kRsaCodes.store,
                kRsaExport, "public only");
  ASSERT_EQ(rsa.Call("GenerateKey", {Var::I4(3), Var::I4(512)}).hr, S_OK);
  EXPECT_EQ(rsa.Call("ExportPrivateKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}).hr, S_OK);
}

TEST_F(ExportTest, ImportPicksTheBlockWithThePartsLabel) {
  std::string private_pem = Export(*rsa_, "ExportPrivateKey", kPem, 0, u"");
  std::string public_pem = Export(*rsa_, "ExportPublicKey", kPem, 0, u"");
  Object key = NewRsa();
  ASSERT_EQ(Import(key, "ImportPublicKey", kPem, u"", "some text\n" + private_pem + public_pem).hr, S_OK);
  EXPECT_EQ(Export(key, "ExportPublicKey", kDer, 0, u""), Export(*rsa_, "ExportPublicKey", kDer, 0, u""));
  // Only the public part came in.
  ExpectFailure(key.Call("Sign", {Var::I4(42), Var::Str8("0011")}), Code(0xC2050355), "Cov_c_RSAKey::Sign()", "sign");
  ExpectFailure(Import(key, "ImportPublicKey", kPem, u"", private_pem), kRsaCodes.load, kRsaImport, "private only");

  // DSA: importing parameters or a public key drops the private key.
  Object dsa = NewDsa();
  ASSERT_EQ(Import(dsa, "ImportPrivateKey", kDer, u"", Export(*dsa_, "ExportPrivateKey", kDer, 0, u"")).hr, S_OK);
  ASSERT_EQ(Import(dsa, "ImportPublicKey", kPem, u"", Export(*dsa_, "ExportPublicKey", kPem, 0, u"")).hr, S_OK);
  ExpectFailure(dsa.Get("privateKey"), Code(0xC2050334), "Cov_c_DSAKey::get_privateKey()", "x gone");
  EXPECT_EQ(dsa.Get("publicKey").value.str(), dsa_->Get("publicKey").value.str());
  ASSERT_EQ(Import(dsa, "ImportParameters", kPem, u"", Export(*dsa_, "ExportParameters", kPem, 0, u"")).hr, S_OK);
  ExpectFailure(dsa.Get("publicKey"), Code(0xC2050333), "Cov_c_DSAKey::get_publicKey()", "y gone");
  EXPECT_EQ(dsa.Get("q").value.str(), dsa_->Get("q").value.str());
  std::map<std::string, std::string> pub =
      PythonNumbers("dsa", "der", "public", Export(*dsa_, "ExportPublicKey", kDer, 0, u""));
  EXPECT_EQ(pub["y"], dsa_->Get("publicKey").value.str());
  EXPECT_EQ(pub["p"], dsa_->Get("p").value.str());
}

TEST_F(ExportTest, DsaPublicKeyAsIntegerAloneComesBackTheSameWay) {
  Object dsa = NewDsa();
  ASSERT_EQ(Import(dsa, "ImportPublicKey", kDer, u"", "02020123").hr, S_OK);
  EXPECT_EQ(dsa.Get("publicKey").value.str(), "0123");
  EXPECT_EQ(dsa.Get("p").value.str(), "");
  EXPECT_EQ(Export(dsa, "ExportPublicKey", kDer, 0, u""), "02020123");
  std::string pem = Export(dsa, "ExportPublicKey", kPem, 0, u"");
  Object back = NewDsa();
  ASSERT_EQ(Import(back, "ImportPublicKey", kPem, u"", pem).hr, S_OK);
  EXPECT_EQ(back.Get("publicKey").value.str(), "0123");
}

TEST_F(ExportTest, KeysMadeByOpenSslImportWithTheSameComponents) {
  std::string dir = ovtest::TempDir();
  auto q = [](const std::string& path) { return ovtest::ShellQuote(path); };
  int status = 0;
  std::string rsa_pem = dir + "/ossl-rsa.pem", rsa_der = dir + "/ossl-rsa.der", rsa_pub = dir + "/ossl-rsa-pub.pem";
  ASSERT_EQ((OpenSsl("genrsa -traditional -out " + q(rsa_pem) + " 1024", &status), status), 0);
  ASSERT_EQ((OpenSsl("rsa -in " + q(rsa_pem) + " -traditional -outform DER -out " + q(rsa_der), &status), status), 0);
  ASSERT_EQ((OpenSsl("rsa -in " + q(rsa_pem) + " -RSAPublicKey_out -out " + q(rsa_pub), &status), status), 0);
  std::vector<uint8_t> der = ReadFileBytes(rsa_der);
  std::string pem_text;
  {
    std::vector<uint8_t> bytes = ReadFileBytes(rsa_pem);
    pem_text.assign(bytes.begin(), bytes.end());
  }
  Object from_pem = NewRsa();
  ASSERT_EQ(Import(from_pem, "ImportPrivateKey", kPem, u"", pem_text).hr, S_OK);
  EXPECT_EQ(Export(from_pem, "ExportPrivateKey", kDer, 0, u""), ovtest::Hex(der));
  Object from_der = NewRsa();
  ASSERT_EQ(Import(from_der, "ImportPrivateKey", kDer, u"", ovtest::Hex(der)).hr, S_OK);
  EXPECT_EQ(PythonNumbers("rsa", "der", "private", Export(from_der, "ExportPrivateKey", kDer, 0, u"")),
            PythonNumbers("rsa", "pem", "private", pem_text));
  std::vector<uint8_t> pub_bytes = ReadFileBytes(rsa_pub);
  Object from_pub = NewRsa();
  ASSERT_EQ(Import(from_pub, "ImportPublicKey", kPem, u"", std::string(pub_bytes.begin(), pub_bytes.end())).hr, S_OK);
  EXPECT_EQ(PythonNumbers("rsa", "der", "public", Export(from_pub, "ExportPublicKey", kDer, 0, u""))["n"],
            PythonNumbers("rsa", "pem", "private", pem_text)["n"]);

  std::string params = dir + "/ossl-dsa-params.pem", dsa_key = dir + "/ossl-dsa-pk8.pem",
              dsa_pem = dir + "/ossl-dsa.pem", dsa_der = dir + "/ossl-dsa.der", params_der = dir + "/ossl-params.der";
  ASSERT_EQ((OpenSsl("dsaparam -out " + q(params) + " 1024", &status), status), 0);
  ASSERT_EQ((OpenSsl("gendsa -out " + q(dsa_key) + " " + q(params), &status), status), 0);
  ASSERT_EQ((OpenSsl("dsa -in " + q(dsa_key) + " -out " + q(dsa_pem), &status), status), 0);
  ASSERT_EQ((OpenSsl("dsa -in " + q(dsa_key) + " -outform DER -out " + q(dsa_der), &status), status), 0);
  ASSERT_EQ((OpenSsl("dsaparam -in " + q(params) + " -outform DER -out " + q(params_der), &status), status), 0);
  std::vector<uint8_t> dsa_pem_bytes = ReadFileBytes(dsa_pem);
  std::string dsa_text(dsa_pem_bytes.begin(), dsa_pem_bytes.end());
  std::map<std::string, std::string> reference = PythonNumbers("dsa", "pem", "private", dsa_text);
  Object dsa_from_pem = NewDsa();
  ASSERT_EQ(Import(dsa_from_pem, "ImportPrivateKey", kPem, u"", dsa_text).hr, S_OK);
  EXPECT_EQ(DsaGetters(dsa_from_pem), reference);
  Object dsa_from_der = NewDsa();
  ASSERT_EQ(Import(dsa_from_der, "ImportPrivateKey", kDer, u"", ovtest::Hex(ReadFileBytes(dsa_der))).hr, S_OK);
  EXPECT_EQ(DsaGetters(dsa_from_der), reference);
  Object params_only = NewDsa();
  ASSERT_EQ(Import(params_only, "ImportParameters", kDer, u"", ovtest::Hex(ReadFileBytes(params_der))).hr, S_OK);
  EXPECT_EQ(params_only.Get("p").value.str(), reference["p"]);
  std::vector<uint8_t> params_pem = ReadFileBytes(params);
  Object params_pem_only = NewDsa();
  ASSERT_EQ(
      Import(params_pem_only, "ImportParameters", kPem, u"", std::string(params_pem.begin(), params_pem.end())).hr,
      S_OK);
  EXPECT_EQ(params_pem_only.Get("g").value.str(), reference["g"]);
}

// Whatever the text, an import either succeeds or reports the class's load
// (or write) error and leaves the key as it was.
TEST_F(ExportTest, BadInputIsRefusedAndLeavesTheKeyUnchanged) {
  std::string der = Export(*rsa_, "ExportPrivateKey", kDer, 0, u"");
  std::string pem = Export(*rsa_, "ExportPrivateKey", kPem, 0, u"");
  std::string encrypted = Export(*rsa_, "ExportPrivateKey", kPem, ORVANE_CIPHER_ALGORITHM_DES3_CBC, u"pw");
  std::string dsa_pem = Export(*dsa_, "ExportPrivateKey", kPem, 0, u"");
  // A changed character in the body may still decode (to another key); one
  // in the outer SEQUENCE header cannot.
  std::string damaged = pem;
  damaged[32] = 'A';
  std::string cut_body = pem.substr(0, pem.size() / 2) + "\n-----END RSA PRIVATE KEY-----\n";
  const std::pair<const char*, std::pair<int, std::string>> inputs[] = {
      {"truncated DER", {kDer, der.substr(0, der.size() / 2)}},
      {"DER cut by one byte", {kDer, der.substr(0, der.size() - 2)}},
      {"odd DER hex", {kDer, der.substr(0, 7)}},
      {"junk hex", {kDer, "zzzzzzzzzz"}},
      {"DER of another kind", {kDer, Export(*dsa_, "ExportPrivateKey", kDer, 0, u"")}},
      {"DER length bomb", {kDer, "3084FFFFFFFF020100"}},
      {"garbage PEM", {kPem, "-----BEGIN RSA PRIVATE KEY-----\n!!!!\n-----END RSA PRIVATE KEY-----\n"}},
      {"truncated PEM", {kPem, pem.substr(0, pem.size() / 2)}},
      {"PEM body cut", {kPem, cut_body}},
      {"damaged PEM", {kPem, damaged}},
      {"wrong label", {kPem, dsa_pem}},
      {"encrypted, wrong pass phrase", {kPem, encrypted}},
      {"plain text", {kPem, "hello"}},
      {"empty PEM", {kPem, ""}},
  };
  Object key = NewRsa();
  ASSERT_EQ(Import(key, "ImportPrivateKey", kDer, u"", der).hr, S_OK);
  for (const auto& [name, input] : inputs) {
    CallResult r = Import(key, "ImportPrivateKey", input.first, u"not it", input.second);
    EXPECT_NE(r.hr, S_OK) << name;
    EXPECT_EQ(static_cast<uint32_t>(r.status()), static_cast<uint32_t>(kRsaCodes.load)) << name;
    EXPECT_EQ(r.source, kRsaImport) << name;
    EXPECT_EQ(Export(key, "ExportPrivateKey", kDer, 0, u""), der) << name;
  }
  // The same inputs on every DSA import method.
  Object dsa = NewDsa();
  for (const char* method : {"ImportPrivateKey", "ImportPublicKey", "ImportParameters"}) {
    for (const auto& [name, input] : inputs) {
      CallResult r = Import(dsa, method, input.first, u"not it", input.second);
      if (r.hr == S_OK) continue;  // the DSA DER of "another kind" is a DSA key
      EXPECT_EQ(static_cast<uint32_t>(r.status()), static_cast<uint32_t>(kDsaCodes.load)) << method << " " << name;
    }
  }
}

template <class Key>
std::string DerHex(const Key* key, int (*encode)(const Key*, unsigned char**)) {
  unsigned char* der = nullptr;
  int n = encode(key, &der);
  if (n <= 0) return "(no encoding)";
  std::string hex = ovtest::Hex(std::vector<uint8_t>(der, der + n));
  OPENSSL_free(der);
  return hex;
}

template <class Class>
Object Wrap(Class* key) {
  IDispatch* dispatch = nullptr;
  key->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  return Object(dispatch);
}

// How the certificate hands OpenSSL structures to fresh key objects.
TEST(AssignKeys, RsaCopiesCarryWhatTheirEncodingCarries) {
  RSA* source = RSA_new();
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  ASSERT_EQ(RSA_generate_key_ex(source, 512, e, nullptr), 1);
  ov::Cov_c_RSAKey* key = ov::Cov_c_RSAKey::CreateOwned();
  ASSERT_NE(key, nullptr);
  Object object = Wrap(key);
  EXPECT_TRUE(ov::AssignPrivateKey(key, source));
  EXPECT_EQ(Export(object, "ExportPrivateKey", kDer, 0, u""), DerHex(source, &i2d_RSAPrivateKey));
  EXPECT_NE(key->structure(), source);  // a copy, not the structure itself
  EXPECT_TRUE(ov::AssignPublicKey(key, source));
  EXPECT_EQ(Export(object, "ExportPublicKey", kDer, 0, u""), DerHex(source, &i2d_RSAPublicKey));
  ExpectFailure(object.Call("Sign", {Var::I4(42), Var::Str8("0011")}), Code(0xC2050355), "Cov_c_RSAKey::Sign()",
                "public copy");
  EXPECT_FALSE(ov::AssignPublicKey(key, nullptr));
  ExpectFailure(object.Call("Sign", {Var::I4(42), Var::Str8("0011")}), E_OUTOFMEMORY, "Cov_c_RSAKey::Sign()",
                "no structure");
  ExpectFailure(object.Call("ExportPublicKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}), E_OUTOFMEMORY, kRsaExport,
                "no structure");
  EXPECT_EQ(object.Get("keyType").value.get()->lVal, 2);
  RSA* empty = RSA_new();
  EXPECT_FALSE(ov::AssignPrivateKey(key, empty));
  // An import brings a structure back.
  ASSERT_EQ(
      object.Call("ImportPrivateKey", {Var::I4(kDer), Var::Str8(""), Var::Str8(DerHex(source, &i2d_RSAPrivateKey))}).hr,
      S_OK);
  EXPECT_EQ(object.Call("Sign", {Var::I4(42), Var::Str8("0011")}).hr, S_OK);
  RSA_free(empty);
  RSA_free(source);
  BN_free(e);
  key->Release();
}

TEST(AssignKeys, DsaCopiesKeepParametersWhenTheSourceHasThem) {
  DSA* source = DSA_new();
  ASSERT_EQ(DSA_generate_parameters_ex(source, 512, nullptr, 0, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(DSA_generate_key(source), 1);
  ov::Cov_c_DSAKey* key = ov::Cov_c_DSAKey::CreateOwned();
  Object object = Wrap(key);
  EXPECT_TRUE(ov::AssignPrivateKey(key, source));
  EXPECT_EQ(Export(object, "ExportPrivateKey", kDer, 0, u""), DerHex(source, &i2d_DSAPrivateKey));
  EXPECT_TRUE(ov::AssignPublicKey(key, source));
  EXPECT_EQ(Export(object, "ExportPublicKey", kDer, 0, u""), DerHex(source, &i2d_DSAPublicKey));
  ExpectFailure(object.Get("privateKey"), Code(0xC2050334), "Cov_c_DSAKey::get_privateKey()", "public copy");
  // A source without parameters is copied as its public key alone.
  DSA* bare = DSA_new();
  DSA_set0_key(bare, BN_dup(DSA_get0_pub_key(source)), nullptr);
  EXPECT_TRUE(ov::AssignPublicKey(key, bare));
  EXPECT_EQ(object.Get("p").value.str(), "");
  std::string der = Export(object, "ExportPublicKey", kDer, 0, u"");
  EXPECT_EQ(der.substr(0, 2), "02");
  EXPECT_FALSE(ov::AssignPrivateKey(key, nullptr));
  DSA_free(bare);
  DSA_free(source);
  key->Release();
}

}  // namespace
}  // namespace keytest
