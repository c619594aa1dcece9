/*
 * Maps stored algorithm numbers to the parameters and primitive that carry them out, through one
 * constant table. Three constexpr helpers build the rows, one per backend, and fill the fields the
 * other backends use with null, 0 or kNone. Lookups hand out pointers into the table, and
 * CipherContext::Init then switches on the row's backend to decide which of those fields to read.
 * No cipher is set up here.
 */
#include "cipher/cipher_catalogue.h"

#include <algorithm>
#include <iterator>

#if !defined(OV_OPENSSL_HAS_MD2_IDEA)
#include <gcrypt.h>
#endif

namespace ov {
namespace {

// The getter is stored, not called: CipherContext::Init calls it when the row is used. If the
// cipher's own key length differs from key, Init sets it to key before loading the key bytes.
constexpr CipherEntry Ossl(int32_t algorithm, const char* name, int block, int key, int iv,
                           const EVP_CIPHER* (*evp)()) {
  // The values are positional and must follow the field order of CipherEntry; block, key and iv
  // are all int, so swapping them would still compile.
  return {algorithm, name, block, key, iv, CipherBackend::kOpenSsl, evp, 0, OwnBlockCipher::kNone,
          OwnBlockMode::kNone};
}

// Key and IV lengths are fixed at 16 and 8 bytes, so a row gives only its block size: 8 for ECB
// and CBC, 1 for CFB and OFB.
constexpr CipherEntry Idea(int32_t algorithm, const char* name, int block, int gcry_mode) {
  return {algorithm, name,    block, 16, 8, CipherBackend::kGcrypt, nullptr, gcry_mode, OwnBlockCipher::kNone,
          OwnBlockMode::kNone};
}

// The key length is what tells apart rows sharing a core and mode: RIJNDAEL_CBC_256 and
// RIJNDAEL_CBC_128 differ in number, name and key (32 against 16 bytes).
constexpr CipherEntry Own(int32_t algorithm, const char* name, int block, int key, int iv, OwnBlockCipher cipher,
                          OwnBlockMode mode) {
  return {algorithm, name, block, key, iv, CipherBackend::kOwnBlock, nullptr, 0, cipher, mode};
}

constexpr OwnBlockCipher kTwofish = OwnBlockCipher::kTwofish;
constexpr OwnBlockCipher kRijndael = OwnBlockCipher::kRijndael;
constexpr OwnBlockCipher kSerpent = OwnBlockCipher::kSerpent;
constexpr OwnBlockMode kEcb = OwnBlockMode::kEcb;
constexpr OwnBlockMode kCbc = OwnBlockMode::kCbc;
// Rows in this mode have block size 1, so CipherContext passes any byte count straight through
// without padding; the kEcb and kCbc rows have 16 and are buffered and padded.
constexpr OwnBlockMode kCfb1 = OwnBlockMode::kCfb1;

// Sorted by algorithm number. The lengths are the catalogue's, fixed by the
// cipher text clients have stored; they must not follow OpenSSL's reports.
const CipherEntry kCatalogue[] = {
    Ossl(0, "NONE", 1, 0, 0, EVP_enc_null),
#if defined(OV_OPENSSL_HAS_MD2_IDEA)
    // This OpenSSL has IDEA (the Windows build's, legacy provider built in).
    Ossl(1, "IDEA_ECB", 8, 16, 8, EVP_idea_ecb),
    Ossl(2, "IDEA_CFB", 1, 16, 8, EVP_idea_cfb64),
    Ossl(3, "IDEA_OFB", 1, 16, 8, EVP_idea_ofb),
    Ossl(4, "IDEA_CBC", 8, 16, 8, EVP_idea_cbc),
#else
    Idea(1, "IDEA_ECB", 8, GCRY_CIPHER_MODE_ECB),
    Idea(2, "IDEA_CFB", 1, GCRY_CIPHER_MODE_CFB),
    Idea(3, "IDEA_OFB", 1, GCRY_CIPHER_MODE_OFB),
    Idea(4, "IDEA_CBC", 8, GCRY_CIPHER_MODE_CBC),
#endif
    Ossl(16, "BLOWFISH_ECB", 8, 16, 8, EVP_bf_ecb),
    Ossl(17, "BLOWFISH_CFB", 1, 16, 8, EVP_bf_cfb64),
    Ossl(18, "BLOWFISH_OFB", 1, 16, 8, EVP_bf_ofb),
    Ossl(19, "BLOWFISH_CBC", 8, 16, 8, EVP_bf_cbc),
    Ossl(32, "CAST5_ECB", 8, 16, 8, EVP_cast5_ecb),
    Ossl(33, "CAST5_CFB", 1, 16, 8, EVP_cast5_cfb64),
    Ossl(34, "CAST5_OFB", 1, 16, 8, EVP_cast5_ofb),
    Ossl(35, "CAST5_CBC", 8, 16, 8, EVP_cast5_cbc),
    Ossl(49, "DES_ECB", 8, 8, 8, EVP_des_ecb),
    Ossl(50, "DES_CFB", 1, 8, 8, EVP_des_cfb64),
    Ossl(51, "DES_OFB", 1, 8, 8, EVP_des_ofb),
    Ossl(52, "DES_CBC", 8, 8, 8, EVP_des_cbc),
    Ossl(53, "DES3_ECB", 8, 24, 8, EVP_des_ede3),
    Ossl(54, "DES3_CFB", 1, 24, 8, EVP_des_ede3_cfb64),
    Ossl(55, "DES3_OFB", 1, 24, 8, EVP_des_ede3_ofb),
    Ossl(56, "DES3_CBC", 8, 24, 8, EVP_des_ede3_cbc),
    Ossl(57, "DESE_ECB", 8, 16, 8, EVP_des_ede),
    Ossl(58, "DESE_CFB", 1, 16, 8, EVP_des_ede_cfb64),
    Ossl(59, "DESE_OFB", 1, 16, 8, EVP_des_ede_ofb),
    Ossl(60, "DESE_CBC", 8, 16, 8, EVP_des_ede_cbc),
    Own(64, "TWOFISH_CBC", 16, 32, 16, kTwofish, kCbc),
    Own(65, "TWOFISH_ECB", 16, 32, 0, kTwofish, kEcb),
    Own(66, "TWOFISH_CFB", 1, 32, 16, kTwofish, kCfb1),
    Own(80, "RIJNDAEL_CBC_256", 16, 32, 16, kRijndael, kCbc),
    Own(81, "RIJNDAEL_ECB_256", 16, 32, 16, kRijndael, kEcb),
    Own(82, "RIJNDAEL_CFB_256", 16, 32, 16, kRijndael, kCfb1),
    Own(83, "RIJNDAEL_CBC_192", 16, 24, 16, kRijndael, kCbc),
    Own(84, "RIJNDAEL_ECB_192", 16, 24, 16, kRijndael, kEcb),
    Own(85, "RIJNDAEL_CFB_192", 16, 24, 16, kRijndael, kCfb1),
    Own(86, "RIJNDAEL_CBC_128", 16, 16, 16, kRijndael, kCbc),
    Own(87, "RIJNDAEL_ECB_128", 16, 16, 16, kRijndael, kEcb),
    Own(88, "RIJNDAEL_CFB_128", 16, 16, 16, kRijndael, kCfb1),
    Own(96, "SERPENT_CBC_256", 16, 32, 16, kSerpent, kCbc),
    Own(97, "SERPENT_ECB_256", 16, 32, 16, kSerpent, kEcb),
    Own(98, "SERPENT_CFB_256", 16, 32, 16, kSerpent, kCfb1),
    Own(99, "SERPENT_CBC_192", 16, 24, 16, kSerpent, kCbc),
    Own(100, "SERPENT_ECB_192", 16, 24, 16, kSerpent, kEcb),
    Own(101, "SERPENT_CFB_192", 16, 24, 16, kSerpent, kCfb1),
    Own(102, "SERPENT_CBC_128", 16, 16, 16, kSerpent, kCbc),
    Own(103, "SERPENT_ECB_128", 16, 16, 16, kSerpent, kEcb),
    Own(104, "SERPENT_CFB_128", 16, 16, 16, kSerpent, kCfb1),
    Ossl(257, "RC4", 1, 16, 0, EVP_rc4),
};

}  // namespace

const CipherEntry* sGetCipher(int32_t algorithm) {
  // Binary search for the first row whose number is not below algorithm, so a row out of order
  // could become unfindable.
  auto it = std::lower_bound(std::begin(kCatalogue), std::end(kCatalogue), algorithm,
                             [](const CipherEntry& e, int32_t a) { return e.algorithm < a; });
  // A gap in the numbering lands on the next row: 5 stops at 16 (BLOWFISH_ECB) and fails the
  // comparison, while 300 runs past RC4 (257) to the end, which must be tested before
  // dereferencing.
  if (it == std::end(kCatalogue) || it->algorithm != algorithm) return nullptr;
  return &*it;
}

std::span<const CipherEntry> CipherCatalogue() { return kCatalogue; }

}  // namespace ov
