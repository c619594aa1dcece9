/*
 * Looks through a PKCS#12 structure for two things: whether the iteration counts it asks for stay
 * within kMaxPkcs12Iterations, and which certificates carry the same localKeyID as its key.
 * SurveyPkcs12 works in a fixed order: counts readable without the password, then the password
 * check against the MAC, then the contents of each safe, which Walk visits bag by bag. The
 * survey's within_limits flag is shared by all these steps, and once it is false the remaining
 * ones are skipped. Matching comes last, when the key's identifier and all collected certificates
 * are known.
 */
#include "certificate/pkcs12_bags.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <cstdint>
#include <cstring>

namespace ov {

namespace {

// Nested safe-contents bags deeper than this are left to PKCS12_parse.
constexpr int kMaxNesting = 8;

// True when an iteration count is acceptable; an absent count means 1. A
// count too large for 64 bits is absurd as well.
[[nodiscard]] bool CountAcceptable(const ASN1_INTEGER* count) {
  if (count == nullptr) return true;
  int64_t value = 0;
  if (ASN1_INTEGER_get_int64(&value, count) != 1) return false;
  return value <= kMaxPkcs12Iterations;
}

// True when the password-based algorithm alg asks for an acceptable count:
// the PKCS#12 and PKCS#5 v1 schemes (PBEParameter) and PBES2 with PBKDF2.
[[nodiscard]] bool AlgorithmAcceptable(const X509_ALGOR* alg) {
  if (alg == nullptr) return true;
  const ASN1_OBJECT* object = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&object, &type, &value, alg);
  // Both parameter forms read below are sequences; with anything else there is no count here to
  // judge.
  if (type != V_ASN1_SEQUENCE || value == nullptr) return true;
  const ASN1_STRING* params = static_cast<const ASN1_STRING*>(value);
  bool acceptable = true;
  // PBES2 nests its count one level deeper than the older schemes: its parameters name a key
  // derivation function, whose own parameters hold the count.
  if (OBJ_obj2nid(object) == NID_pbes2) {
    auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_item_unpack(params, ASN1_ITEM_rptr(PBE2PARAM)));
    if (pbe2 != nullptr && pbe2->keyfunc != nullptr && OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_pbkdf2) {
      auto* kdf = static_cast<PBKDF2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter));
      if (kdf != nullptr) acceptable = CountAcceptable(kdf->iter);
      PBKDF2PARAM_free(kdf);
    }
    PBE2PARAM_free(pbe2);
  } else {
    auto* pbe = static_cast<PBEPARAM*>(ASN1_item_unpack(params, ASN1_ITEM_rptr(PBEPARAM)));
    if (pbe != nullptr) acceptable = CountAcceptable(pbe->iter);
    PBEPARAM_free(pbe);
  }
  return acceptable;
}

// The localKeyID attribute of a bag, or empty.
std::vector<unsigned char> LocalKeyId(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* attribute = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (attribute == nullptr || attribute->type != V_ASN1_OCTET_STRING) return {};
  const ASN1_OCTET_STRING* id = attribute->value.octet_string;
  const unsigned char* data = ASN1_STRING_get0_data(id);
  return std::vector<unsigned char>(data, data + ASN1_STRING_length(id));
}

// Gathers what the bags hold across all safes. Certificates are kept with their identifiers
// instead of being compared at once, because a certificate bag may come before the key bag. The
// survey is borrowed and must outlive the walk.
struct Walk {
  Pkcs12Survey* survey;
  std::vector<std::pair<std::vector<unsigned char>, OsslPtr<X509>>> certificates;

