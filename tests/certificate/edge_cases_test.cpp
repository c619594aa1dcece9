// Certificates at the edges: validity times never set, version numbers
// beyond 32 bits, PKCS#12 files whose key and certificate only their
// localKeyID pairs, and PKCS#12 files that ask for absurd iteration counts.
// The files are built here with OpenSSL directly.
#include <gtest/gtest.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cert_test_util.h"
#include "frame/ossl_ptr.h"
#include "reference_openssl.h"

namespace certtest {
namespace {

constexpr HRESULT kSignFailed = Code(0xC2040412);
constexpr HRESULT kPkcs12ParseFailed = Code(0xC2040422);

// --- DER surgery ---------------------------------------------------------------

// One TLV at der[at]: header length and content length.
void ReadTlv(const std::vector<uint8_t>& der, size_t at, size_t* header, size_t* length) {
  // The byte after the tag is either the length itself or the number of length bytes. at() throws
  // when the data ends too early instead of reading past it.
  size_t n = der.at(at + 1);
  // Short form: 30 03 gives a header of 2 and a length of 3.
  if (n < 0x80) {
    *header = 2;
    *length = n;
    return;
  }
  // Long form: the low seven bits count the length bytes, which follow with the highest first.
  const size_t bytes = n & 0x7F;
  *length = 0;
  // For 30 82 01 0A two bytes are read, 0x01 and then 0x01 << 8 | 0x0A = 266, and the header is 4
  // bytes long.
  for (size_t i = 0; i < bytes; ++i) *length = *length << 8 | der.at(at + 2 + i);
  *header = 2 + bytes;
}

std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& content) {
  // Byte by byte into reserved room: gcc 12 at -O3 warns falsely about
  // inserting a list into the one-byte vector.
  const size_t n = content.size();
  std::vector<uint8_t> out;
  // The longest header written here is 4 bytes: the tag, 0x82 and two length bytes.
  out.reserve(4 + n);
  out.push_back(tag);
  // The shortest length form is chosen, as DER demands: 5 bytes of content give 05, 200 give 81 C8
  // and 300 give 82 01 2C. Two length bytes reach to 65535, so content must not be longer.
  if (n >= 0x100) {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
  } else if (n >= 0x80) {
    out.push_back(0x81);
  }
  // The low length byte ends all three forms; the branches above only add what precedes it.
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The certificate der with its version field holding the INTEGER content
// version_bytes (the signature no longer matches; nothing here checks it).
std::vector<uint8_t> WithVersion(const std::vector<uint8_t>& der, const std::vector<uint8_t>& version_bytes) {
  size_t cert_header = 0, cert_length = 0, tbs_header = 0, tbs_length = 0, v_header = 0, v_length = 0;
  ReadTlv(der, 0, &cert_header, &cert_length);
  const size_t tbs = cert_header;
  ReadTlv(der, tbs, &tbs_header, &tbs_length);
  // The version is the first element inside the to-be-signed part, so it starts right after that
  // part's header.
  const size_t version = tbs + tbs_header;
  // The version is wrapped in the context tag 0 and left out of a version 1 certificate, so der
  // has to come from a certificate with a later version.
  EXPECT_EQ(der.at(version), 0xA0);
  ReadTlv(der, version, &v_header, &v_length);
  // The new INTEGER may differ in size from the old one, which changes both enclosing lengths. The
  // pieces are therefore rebuilt from the inside out instead of being patched in place.
  std::vector<uint8_t> tbs_content = Tlv(0xA0, Tlv(0x02, version_bytes));
  // Everything in the to-be-signed part after the old version is carried over unchanged.
  tbs_content.insert(tbs_content.end(), der.begin() + version + v_header + v_length, der.begin() + tbs + tbs_header + tbs_length);
  std::vector<uint8_t> cert_content = Tlv(0x30, tbs_content);
  // The signature algorithm and the signature follow the to-be-signed part and are copied as they
  // are.
  cert_content.insert(cert_content.end(), der.begin() + tbs + tbs_header + tbs_length, der.end());
  return Tlv(0x30, cert_content);
}

// --- OpenSSL objects ---------------------------------------------------------------

using PkeyPtr = ov::OsslPtr<EVP_PKEY>;
using Pkcs12Ptr = ov::OsslPtr<PKCS12>;

// The private key a key object exports, as OpenSSL decodes it.
PkeyPtr PrivateKeyOf(const Object& key, int type) {
  // Goes through the object's own export, so the key OpenSSL works with is the one the object
  // holds.
  const std::vector<uint8_t> der = ovtest::Unhex(PrivateDer(key));
  const unsigned char* p = der.data();
  return PkeyPtr(d2i_PrivateKey_ex(type, nullptr, &p, static_cast<long>(der.size()), ovtest::ReferenceLibContext(),
                                   nullptr));
}

std::string WritePkcs12(PKCS12* p12, const std::string& name) {
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  EXPECT_GT(n, 0);
  const std::string path = TestDir() + "/" + name;
  // The explicit length matters, since DER is binary and may contain zero bytes that would end a C
  // string.
  WriteText(path, std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
  OPENSSL_free(der);
  return path;
}

std::string Sha1Hex(const std::vector<uint8_t>& bytes) {
  // A SHA-1 digest is 20 bytes long.
  unsigned char digest[20];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
  return ovtest::Hex(std::vector<uint8_t>(digest, digest + length));
}

CallResult ImportPkcs12(const Object& certificate, const std::string& path, const char16_t* password) {
  return certificate.Call("ImportFromPKCS12File", {Var::Str8(path), Var::Str(password)});
}

// --- Tests -------------------------------------------------------------------------

TEST(CertificateEdges, SignRefusesValidityTimesNeverSet) {
  // Each round leaves out one or both times, checks that signing is refused, then completes the
  // same object and signs it.
  struct Case {
    const char* what;
    bool not_before, not_after;
  };
  for (const Case& c : {Case{"no notBefore", false, true}, Case{"no notAfter", true, false},
                        Case{"neither", false, false}}) {
    Object certificate = NewCertificate();
    ASSERT_EQ(certificate.Put("serialNumber", Var::Str(u"7")).hr, S_OK);
    ASSERT_EQ(certificate.Put("subjectFDN", Var::StrArray({u"CN", u"x"})).hr, S_OK);
    ASSERT_EQ(certificate.Put("issuerFDN", Var::StrArray({u"CN", u"x"})).hr, S_OK);
    ASSERT_EQ(certificate.Put("publicKey", Var::Dispatch(RsaKey().get())).hr, S_OK);
    const double before = MakeDate(2001, 7, 1), after = MakeDate(2031, 7, 1);
    // Only the times named by the case are set. The other required fields are already in place, so
    // a refusal can only come from the validity.
    if (c.not_before) {
      ASSERT_EQ(certificate.Put("notBefore", Var::Date(before)).hr, S_OK);
    }
    if (c.not_after) {
      ASSERT_EQ(certificate.Put("notAfter", Var::Date(after)).hr, S_OK);
    }
    CallResult r = certificate.Call("Sign", {Var::Dispatch(RsaKey().get()), Var::I4(1)});
    ExpectFailure(r, kSignFailed, "Cov_c_Certificate::Sign()", c.what);
    // Still unsigned: the times can be set, and then it signs to a
    // certificate OpenSSL reads.
    ASSERT_EQ(certificate.Put("notBefore", Var::Date(before)).hr, S_OK) << c.what;
    // Both times are set whatever the case left out, so one that was already present is written a
    // second time with the same value.
    ASSERT_EQ(certificate.Put("notAfter", Var::Date(after)).hr, S_OK) << c.what;
    ASSERT_EQ(certificate.Call("Sign", {Var::Dispatch(RsaKey().get()), Var::I4(1)}).hr, S_OK) << c.what;
    // Parsing the export with OpenSSL shows that the earlier refusal left nothing behind that
    // spoils the encoding.
    EXPECT_NE(ParseDer(DerOf(certificate)), nullptr) << c.what;
  }
}

TEST(CertificateEdges, VersionsBeyondThirtyTwoBitsReadMinusOne) {
  // One signed certificate serves as the template; each case replaces only its version field.
  const std::vector<uint8_t> der = DerOf(SignedCertificate(RsaKey()));
  struct Case {
    // The content bytes of a DER INTEGER: two's complement, highest byte first. A leading 00 keeps
    // a number positive, so 00 80 00 00 00 is 2^31 while 80 00 00 00 alone would be -2^31.
    std::vector<uint8_t> integer;
    long expected;
  };
  // The first two rows fit into 32 bits and must read as they are, up to the largest such value.
  // The others need more bits and must read -1, not their low 32 bits.
  const Case cases[] = {
      {{0x02}, 2},
      {{0x7F, 0xFF, 0xFF, 0xFF}, INT32_MAX},
      {{0x00, 0x80, 0x00, 0x00, 0x00}, -1},        // 2^31
      {{0x01, 0x00, 0x00, 0x00, 0x02}, -1},        // 2^32 + 2, which 32 bits would read as 2
      {{0xFE, 0xFF, 0xFF, 0xFF, 0xFE}, -1},        // -(2^32 + 2)
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> patched = WithVersion(der, c.integer);
    // OpenSSL has to accept the patched encoding first, or a failure below could come from broken
    // DER and say nothing about the version.
    ASSERT_NE(ParseDer(patched), nullptr) << ovtest::Hex(c.integer);
    Object certificate = ImportDer(patched);
    EXPECT_EQ(OkLong(certificate.Get("Version"), "Version"), c.expected) << ovtest::Hex(c.integer);
  }
}

// Builds a PKCS#12 file in which comparing public keys cannot find the certificate for the private
// key, so the import has to go by the identifiers on the bags.
TEST(CertificateEdges, Pkcs12KeyAndCertificatePairedByLocalKeyId) {
  OSSL_LIB_CTX* ctx = ovtest::ReferenceLibContext();
  PkeyPtr dsa_key = PrivateKeyOf(DsaKey(), EVP_PKEY_DSA);
  PkeyPtr issuer_key = PrivateKeyOf(RsaKey(), EVP_PKEY_RSA);
  ASSERT_TRUE(dsa_key && issuer_key);
  // The certificate's DSA key omits its parameters (inherited from the
  // issuer), so OpenSSL cannot match it with the private key.
  DSA* bare = DSA_new();
  // DSA_set0_key takes over the number it is given, so the public value is duplicated; otherwise
  // it would be freed twice, by this key and by dsa_key.
  DSA_set0_key(bare, BN_dup(DSA_get0_pub_key(EVP_PKEY_get0_DSA(dsa_key.get()))), nullptr);
  PkeyPtr bare_key(EVP_PKEY_new());
  // From here bare_key owns bare and frees it, so there is no separate DSA_free.
  EVP_PKEY_assign_DSA(bare_key.get(), bare);
  X509Ptr certificate(X509_new_ex(ctx, nullptr));
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 99);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // The name returned by X509_get_subject_name belongs to the certificate, so the entry is added
  // in place. The next call copies it as the issuer.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("inherits"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  // The validity runs from now for 86400 seconds, which is one day.
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  ASSERT_EQ(X509_set_pubkey(certificate.get(), bare_key.get()), 1);
  // Signed with the RSA key, because the bare DSA key has neither a private part nor parameters to
  // sign with.
  ASSERT_GT(X509_sign(certificate.get(), issuer_key.get(), EVP_sha1()), 0);
  // Confirms the premise: if OpenSSL could match the two, the test would pass without the
  // identifiers being used.
  ASSERT_NE(X509_check_private_key(certificate.get(), dsa_key.get()), 1);
  // A decoy certificate with another localKeyID comes first.
  const std::vector<uint8_t> decoy_der = DerOf(SignedCertificate(OtherRsaKey()));
  X509Ptr decoy = ParseDer(decoy_der);

  // The arrays have no terminating null, so their length is passed as 4 below.
  unsigned char id[] = {'p', 'a', 'i', 'r'}, other_id[] = {'n', 'o', 'n', 'e'};
  STACK_OF(PKCS12_SAFEBAG)* cert_bags = nullptr;
  // PKCS12_add_cert creates the stack on first use and returns the bag it added, which is then
  // given its identifier. Taking simply the first certificate would pick this decoy.
  PKCS12_add_localkeyid(PKCS12_add_cert(&cert_bags, decoy.get()), other_id, 4);
  PKCS12_add_localkeyid(PKCS12_add_cert(&cert_bags, certificate.get()), id, 4);
  STACK_OF(PKCS12_SAFEBAG)* key_bags = nullptr;
  // The key carries the same four bytes as the second certificate, and this is the only link
  // between them in the file.
  PKCS12_add_localkeyid(
      PKCS12_add_key_ex(&key_bags, dsa_key.get(), 0, 2048, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, "pw", ctx, nullptr),
      id, 4);
  STACK_OF(PKCS7)* safes = nullptr;
  ASSERT_NE(PKCS12_add_safe_ex(&safes, cert_bags, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048, "pw", ctx, nullptr),
            0);
  // The value -1 stores this safe without encryption of its own; the key bag inside is already
  // encrypted with the password.
  ASSERT_NE(PKCS12_add_safe_ex(&safes, key_bags, -1, 0, nullptr, ctx, nullptr), 0);
  Pkcs12Ptr p12(PKCS12_add_safes_ex(safes, 0, ctx, nullptr));
  // The MAC covers the finished safes, so it can only be set after they have been packed into p12.
  ASSERT_EQ(PKCS12_set_mac(p12.get(), "pw", -1, nullptr, 0, 2048, EVP_sha1()), 1);
  // Packing encoded the contents into p12, so the bags and safes built here are still ours to
  // free.
  sk_PKCS12_SAFEBAG_pop_free(cert_bags, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(key_bags, PKCS12_SAFEBAG_free);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  const std::string path = WritePkcs12(p12.get(), "inherited-parameters.p12");

  // Starting with a certificate in place lets the hash check at the end show that the import
  // replaced it.
  Object target = SignedCertificate(RsaKey());  // holds another certificate before
  CallResult r = ImportPkcs12(target, path, u"pw");
  ASSERT_EQ(r.hr, S_OK) << r.description;
  ASSERT_EQ(r.value.vt(), VT_DISPATCH);
  // The result value releases its own reference when it goes away, so key is given one to keep.
  r.value.get()->pdispVal->AddRef();
  Object key(r.value.get()->pdispVal);
  // The private key must be the DSA key from the file and not one left from the target's earlier
  // RSA certificate.
  EXPECT_EQ(PrivateDer(key), PrivateDer(DsaKey()));
  // The hash is taken over the DER that OpenSSL writes for the intended certificate, which tells
  // it apart from both the decoy and the earlier certificate.
  EXPECT_EQ(Ok(target.Get("sha1Hash"), "sha1Hash"), Sha1Hex(EncodeDer(certificate.get())));
}

// The count is stored in several places of a PKCS#12 file, and each case raises it in one of them
// while the others keep ordinary values.
TEST(CertificateEdges, Pkcs12IterationCountsAboveTheCeilingAreRefused) {
  OSSL_LIB_CTX* ctx = ovtest::ReferenceLibContext();
  PkeyPtr key = PrivateKeyOf(RsaKey(), EVP_PKEY_RSA);
  X509Ptr x = ParseDer(DerOf(SignedCertificate(RsaKey())));
  // Being constexpr, it can be used in the lambdas below that capture nothing.
  constexpr int kAbsurd = INT_MAX;
  // A standard file, then the one count changed; the new count is only
  // written, never run, so building the files is quick.
  const auto make = [&](const std::function<void(PKCS12*)>& change, const char* name) {
    // The counts are 2048 for the contents and -1 for the MAC, which leaves the MAC out. Changing
    // a safe afterwards therefore cannot fail as a MAC mismatch; the MAC cases add their own.
    Pkcs12Ptr p12(PKCS12_create_ex("pw", nullptr, key.get(), x.get(), nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                   NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048, -1, 0, ctx, nullptr));
    EXPECT_NE(p12, nullptr);
    change(p12.get());
    return WritePkcs12(p12.get(), name);
  };
  // Unpacking yields decoded copies of the safes, so a change takes effect only once they are
  // packed again. The algorithm passed as with is copied into each match and then freed, so
  // callers hand over ownership.
  const auto safe_algorithm = [](PKCS12* p12, const std::function<X509_ALGOR*(PKCS7*)>& pick, X509_ALGOR* with) {
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; i < sk_PKCS7_num(safes); ++i)
      if (X509_ALGOR* alg = pick(sk_PKCS7_value(safes, i))) X509_ALGOR_copy(alg, with);
    PKCS12_pack_authsafes(p12, safes);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    X509_ALGOR_free(with);
  };
  // Null for a safe that is not encrypted makes the caller pass over it, so the safe with the key
  // bag stays as it was.
  const auto encrypted_safe = [](PKCS7* p7) -> X509_ALGOR* {
    return OBJ_obj2nid(p7->type) == NID_pkcs7_encrypted ? p7->d.encrypted->enc_data->algorithm : nullptr;
  };
  struct Case {
    const char* what;
    std::string path;
  };
  // The files are written while this table is initialized, before the first import. The second MAC
  // case uses 10,000,001, one more than the limit named in the expected message, so it fixes the
  // exact boundary.
  const Case cases[] = {
      {"MAC", make([](PKCS12* p12) { PKCS12_setup_mac(p12, kAbsurd, nullptr, 0, EVP_sha1()); }, "mac.p12")},
      {"just above the ceiling",
       make([](PKCS12* p12) { PKCS12_setup_mac(p12, 10'000'001, nullptr, 0, EVP_sha1()); }, "mac-ceiling.p12")},
      {"encrypted safe",
       make([&](PKCS12* p12) {
              // Password-based encryption of this kind keeps its count directly in the parameters
              // of the algorithm.
              safe_algorithm(p12, encrypted_safe,
                             PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, kAbsurd, nullptr, 0));
            },
            "safe.p12")},
      {"encrypted safe, PBKDF2",
       make([&](PKCS12* p12) {
              // With PBKDF2 the count sits one level deeper, in the parameters of the key
              // derivation function, so the importer has to look in a second place.
              safe_algorithm(p12, encrypted_safe,
                             PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), kAbsurd, nullptr, 0, nullptr, NID_hmacWithSHA256));
            },
            "pbkdf2.p12")},
      {"shrouded key bag",
       make([&](PKCS12* p12) {
              STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
              X509_ALGOR* absurd = PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, kAbsurd, nullptr, 0);
              for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
                PKCS7* p7 = sk_PKCS7_value(safes, i);
                // The private key lies in a safe of type data, encrypted bag by bag. The encrypted
                // safe is skipped and keeps its count of 2048.
                if (OBJ_obj2nid(p7->type) != NID_pkcs7_data) continue;
                STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(p7);
                for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
                  // Null for a bag that is not a shrouded key, which the checks below allow for.
                  // The cast is needed because the algorithm is changed in place.
                  X509_SIG* shrouded = const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(sk_PKCS12_SAFEBAG_value(bags, j)));
                  X509_ALGOR* alg = nullptr;
                  if (shrouded != nullptr) X509_SIG_getm(shrouded, &alg, nullptr);
                  // Only the algorithm is replaced; the encrypted key bytes stay and no longer fit
                  // it. That does not matter, since the count has to be refused before decryption.
                  if (alg != nullptr) X509_ALGOR_copy(alg, absurd);
                }
                // The bags are decoded copies as well, so they are packed into a new safe that
                // takes the place of the old one.
                PKCS7* repacked = PKCS12_pack_p7data(bags);
                sk_PKCS7_set(safes, i, repacked);
                // sk_PKCS7_set only swaps the pointer, so the replaced safe must be freed by hand.
                PKCS7_free(p7);
                sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
              }
              PKCS12_pack_authsafes(p12, safes);
              sk_PKCS7_pop_free(safes, PKCS7_free);
              X509_ALGOR_free(absurd);
            },
            "key-bag.p12")},
  };
  for (const Case& c : cases) {
    Object target = NewCertificate();
    CallResult r = ImportPkcs12(target, c.path, u"pw");
    // The password is correct, so the refusal cannot be put down to a wrong one.
    ExpectFailure(r, kPkcs12ParseFailed, "Cov_c_Certificate::ImportFromPKCS12File()", c.what);
    // The same error code can stand for other parse failures, so the message is needed to show
    // that the count was the cause.
    EXPECT_NE(r.description.find("iteration count above 10000000"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace certtest
