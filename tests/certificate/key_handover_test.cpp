// Keys handed to the certificate: the library's own key objects hand over
// the key they keep, any other Iov_c_ExportableKey its DER export. Both
// must give the same certificates and the same failures, a key changed
// between two uses must be the new key at the second, and a public key
// taken from a private key object must hold no private part.
#include <gtest/gtest.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>
#include <string>
#include <vector>

#include "cert_test_util.h"
#include "certificate/Cov_c_Certificate.h"
#include "plain_dispatch.h"

namespace certtest {
namespace {

// A key object that is not the library's: it answers Iov_c_ExportableKey
// only and forwards its members to a key object of the library, so that
// the certificate reaches the key through the DER export alone.
class ForeignKey final : public ovtest::PlainDispatch<Iov_c_ExportableKey> {
 public:
  // An Object holding a new ForeignKey around inner.
  static Object Around(const Object& inner) {
    Iov_c_ExportableKey* exportable = nullptr;
    EXPECT_EQ(inner.get()->QueryInterface(IID_Iov_c_ExportableKey, reinterpret_cast<void**>(&exportable)), S_OK);
    return Object(new ForeignKey(exportable));
  }

  HRESULT STDMETHODCALLTYPE get_keyType(ORVANE_ASYMMETRIC_KEY_TYPE* pVal) override { return inner_->get_keyType(pVal); }
  HRESULT STDMETHODCALLTYPE ExportPrivateKey(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                             BSTR* exportString) override {
    return inner_->ExportPrivateKey(fmt, algo, passPhrase, exportString);
  }
  HRESULT STDMETHODCALLTYPE ImportPrivateKey(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) override {
    return inner_->ImportPrivateKey(fmt, passPhrase, importString);
  }
  HRESULT STDMETHODCALLTYPE ExportPublicKey(ORVANE_EXPORT_FORMAT fmt, ORVANE_CIPHER_ALGORITHM algo, BSTR passPhrase,
                                            BSTR* exportString) override {
    return inner_->ExportPublicKey(fmt, algo, passPhrase, exportString);
  }
  HRESULT STDMETHODCALLTYPE ImportPublicKey(ORVANE_EXPORT_FORMAT fmt, BSTR passPhrase, BSTR importString) override {
    return inner_->ImportPublicKey(fmt, passPhrase, importString);
  }

 private:
  explicit ForeignKey(Iov_c_ExportableKey* inner)
      : ovtest::PlainDispatch<Iov_c_ExportableKey>(IID_Iov_c_ExportableKey), inner_(inner) {}
  ~ForeignKey() override { inner_->Release(); }