  void Bags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    for (int i = 0; survey->within_limits && i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
      switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag: {
          const X509_ALGOR* alg = nullptr;
          X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
          // Only the algorithm is read and the key stays encrypted; the localKeyID taken in the
          // next case is a bag attribute, stored outside the encrypted part.
          if (!AlgorithmAcceptable(alg)) survey->within_limits = false;
          [[fallthrough]];
        }
        case NID_keyBag:
          // The first key bag with a non-empty identifier decides; later keys do not replace it.
          if (survey->key_id.empty()) survey->key_id = LocalKeyId(bag);
          break;
        case NID_certBag:
          if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
            OsslPtr<X509> certificate(PKCS12_SAFEBAG_get1_cert(bag));
            if (certificate != nullptr) certificates.emplace_back(LocalKeyId(bag), std::move(certificate));
          }
          break;
        case NID_safeContentsBag:
          // The outermost bags have depth 0, so lists down to depth 8 are visited and a nested
          // list found at depth 8 is not entered.
          if (depth < kMaxNesting) Bags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
          break;
        default:
          break;
      }
    }
  }
};

}  // namespace

Pkcs12Survey SurveyPkcs12(PKCS12* p12, const char* password) {
  Pkcs12Survey survey;
  // Everything here that fails is PKCS12_parse's to report.
  ERR_set_mark();
  // Stays null when there is no MAC, which CountAcceptable takes as a count of 1.
  const ASN1_INTEGER* mac_count = nullptr;
  if (PKCS12_mac_present(p12)) PKCS12_get0_mac(nullptr, nullptr, nullptr, &mac_count, p12);
  OsslPtr<STACK_OF(PKCS7)> safes(PKCS12_unpack_authsafes(p12));
  if (!CountAcceptable(mac_count)) survey.within_limits = false;
  // The safes' own counts, before the MAC check or a decryption runs any.
  for (int i = 0; survey.within_limits && safes != nullptr && i < sk_PKCS7_num(safes.get()); ++i) {
    const PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    // Only an encrypted safe shows an algorithm at this level; shrouded keys inside any safe are
    // checked later, by Walk.
    if (OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted && safe->d.encrypted != nullptr &&
        safe->d.encrypted->enc_data != nullptr && !AlgorithmAcceptable(safe->d.encrypted->enc_data->algorithm))
      survey.within_limits = false;
  }
  // The password as PKCS12_parse settles it: none and empty are tried both.
  bool opened = survey.within_limits && safes != nullptr;
  // The form that verifies the MAC is kept in password, since decryption below has to use the same
  // one. Without a MAC there is nothing to test against, and null is taken.
  if (opened && (password == nullptr || *password == '\0')) {
    if (!PKCS12_mac_present(p12) || PKCS12_verify_mac(p12, nullptr, 0))
      password = nullptr;
    else if (PKCS12_verify_mac(p12, "", 0))
      password = "";
    else
      opened = false;
  } else if (opened && PKCS12_mac_present(p12) && !PKCS12_verify_mac(p12, password, -1)) {
    // Clearing opened skips the walk, so a wrong password gives a survey without certificates
    // while within_limits stays true.
    opened = false;
  }
  Walk walk{&survey, {}};
  for (int i = 0; opened && survey.within_limits && i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    OsslPtr<STACK_OF(PKCS12_SAFEBAG)> bags;
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(safe));
        break;
      case NID_pkcs7_encrypted:
        bags.reset(PKCS12_unpack_p7encdata(safe, password, password != nullptr ? -1 : 0));
        break;
      default:
        break;
    }
    // A safe of another type, or one that did not unpack, leaves bags null and is passed over; the
    // safes after it are still visited.
    if (bags != nullptr) walk.Bags(bags.get(), 0);
  }
  if (survey.within_limits && !survey.key_id.empty()) {
    // Certificates keep their order in the file: with key identifier 01 and certificates marked
    // 01, 02, 01, the first and third are returned. A key without an identifier matches none.
    for (auto& [id, certificate] : walk.certificates)
      if (id == survey.key_id) survey.key_certificates.push_back(std::move(certificate));
  }
  // Discards the errors queued since ERR_set_mark and keeps older ones. A new early return between
  // the two calls would have to do this too.
  ERR_pop_to_mark();
  return survey;
}

}  // namespace ov
