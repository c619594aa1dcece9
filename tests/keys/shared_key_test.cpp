// The key the RSA and DSA key objects keep for the certificate
// (keys/shared_key.h): reached through QueryInterface only, the key their
// DER export carries, kept while the key is unchanged and made afresh
// after any change.
#include <gtest/gtest.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "frame/ossl_ptr.h"
#include "key_test_util.h"
#include "keys/shared_key.h"

namespace keytest {
namespace {

using PkeyPtr = ov::OsslPtr<EVP_PKEY>;

// The part as the object shares it (null when it does not), through the
// interface a QueryInterface gives.
PkeyPtr Shared(const Object& key, ov::KeyWanted which) {
  ov::IOvSharedKey* shared = nullptr;
  if (key.get()->QueryInterface(ov::IID_IOvSharedKey, reinterpret_cast<void**>(&shared)) != S_OK) return nullptr;
  EVP_PKEY* out = nullptr;
  const HRESULT hr = shared->ShareKey(which, &out);
  shared->Release();
  EXPECT_EQ(hr == S_OK, out != nullptr);
  return PkeyPtr(out);
}

// The part as OpenSSL decodes the object's DER export of it.
PkeyPtr Exported(const Object& key, int type, bool private_part) {
  const CallResult r = key.Call(private_part ? "ExportPrivateKey" : "ExportPublicKey",
                                {Var::I4(1), Var::I4(0), Var::Str(u"")});
  if (r.hr != S_OK) return nullptr;
  const std::vector<uint8_t> der = ovtest::Unhex(r.value.str());
  const unsigned char* p = der.data();
  const long n = static_cast<long>(der.size());
  return PkeyPtr(private_part ? d2i_PrivateKey(type, nullptr, &p, n) : d2i_PublicKey(type, nullptr, &p, n));
}

bool HoldsPrivatePart(const EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) return RSA_get0_d(EVP_PKEY_get0_RSA(key)) != nullptr;
  return DSA_get0_priv_key(EVP_PKEY_get0_DSA(key)) != nullptr;
}

TEST(SharedKey, OnlyTheRsaAndDsaObjectsAnswerAndNotLateBound) {
  void* itf = nullptr;
  EXPECT_EQ(NewDh().get()->QueryInterface(ov::IID_IOvSharedKey, &itf), E_NOINTERFACE);
  for (Object (*make)() : {&NewRsa, &NewDsa}) {
    Object key = make();
    ASSERT_EQ(key.get()->QueryInterface(ov::IID_IOvSharedKey, &itf), S_OK);
    static_cast<IUnknown*>(itf)->Release();
    // An object without a key has none to share, and says nothing about it.
    ERR_clear_error();
    EXPECT_EQ(Shared(key, ov::KeyWanted::kPrivate), nullptr);
    EXPECT_EQ(Shared(key, ov::KeyWanted::kPublic), nullptr);
    EXPECT_EQ(ERR_peek_error(), 0u);
    // The member is no dispatch member.
    EXPECT_EQ(key.DispId("ShareKey"), DISPID_UNKNOWN);
  }
}

TEST(SharedKey, TheExportedKeyKeptWhileUnchangedAndMadeAfreshAfterAChange) {
  struct Case {
    const char* what;
    Object key;
    int type;
    std::vector<std::pair<std::string, std::vector<Var>>> make;  // the calls that give it a key
  };
  Case cases[] = {
      {"RSA", NewRsa(), EVP_PKEY_RSA, {{"GenerateKey", {Var::I4(65537), Var::I4(1024)}}}},
      {"DSA", NewDsa(), EVP_PKEY_DSA, {{"GenerateParameters", {Var::I4(1024), Var::Str(u"")}}, {"GenerateKey", {}}}},
  };
  for (Case& c : cases) {
    for (auto& [name, args] : c.make) {
      std::vector<Var*> pointers;
      for (Var& arg : args) pointers.push_back(&arg);
      ASSERT_EQ(c.key.Call(name, pointers).hr, S_OK) << c.what << " " << name;
    }
    for (bool private_part : {true, false}) {
      const std::string where = std::string(c.what) + (private_part ? " private" : " public");
      const ov::KeyWanted which = private_part ? ov::KeyWanted::kPrivate : ov::KeyWanted::kPublic;
      PkeyPtr first = Shared(c.key, which);
      ASSERT_NE(first, nullptr) << where;
      PkeyPtr exported = Exported(c.key, c.type, private_part);
      ASSERT_NE(exported, nullptr) << where;
      EXPECT_EQ(EVP_PKEY_eq(first.get(), exported.get()), 1) << where;
      EXPECT_EQ(HoldsPrivatePart(first.get()), private_part) << where;
      // The same key while nothing changes...
      PkeyPtr again = Shared(c.key, which);
      EXPECT_EQ(again.get(), first.get()) << where;
      // ...and a new one after a change, which the holder of the old one
      // keeps as it was.
      const CallResult regenerated =
          c.type == EVP_PKEY_RSA ? c.key.Call("GenerateKey", {Var::I4(65537), Var::I4(1024)})
                                 : c.key.Call("GenerateKey", {});
      ASSERT_EQ(regenerated.hr, S_OK) << where;
      PkeyPtr changed = Shared(c.key, which);
      ASSERT_NE(changed, nullptr) << where;
      EXPECT_NE(EVP_PKEY_eq(changed.get(), first.get()), 1) << where;
      EXPECT_EQ(EVP_PKEY_eq(first.get(), exported.get()), 1) << where;
      PkeyPtr exported_now = Exported(c.key, c.type, private_part);
      EXPECT_EQ(EVP_PKEY_eq(changed.get(), exported_now.get()), 1) << where;
    }
  }
}

}  // namespace
}  // namespace keytest
