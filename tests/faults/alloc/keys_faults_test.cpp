// Allocation failures in the RSA, DSA and Diffie-Hellman key objects. Keys
// and parameters are made once with nothing injected and imported into each
// fresh object; the generations are swept at the smallest sizes.
#include <gtest/gtest.h>

#include "OrvaneLib.h"
#include "sweep.h"

namespace af {
namespace {

constexpr int kPem = ORVANE_EXPORT_FORMAT_PEM;
constexpr int kDer = ORVANE_EXPORT_FORMAT_DER;
constexpr int kDes3 = ORVANE_CIPHER_ALGORITHM_DES3_CBC;
const char kPass[] = "key pass phrase";
const char kDigest[] = "A9993E364706816ABA3E25717850C26C9CD0D89D";  // SHA-1 of "abc"
// Forty hex digits, 20 bytes if read as hex: the same length as the 160-bit q that the parameter
// check below expects.
const char kDsaSeed[] = "00112233445566778899AABBCCDDEEFF00112233";

Object NewRsa() { return ovtest::Module::Get().Create(CLSID_ov_c_RSAKey); }
Object NewDsa() { return ovtest::Module::Get().Create(CLSID_ov_c_DSAKey); }
Object NewDh() { return ovtest::Module::Get().Create(CLSID_ov_c_DHKey); }

// Unwraps a string result. A failed call is recorded as a test failure but does not stop the
// caller, which then goes on with an empty string if the value is not a BSTR.
std::string Text(const Outcome& r) {
  EXPECT_TRUE(r.ok()) << Render(r) << " " << r.description;
  return r.value.vt() == VT_BSTR ? r.value.str() : std::string();
}

// Makes a fresh object through the given factory and imports the text into it with nothing
// injected. A failed import gives an empty object, so a scenario using this as its setup is
// reported as a failed setup and not swept on a half-made key.
Object Imported(Object (*make)(), const char* method, int fmt, const std::string& text,
                const std::string& pass = "") {
  Object key = make();
  if (!Plain(key, method, {Var::I4(fmt), Var::Str8(pass), Var::Str8(text)}).ok()) return Object();
  return key;
}

// Renders the whole outcome, status included. An export that fails therefore gives a text of its
// own that is compared like any other, and does not end the test.
std::string ExportOf(const Object& key, const char* method, int fmt) {
  return Render(Plain(key, method, {Var::I4(fmt), Var::I4(0), Var::Str8("")}));
}

// The key's private DER, as the object exports it.
std::string PrivateDer(const Object& key) { return ExportOf(key, "ExportPrivateKey", kDer); }

// An encrypted PEM export is salted at random: it must import back to the
// same key.
std::function<std::string(const Outcome&, const Object&)> ImportsBack(Object (*make)(), const char* import,
                                                                      const char* exporter, int fmt) {
  // The names captured here are plain pointers, which is sound because the callers pass string
  // literals. Sweep calls this check only for a successful outcome, so r holds the exported text.
  return [make, import, exporter, fmt](const Outcome& r, const Object& key) -> std::string {
    Object back = Imported(make, import, kPem, r.value.str(), kPass);
    if (!back) return "does not import back";
    // The encrypted texts cannot be compared, so both keys are exported again in the format the
    // caller chose, without encryption, and those texts must agree.
    return ExportOf(back, exporter, fmt) == ExportOf(key, exporter, fmt) ? "" : "imports as another key";
  };
}

// One RSA key in each exported form, with a signature and two ciphertexts made by it, so that
// scenarios for import, verification and decryption have input that does not depend on the call
// under test.
struct RsaFixture {
  std::string private_pem, private_der, public_pem, public_der, signature, private_encrypted, public_encrypted;
  std::string encrypted_pem;
};

// Builds the fixture on the first call and keeps it for the life of the process. The scenarios
// hold references into it, and the test asks for it before building its table, so key generation
// happens outside the sweep.
const RsaFixture& Rsa() {
  static const RsaFixture f = [] {
    RsaFixture r;
    Object key = NewRsa();
    // EXPECT and not ASSERT, as ASSERT cannot be used in a function that returns a value. A failed
    // step is recorded and the remaining ones still run.
    EXPECT_TRUE(Plain(key, "GenerateKey", {Var::I4(ORVANE_RSA_KEY_EXPONENT_10001), Var::I4(512)}).ok());
    r.private_pem = Text(Plain(key, "ExportPrivateKey", {Var::I4(kPem), Var::I4(0), Var::Str8("")}));
    r.private_der = Text(Plain(key, "ExportPrivateKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}));
    r.public_pem = Text(Plain(key, "ExportPublicKey", {Var::I4(kPem), Var::I4(0), Var::Str8("")}));
    r.public_der = Text(Plain(key, "ExportPublicKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}));
    r.encrypted_pem = Text(Plain(key, "ExportPrivateKey", {Var::I4(kPem), Var::I4(kDes3), Var::Str8(kPass)}));
    r.signature = Text(Plain(key, "Sign", {Var::I4(ORVANE_RSA_SIGN_ALGORITHM_SHA1), Var::Str8(kDigest)}));
    // The two ciphertexts are used crosswise: what the private key encrypted is input for
    // PublicDecrypt, and what the public key encrypted is input for PrivateDecrypt.
    r.private_encrypted = Text(Plain(key, "PrivateEncrypt", {Var::Str8("0102030405")}));
    r.public_encrypted = Text(Plain(key, "PublicEncrypt", {Var::Str8("0102030405")}));
    return r;
  }();
  return f;
}

// Setup for scenarios that need a key in place. It imports the stored PEM each time, which gives
// every run the same key without paying for a new generation.
Object RsaKey() { return Imported(NewRsa, "ImportPrivateKey", kPem, Rsa().private_pem); }

TEST(AllocFaults, RSAKey) {
  const RsaFixture& f = Rsa();
  // Check for a freshly generated key. Its numbers differ from run to run, so there is no
  // reference text to compare; the key is right if it can sign the digest and then verify that
  // signature.
  auto sign_verify = [](const Outcome&, const Object& key) -> std::string {
    Outcome s = Plain(key, "Sign", {Var::I4(ORVANE_RSA_SIGN_ALGORITHM_SHA1), Var::Str8(kDigest)});
    if (!s.ok()) return "cannot sign: " + s.description;
    Outcome v = Plain(key, "Verify", {Var::I4(ORVANE_RSA_SIGN_ALGORITHM_SHA1), Var::Str8(kDigest), s.value});
    // A failed Verify does not render as "true" either, so one comparison covers both an error and
    // a negative answer.
    return Render(v.value) == "true" ? "" : "its signature does not verify";
  };
  // The two follow-up steps for imports. The import call itself returns nothing that tells the
  // keys apart, so the key is exported again and compared with the export from the reference run.
  // After a public import the public export is the one to use.
  auto private_der = [](const Object& key) { return PrivateDer(key); };
  auto public_der = [](const Object& key) { return ExportOf(key, "ExportPublicKey", kDer); };
  std::vector<Scenario> table = {
      {"keyType", RsaKey, [](const Object& k) { return Get(k, "keyType"); }},
      {"GenerateKey(65537, 512)", NewRsa,
       [](const Object& k) {
         // The search for primes is random, so the number of allocations differs between runs. The
         // sweep ends at the first run that takes fewer allocations than the number it was to
         // refuse.
         return Call(k, "GenerateKey", {Var::I4(ORVANE_RSA_KEY_EXPONENT_10001), Var::I4(512)});
       },
       sign_verify},
      {"GenerateKey over a key", RsaKey,
       [](const Object& k) { return Call(k, "GenerateKey", {Var::I4(ORVANE_RSA_KEY_EXPONENT_3), Var::I4(512)}); },
       sign_verify},
      {"Sign", RsaKey,
       [](const Object& k) { return Call(k, "Sign", {Var::I4(ORVANE_RSA_SIGN_ALGORITHM_SHA1), Var::Str8(kDigest)}); }},
      {"Sign(MD5)", RsaKey,
       [](const Object& k) {
         // An MD5 digest is 16 bytes, 32 hex digits, against the 40 digits of the SHA-1 one. As
         // with SHA-1 there is no check function, so the signature must repeat the reference text
         // exactly.
         return Call(k, "Sign", {Var::I4(ORVANE_RSA_SIGN_ALGORITHM_MD5), Var::Str8("900150983CD24FB0D6963F7D28E17F72")});
       }},
      {"Verify", RsaKey,
       [&f](const Object& k) {
         // Uses the signature from the fixture and not one made here, so that only the
         // verification is counted and refused allocations.
         return Call(k, "Verify",
                     {Var::I4(ORVANE_RSA_SIGN_ALGORITHM_SHA1), Var::Str8(kDigest), Var::Str8(f.signature)});
       }},
      {"maxEncryptSize", RsaKey, [](const Object& k) { return Get(k, "maxEncryptSize"); }},
      {"PublicEncrypt", RsaKey, [](const Object& k) { return Call(k, "PublicEncrypt", {Var::Str8("0102030405")}); },
       [](const Outcome& r, const Object& k) -> std::string {
         // Judged by decrypting with the same key, so that the ciphertext itself need not repeat
         // from run to run. PrivateEncrypt below has no such check and must give the reference
         // text each time.
         Outcome back = Plain(k, "PrivateDecrypt", {r.value});
         return Text(back) == "0102030405" ? "" : "decrypts to " + Render(back);
       }},
      {"PrivateEncrypt", RsaKey, [](const Object& k) { return Call(k, "PrivateEncrypt", {Var::Str8("0102030405")}); }},
      {"PublicDecrypt", RsaKey,
       [&f](const Object& k) { return Call(k, "PublicDecrypt", {Var::Str8(f.private_encrypted)}); }},
      {"PrivateDecrypt", RsaKey,
       [&f](const Object& k) { return Call(k, "PrivateDecrypt", {Var::Str8(f.public_encrypted)}); }},
      {"ExportPrivateKey(PEM)", RsaKey,
       [](const Object& k) { return Call(k, "ExportPrivateKey", {Var::I4(kPem), Var::I4(0), Var::Str8("")}); }},
      {"ExportPrivateKey(PEM, DES3)", RsaKey,
       [](const Object& k) { return Call(k, "ExportPrivateKey", {Var::I4(kPem), Var::I4(kDes3), Var::Str8(kPass)}); },
       ImportsBack(NewRsa, "ImportPrivateKey", "ExportPrivateKey", kDer)},
      {"ExportPrivateKey(DER)", RsaKey,
       [](const Object& k) { return Call(k, "ExportPrivateKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}); }},
      {"ExportPublicKey(PEM)", RsaKey,
       [](const Object& k) { return Call(k, "ExportPublicKey", {Var::I4(kPem), Var::I4(0), Var::Str8("")}); }},
      {"ExportPublicKey(DER)", RsaKey,
       [](const Object& k) { return Call(k, "ExportPublicKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}); }},
      {"ImportPrivateKey(PEM)", NewRsa,
       [&f](const Object& k) {
         return Call(k, "ImportPrivateKey", {Var::I4(kPem), Var::Str8(""), Var::Str8(f.private_pem)});
       },
       nullptr, private_der},
      {"ImportPrivateKey(PEM, DES3)", NewRsa,
       [&f](const Object& k) {
         // The pass phrase is the one the fixture's PEM was encrypted with, so this run adds the
         // decryption of the key to the allocations swept by the plain PEM import.
         return Call(k, "ImportPrivateKey", {Var::I4(kPem), Var::Str8(kPass), Var::Str8(f.encrypted_pem)});
       },
       nullptr, private_der},
      {"ImportPrivateKey(DER) over a key", RsaKey,
       [&f](const Object& k) {
         // The object already holds a key, so the import has to replace it. After a refused
         // allocation the same object must still take the import on the second try.
         return Call(k, "ImportPrivateKey", {Var::I4(kDer), Var::Str8(""), Var::Str8(f.private_der)});
       },
       nullptr, private_der},
      {"ImportPublicKey(PEM)", NewRsa,
       [&f](const Object& k) {
         return Call(k, "ImportPublicKey", {Var::I4(kPem), Var::Str8(""), Var::Str8(f.public_pem)});
       },
       nullptr, public_der},
      {"ImportPublicKey(DER)", NewRsa,
       [&f](const Object& k) {
         return Call(k, "ImportPublicKey", {Var::I4(kDer), Var::Str8(""), Var::Str8(f.public_der)});
       },
       nullptr, public_der},
  };
  Sweep("RSAKey", table);
}

// --- DSA -------------------------------------------------------------------------------

struct DsaFixture {
  // The five numbers as text, then the same key in its exported forms. The numbers feed the
  // property scenarios and the exports feed the import scenarios.
  std::string p, q, g, x, y, params_pem, params_der, private_pem, private_der, public_pem, public_der, signature;
};

// Made once and kept, like the RSA fixture; the order inside matters, as the key is generated from
// the parameters that the object already holds.
const DsaFixture& Dsa() {
  static const DsaFixture f = [] {
    DsaFixture d;
    Object key = NewDsa();
    EXPECT_TRUE(Plain(key, "GenerateParameters", {Var::I4(512), Var::Str8(kDsaSeed)}).ok());
    EXPECT_TRUE(Plain(key, "GenerateKey", {}).ok());
    d.p = Text(PlainGet(key, "p"));
    d.q = Text(PlainGet(key, "q"));
    d.g = Text(PlainGet(key, "g"));
    d.x = Text(PlainGet(key, "privateKey"));
    d.y = Text(PlainGet(key, "publicKey"));
    d.params_pem = Text(Plain(key, "ExportParameters", {Var::I4(kPem), Var::I4(0), Var::Str8("")}));
    d.params_der = Text(Plain(key, "ExportParameters", {Var::I4(kDer), Var::I4(0), Var::Str8("")}));
    d.private_pem = Text(Plain(key, "ExportPrivateKey", {Var::I4(kPem), Var::I4(0), Var::Str8("")}));
    d.private_der = Text(Plain(key, "ExportPrivateKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}));
    d.public_pem = Text(Plain(key, "ExportPublicKey", {Var::I4(kPem), Var::I4(0), Var::Str8("")}));
    d.public_der = Text(Plain(key, "ExportPublicKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}));
    // Input for the Verify scenario. It is made once here because Sign need not give the same text
    // twice.
    d.signature = Text(Plain(key, "Sign", {Var::Str8(kDigest)}));
    return d;
  }();
  return f;
}

Object DsaKey() { return Imported(NewDsa, "ImportPrivateKey", kPem, Dsa().private_pem); }
// An object with parameters but no key, which is the state GenerateKey starts from.
Object DsaParams() { return Imported(NewDsa, "ImportParameters", kPem, Dsa().params_pem); }

TEST(AllocFaults, DSAKey) {
  const DsaFixture& f = Dsa();
  // A generated key is random, so it is judged by verifying its own signature, as for RSA.
  auto sign_verify = [](const Outcome&, const Object& key) -> std::string {
    Outcome s = Plain(key, "Sign", {Var::Str8(kDigest)});
    if (!s.ok()) return "cannot sign: " + s.description;
    Outcome v = Plain(key, "Verify", {Var::Str8(kDigest), s.value});
    return Render(v.value) == "true" ? "" : "its signature does not verify";
  };
  // Strings together the five properties as a picture of the object's state. Only the value of
  // each read is rendered, so a number that is not set still adds its own text, and the whole must
  // equal the picture taken in the reference run.
  auto numbers = [](const Object& key) {
    std::string text;
    for (const char* part : {"p", "q", "g", "privateKey", "publicKey"}) text += Render(PlainGet(key, part).value);
    return text;
  };
  std::vector<Scenario> table = {
      {"keyType", DsaKey, [](const Object& k) { return Get(k, "keyType"); }},
      // The seed does not fix the parameters under OpenSSL 3: judged by shape.
      {"GenerateParameters(512, seed)", NewDsa,
       [](const Object& k) { return Call(k, "GenerateParameters", {Var::I4(512), Var::Str8(kDsaSeed)}); },
       [](const Outcome&, const Object& k) -> std::string {
         // The numbers are hex text at four bits a digit: 512 bits of p give 128 digits and 160
         // bits of q give 40. The top bit of both is set, so no leading digit can be missing. A
         // generator may be shorter, so g only has to be there.
         const std::string p = Text(PlainGet(k, "p")), q = Text(PlainGet(k, "q")), g = Text(PlainGet(k, "g"));
         return p.size() == 128 && q.size() == 40 && !g.empty() ? "" : "parameters of the wrong size: " + p + " " + q;
       }},
      {"GenerateKey", DsaParams, [](const Object& k) { return Call(k, "GenerateKey", {}); }, sign_verify},
      {"Sign", DsaKey, [](const Object& k) { return Call(k, "Sign", {Var::Str8(kDigest)}); },
       [&f](const Outcome& r, const Object& k) -> std::string {
         // DSA signatures contain a random number, so two correct ones differ. The result is
         // verified with the same key instead of being compared with the reference.
         Outcome v = Plain(k, "Verify", {Var::Str8(kDigest), r.value});
         return Render(v.value) == "true" ? "" : "the signature does not verify: " + Render(v);
       }},
      {"Verify", DsaKey,
       [&f](const Object& k) { return Call(k, "Verify", {Var::Str8(kDigest), Var::Str8(f.signature)}); }},
      {"ExportParameters(PEM)", DsaKey,
       [](const Object& k) { return Call(k, "ExportParameters", {Var::I4(kPem), Var::I4(0), Var::Str8("")}); }},
      {"ExportParameters(DER)", DsaKey,
       [](const Object& k) { return Call(k, "ExportParameters", {Var::I4(kDer), Var::I4(0), Var::Str8("")}); }},
      {"ImportParameters(PEM)", NewDsa,
       [&f](const Object& k) {
         // Importing parameters alone leaves the key numbers unset, and the follow-up reads them
         // too, so a key number appearing after a failure would show as a difference.
         return Call(k, "ImportParameters", {Var::I4(kPem), Var::Str8(""), Var::Str8(f.params_pem)});
       },
       nullptr, numbers},
      {"ImportParameters(DER) over a key", DsaKey,
       [&f](const Object& k) {
         // Here the object starts with a whole key. What becomes of the old key numbers is taken
         // from the reference run, and the retry after a failure must end in the same state.
         return Call(k, "ImportParameters", {Var::I4(kDer), Var::Str8(""), Var::Str8(f.params_der)});
       },
       nullptr, numbers},
      {"ExportPrivateKey(PEM)", DsaKey,
       [](const Object& k) { return Call(k, "ExportPrivateKey", {Var::I4(kPem), Var::I4(0), Var::Str8("")}); }},
      {"ExportPrivateKey(PEM, DES3)", DsaKey,
       [](const Object& k) { return Call(k, "ExportPrivateKey", {Var::I4(kPem), Var::I4(kDes3), Var::Str8(kPass)}); },
       ImportsBack(NewDsa, "ImportPrivateKey", "ExportPrivateKey", kDer)},
      {"ExportPrivateKey(DER)", DsaKey,
       [](const Object& k) { return Call(k, "ExportPrivateKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}); }},
      {"ExportPublicKey(PEM)", DsaKey,
       [](const Object& k) { return Call(k, "ExportPublicKey", {Var::I4(kPem), Var::I4(0), Var::Str8("")}); }},
      {"ExportPublicKey(DER)", DsaKey,
       [](const Object& k) { return Call(k, "ExportPublicKey", {Var::I4(kDer), Var::I4(0), Var::Str8("")}); }},
      {"ImportPrivateKey(PEM)", NewDsa,
       [&f](const Object& k) {
         return Call(k, "ImportPrivateKey", {Var::I4(kPem), Var::Str8(""), Var::Str8(f.private_pem)});
       },
       nullptr, numbers},
      {"ImportPrivateKey(DER)", NewDsa,
       [&f](const Object& k) {
         return Call(k, "ImportPrivateKey", {Var::I4(kDer), Var::Str8(""), Var::Str8(f.private_der)});
       },
       nullptr, numbers},
      {"ImportPublicKey(PEM)", NewDsa,
       [&f](const Object& k) {
         return Call(k, "ImportPublicKey", {Var::I4(kPem), Var::Str8(""), Var::Str8(f.public_pem)});
       },
       nullptr, numbers},
      {"ImportPublicKey(DER)", NewDsa,
       [&f](const Object& k) {
         return Call(k, "ImportPublicKey", {Var::I4(kDer), Var::Str8(""), Var::Str8(f.public_der)});
       },
       nullptr, numbers},
  };
  // Pairs each property with its fixture text. The pointers lead into the static fixture and so
  // stay valid while the table is built.
  const std::pair<const char*, const std::string*> parts[] = {
      {"p", &f.p}, {"q", &f.q}, {"g", &f.g}, {"privateKey", &f.x}, {"publicKey", &f.y}};
  for (const auto& [part, value] : parts) {
    // The lambdas run in Sweep, after this loop has ended, so they get their own copies of the
    // name and the value. A structured binding could not be captured by a lambda before C++20 in
    // any case.
    const std::string name = part;
    table.push_back({"get " + name, DsaKey, [name](const Object& k) { return Get(k, name); }});
    const std::string v = *value;
    // Sets a single number on an empty object. Sweep first compares the outcome of the put, then
    // all five numbers, so a put that touched another number only after a failure would be caught.
    table.push_back({"put " + name, NewDsa, [name, v](const Object& k) { return Put(k, name, Var::Str8(v)); },
                     nullptr, numbers});
  }
  Sweep("DSAKey", table);
}

// --- Diffie-Hellman ------------------------------------------------------------------------

struct DhFixture {
  // The numbers of one key, and the public number of a second party over the same prime and
  // generator, which is what a session key is computed from.
  std::string prime, generator, private_key, public_key, peer_public;
};

// Made once and kept. Generating the prime is the slow part, so the other scenarios set the stored
// numbers on a new object and leave the generation itself to the slow test.
const DhFixture& Dh() {
  static const DhFixture f = [] {
    DhFixture d;
    Object key = NewDh();
    EXPECT_TRUE(Plain(key, "GenerateParameters", {Var::I4(512), Var::I4(ORVANE_DH_GENERATOR_2)}).ok());
    EXPECT_TRUE(Plain(key, "GenerateKey", {}).ok());
    d.prime = Text(PlainGet(key, "prime"));
    d.generator = Text(PlainGet(key, "generator"));
    d.private_key = Text(PlainGet(key, "privateKey"));
    d.public_key = Text(PlainGet(key, "publicKey"));
    Object peer = NewDh();
    // The peer must share the prime and the generator before it makes its key, or the two sides
    // would not work in the same group and could not agree on a session key.
    PlainPut(peer, "prime", Var::Str8(d.prime));
    PlainPut(peer, "generator", Var::Str8(d.generator));
    EXPECT_TRUE(Plain(peer, "GenerateKey", {}).ok());
    d.peer_public = Text(PlainGet(peer, "publicKey"));
    return d;
  }();
  return f;
}

// The state GenerateKey starts from. The numbers are put in one by one as properties, and if a put
// fails the empty object marks the setup as failed.
Object DhParams() {
  Object key = NewDh();
  if (!PlainPut(key, "prime", Var::Str8(Dh().prime)).ok() ||
      !PlainPut(key, "generator", Var::Str8(Dh().generator)).ok())
    return Object();
  return key;
}

// Adds the stored key pair to the parameters, so every run computes with the same private number.
// This makes the session key repeat, and ComputeSessionKey can be compared with the reference
// text.
Object DhKey() {
  Object key = DhParams();
  if (!key || !PlainPut(key, "privateKey", Var::Str8(Dh().private_key)).ok() ||
      !PlainPut(key, "publicKey", Var::Str8(Dh().public_key)).ok())
    return Object();
  return key;
}

TEST(AllocFaults, DHKey) {
  const DhFixture& f = Dh();
  // The same picture of the object's state as in the DSA test, over the four numbers of a
  // Diffie-Hellman key.
  auto numbers = [](const Object& key) {
    std::string text;
    for (const char* part : {"prime", "generator", "privateKey", "publicKey"})
      text += Render(PlainGet(key, part).value);
    return text;
  };
  std::vector<Scenario> table = {
      {"GenerateKey", DhParams, [](const Object& k) { return Call(k, "GenerateKey", {}); },
       [&f](const Outcome&, const Object& k) -> std::string {
         // A random key has no expected text, so it only has to give some session key with the
         // peer's public number.
         Outcome s = Plain(k, "ComputeSessionKey", {Var::Str8(f.peer_public)});
         return s.ok() && !s.value.str().empty() ? "" : "no session key: " + Render(s);
       }},
      {"ComputeSessionKey", DhKey,
       [&f](const Object& k) { return Call(k, "ComputeSessionKey", {Var::Str8(f.peer_public)}); }},
      // Without memory for a new structure the object stays without one,
      // and every call says so.
      {"Clear", DhKey, [](const Object& k) { return Call(k, "Clear", {}); }, nullptr, numbers,
       [](const Object& k) -> std::string {
         // Asked only when repeating Clear did not bring the object to the reference state.
         // Reading the prime must then fail with E_OUTOFMEMORY; any other answer, a successful one
         // included, is a fault.
         Outcome r = PlainGet(k, "prime");
         return r.status == E_OUTOFMEMORY ? "" : "prime gives " + Render(r);
       }},
  };
  const std::pair<const char*, const std::string*> parts[] = {
      {"prime", &f.prime}, {"generator", &f.generator}, {"privateKey", &f.private_key}, {"publicKey", &f.public_key}};
  for (const auto& [part, value] : parts) {
    const std::string name = part;
    table.push_back({"get " + name, DhKey, [name](const Object& k) { return Get(k, name); }});
    const std::string v = *value;
    table.push_back(
        {"put " + name, NewDh, [name, v](const Object& k) { return Put(k, name, Var::Str8(v)); }, nullptr, numbers});
  }
  Sweep("DHKey", table);
}

// Safe-prime generation draws thousands of candidates, each a few
// allocations: even at the smallest size (512 bits) a sweep takes minutes,
// so it is a slow sweep, outside ctest's run (see CertificatePkcs12).
TEST(AllocFaultsSlow, DHKeyParameters) {
  // Each run draws other candidates, so the count of allocations varies. The sweep ends when a run
  // needs fewer than the one it was to refuse, or at the limit that Sweep sets on every scenario.
  std::vector<Scenario> table;
  table.push_back({"GenerateParameters(512, 2)", NewDh,
                     [](const Object& k) {
                       return Call(k, "GenerateParameters", {Var::I4(512), Var::I4(ORVANE_DH_GENERATOR_2)});
                     },
                     [](const Outcome&, const Object& k) -> std::string {
                       // A 512-bit prime has 512 / 4 = 128 hex digits. The test asks for at least
                       // that many, since the prime is new each time and only its size is known.
                       return Text(PlainGet(k, "prime")).size() >= 128 ? "" : "no 512-bit prime";
                     }});
  Sweep("DHKey (parameters)", table);
}

}  // namespace
}  // namespace af