  Iov_c_ExportableKey* inner_;
};

using PkeyPtr = ov::OsslPtr<EVP_PKEY>;

// The public key a key object exports now, as OpenSSL reads it.
PkeyPtr ExportedPublicKey(const Object& key, bool dsa) {
  const std::vector<uint8_t> spki = ovtest::Unhex(SpkiHexOf(key, dsa));
  const unsigned char* p = spki.data();
  return PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
}

// Whether OpenSSL accepts the certificate's signature under key.
bool VerifiesWith(const Object& certificate, EVP_PKEY* key) {
  X509Ptr x = ParseDer(DerOf(certificate));
  return x != nullptr && key != nullptr && X509_verify(x.get(), key) == 1;
}

// The SubjectPublicKeyInfo the certificate object holds, as hex (signed or
// not).
std::string SpkiOfCertificate(const Object& certificate) {
  const auto* object = static_cast<const ov::Cov_c_Certificate*>(static_cast<Iov_c_Certificate2*>(certificate.get()));
  unsigned char* out = nullptr;
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(object->certificate()), &out);
  std::vector<uint8_t> spki;
  if (n > 0) spki.assign(out, out + n);
  OPENSSL_free(out);
  return n > 0 ? ovtest::Hex(spki) : "(no key)";
}

Object ImportedDsaParameters(const Object& from) {
  Object key = NewDsa();
  const std::string parameters =
      Ok(from.Call("ExportParameters", {Var::I4(1), Var::I4(0), Var::Str(u"")}), "ExportParameters");
  EXPECT_EQ(key.Call("ImportParameters", {Var::I4(1), Var::Str(u""), Var::Str8(parameters)}).hr, S_OK);
  return key;
}

Object CopyOf(const Object& key, bool dsa) {
  Object copy = dsa ? NewDsa() : NewRsa();
  EXPECT_EQ(copy.Call("ImportPrivateKey", {Var::I4(1), Var::Str(u""), Var::Str8(PrivateDer(key))}).hr, S_OK);
  return copy;
}

TEST(KeyHandover, OurKeyObjectsAndForeignOnesMakeTheSameCertificates) {
  // RSA PKCS#1 v1.5 signatures are deterministic: whole certificates agree.
  const Object foreign_rsa = ForeignKey::Around(RsaKey());
  for (long hash : {1L, 3L, 6L, 8L}) {
    const std::string where = "RSA/" + std::to_string(hash);
    ERR_clear_error();
    Object ours = SignedCertificate(RsaKey(), hash);
    // Nothing is left queued for a later failure's description.
    EXPECT_EQ(ERR_peek_error(), 0u) << where;
    Object theirs = SignedCertificate(foreign_rsa, hash);
    EXPECT_EQ(ovtest::Hex(DerOf(ours)), ovtest::Hex(DerOf(theirs))) << where;
    PkeyPtr reference = ExportedPublicKey(RsaKey(), false);
    EXPECT_TRUE(VerifiesWith(ours, reference.get())) << where;
    for (const Object* verifier : {&RsaKey(), &foreign_rsa})
      EXPECT_EQ(OkLong(ours.Call("VerifySignature", {Var::Dispatch(verifier->get())}), where), 1) << where;
    EXPECT_EQ(OkLong(ours.Call("VerifySignature", {Var::Dispatch(OtherRsaKey().get())}), where), 0) << where;
  }
  // DSA signatures are random: the signed bodies agree and both verify.
  const Object foreign_dsa = ForeignKey::Around(DsaKey());
  for (long hash : {1L, 6L}) {
    const std::string where = "DSA/" + std::to_string(hash);
    Object ours = SignedCertificate(DsaKey(), hash);
    Object theirs = SignedCertificate(foreign_dsa, hash);
    EXPECT_EQ(ovtest::Hex(UnsignedDer(DerOf(ours))), ovtest::Hex(UnsignedDer(DerOf(theirs)))) << where;
    PkeyPtr reference = ExportedPublicKey(DsaKey(), true);
    EXPECT_TRUE(VerifiesWith(ours, reference.get())) << where;
    EXPECT_TRUE(VerifiesWith(theirs, reference.get())) << where;
    for (const Object* verifier : {&DsaKey(), &foreign_dsa})
      EXPECT_EQ(OkLong(theirs.Call("VerifySignature", {Var::Dispatch(verifier->get())}), where), 1) << where;
  }
  // A DSA public key without its parameters, in both ways.
  Object bare = NewDsa();
  const std::string y = Ok(DsaKey().Get("publicKey"), "publicKey");
  ASSERT_EQ(bare.Put("publicKey", Var::Str8(y)).hr, S_OK);
  Object with_ours = NewCertificate();
  Object with_theirs = NewCertificate();
  ERR_clear_error();
  const CallResult put_ours = with_ours.Put("publicKey", Var::Dispatch(bare.get()));
  ERR_clear_error();
  const CallResult put_theirs = with_theirs.Put("publicKey", Var::Dispatch(ForeignKey::Around(bare).get()));
  EXPECT_EQ(put_ours.status(), put_theirs.status());
  EXPECT_EQ(put_ours.description, put_theirs.description);
  EXPECT_EQ(SpkiOfCertificate(with_ours), SpkiOfCertificate(with_theirs));
}

TEST(KeyHandover, KeyObjectsThatCannotHandOverAKeyFailAsTheirExportDoes) {
  struct Case {
    const char* what;
    Object key;
    bool sign;  // else put publicKey
  };
  Case cases[] = {
      {"RSA without a key, Sign", NewRsa(), true},
      {"RSA without a key, publicKey", NewRsa(), false},
      {"RSA public key only, Sign", PublicOnly(RsaKey(), false), true},
      {"DSA without a key, Sign", NewDsa(), true},
      {"DSA without a key, publicKey", NewDsa(), false},
      {"DSA parameters only, Sign", ImportedDsaParameters(DsaKey()), true},
      {"DSA parameters only, publicKey", ImportedDsaParameters(DsaKey()), false},
      {"DSA public key only, Sign", PublicOnly(DsaKey(), true), true},
  };
  for (Case& c : cases) {
    const Object foreign = ForeignKey::Around(c.key);
    CallResult results[2];
    int i = 0;
    for (const Object* key : {static_cast<const Object*>(&c.key), &foreign}) {
      Object certificate = BuildCertificate(RsaKey());
      ERR_clear_error();  // nothing queued by earlier checks reaches the description
      results[i++] = c.sign ? certificate.Call("Sign", {Var::Dispatch(key->get()), Var::I4(1)})
                            : NewCertificate().Put("publicKey", Var::Dispatch(key->get()));
    }
    EXPECT_LT(results[0].status(), 0) << c.what;
    EXPECT_EQ(results[0].hr, results[1].hr) << c.what;
    EXPECT_EQ(results[0].status(), results[1].status()) << c.what;
    EXPECT_EQ(results[0].source, results[1].source) << c.what;
    EXPECT_EQ(results[0].description, results[1].description) << c.what;
  }
}

TEST(KeyHandover, AKeyChangedBetweenTwoUsesIsTheNewKeyAtTheSecond) {
  // Another DSA key pair over the same parameters, for the setters.
  Object other_dsa = ImportedDsaParameters(DsaKey());
  ASSERT_EQ(other_dsa.Call("GenerateKey", {}).hr, S_OK);
  const std::string other_x = Ok(other_dsa.Get("privateKey"), "privateKey");
  const std::string other_y = Ok(other_dsa.Get("publicKey"), "publicKey");
  const std::string other_rsa = Ok(OtherRsaKey().Call("ExportPrivateKey", {Var::I4(1), Var::I4(0), Var::Str(u"")}),
                                 "ExportPrivateKey");
  struct Case {
    const char* what;
    bool dsa;
    std::function<void(const Object&)> change;
    bool signs;  // the changed key still signs: its signature is checked
  };
  const Case cases[] = {
      {"RSA GenerateKey", false,
       [](const Object& key) { EXPECT_EQ(key.Call("GenerateKey", {Var::I4(65537), Var::I4(1024)}).hr, S_OK); }, true},
      {"RSA ImportPrivateKey", false,
       [&](const Object& key) {
         EXPECT_EQ(key.Call("ImportPrivateKey", {Var::I4(1), Var::Str(u""), Var::Str8(other_rsa)}).hr, S_OK);
       },
       true},
      {"RSA ImportPublicKey", false,
       [](const Object& key) {
         EXPECT_EQ(
             key.Call("ImportPublicKey", {Var::I4(1), Var::Str(u""), Var::Str8(PublicDer(OtherRsaKey()))}).hr, S_OK);
       },
       false},
      {"DSA GenerateKey", true, [](const Object& key) { EXPECT_EQ(key.Call("GenerateKey", {}).hr, S_OK); }, true},
      {"DSA ImportPrivateKey", true,
       [&](const Object& key) {
         EXPECT_EQ(key.Call("ImportPrivateKey", {Var::I4(1), Var::Str(u""), Var::Str8(PrivateDer(other_dsa))}).hr,
                   S_OK);
       },
       true},
      {"DSA privateKey and publicKey", true,
       [&](const Object& key) {
         EXPECT_EQ(key.Put("privateKey", Var::Str8(other_x)).hr, S_OK);
         EXPECT_EQ(key.Put("publicKey", Var::Str8(other_y)).hr, S_OK);
       },
       true},
      {"DSA publicKey", true, [&](const Object& key) { EXPECT_EQ(key.Put("publicKey", Var::Str8(other_y)).hr, S_OK); },
       false},
      {"DSA g", true, [&](const Object& key) { EXPECT_EQ(key.Put("g", Var::Str8("04")).hr, S_OK); }, false},
      {"DSA GenerateParameters and GenerateKey", true,
       [](const Object& key) {
         EXPECT_EQ(key.Call("GenerateParameters", {Var::I4(1024), Var::Str(u"")}).hr, S_OK);
         EXPECT_EQ(key.Call("GenerateKey", {}).hr, S_OK);
       },
       true},
  };
  for (const Case& c : cases) {
    Object key = CopyOf(c.dsa ? DsaKey() : RsaKey(), c.dsa);
    // Both parts are taken once before the change.
    Object before = SignedCertificate(key);
    PkeyPtr old_key = ExportedPublicKey(key, c.dsa);
    ASSERT_TRUE(VerifiesWith(before, old_key.get())) << c.what;

    c.change(key);
    PkeyPtr new_key = ExportedPublicKey(key, c.dsa);
    ASSERT_NE(new_key, nullptr) << c.what;
    ASSERT_NE(EVP_PKEY_eq(old_key.get(), new_key.get()), 1) << c.what << ": the change changed nothing";
    Object after = BuildCertificate(key);
    EXPECT_EQ(SpkiOfCertificate(after), SpkiHexOf(key, c.dsa)) << c.what;
    // The certificate made before keeps its key.
    EXPECT_EQ(OkLong(before.Call("VerifySignature", {Var::Dispatch(key.get())}), c.what), 0) << c.what;
    if (c.signs) {
      ASSERT_EQ(after.Call("Sign", {Var::Dispatch(key.get()), Var::I4(1)}).hr, S_OK) << c.what;
      EXPECT_TRUE(VerifiesWith(after, new_key.get())) << c.what;
      EXPECT_FALSE(VerifiesWith(after, old_key.get())) << c.what;
      EXPECT_EQ(OkLong(after.Call("VerifySignature", {Var::Dispatch(key.get())}), c.what), 1) << c.what;
    }
  }
}

TEST(KeyHandover, APublicKeyFromAPrivateKeyObjectHoldsNoPrivatePart) {
  for (const Object* key : {&RsaKey(), &DsaKey()}) {
    Object certificate = BuildCertificate(*key);
    const auto* object =
        static_cast<const ov::Cov_c_Certificate*>(static_cast<Iov_c_Certificate2*>(certificate.get()));
    const EVP_PKEY* held = X509_get0_pubkey(object->certificate());
    ASSERT_NE(held, nullptr);
    if (key == &RsaKey()) {
      EXPECT_EQ(RSA_get0_d(EVP_PKEY_get0_RSA(held)), nullptr);
    } else {
      EXPECT_EQ(DSA_get0_priv_key(EVP_PKEY_get0_DSA(held)), nullptr);
    }
    // The key handed back out is public only too.
    CallResult r = certificate.Get("publicKey");
    ASSERT_EQ(r.hr, S_OK) << r.description;
    r.value.get()->pdispVal->AddRef();
    Object out(r.value.get()->pdispVal);
    EXPECT_LT(out.Call("ExportPrivateKey", {Var::I4(1), Var::I4(0), Var::Str(u"")}).status(), 0);
  }
}

}  // namespace
}  // namespace certtest
