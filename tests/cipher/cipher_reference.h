// Reference encryption for the object tests, built without the library's
// derivation or engine: EVP_BytesToKey (SHA-1, one iteration) for the key
// and IV, OpenSSL's cipher fetched by name, libgcrypt for IDEA.
#ifndef OV_TESTS_CIPHER_CIPHER_REFERENCE_H
#define OV_TESTS_CIPHER_CIPHER_REFERENCE_H

#include <gcrypt.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reference_openssl.h"

namespace cipher_test {

struct ReferenceRow {
  int algorithm;
  const char* openssl_name;  // null for IDEA
  int gcry_mode;             // IDEA only
  int block, key, iv;
};

// Every row whose cipher comes from OpenSSL or libgcrypt, with the
// catalogue's lengths written out independently of the library's table.
inline const std::vector<ReferenceRow>& ReferenceRows() {
  static const std::vector<ReferenceRow> rows = {
      {0, "null", 0, 1, 0, 0},
      {1, nullptr, GCRY_CIPHER_MODE_ECB, 8, 16, 8},
      {2, nullptr, GCRY_CIPHER_MODE_CFB, 1, 16, 8},
      {3, nullptr, GCRY_CIPHER_MODE_OFB, 1, 16, 8},
      {4, nullptr, GCRY_CIPHER_MODE_CBC, 8, 16, 8},
      {16, "bf-ecb", 0, 8, 16, 8},
      {17, "bf-cfb", 0, 1, 16, 8},
      {18, "bf-ofb", 0, 1, 16, 8},
      {19, "bf-cbc", 0, 8, 16, 8},
      {32, "cast5-ecb", 0, 8, 16, 8},
      {33, "cast5-cfb", 0, 1, 16, 8},
      {34, "cast5-ofb", 0, 1, 16, 8},
      {35, "cast5-cbc", 0, 8, 16, 8},
      {49, "des-ecb", 0, 8, 8, 8},
      {50, "des-cfb", 0, 1, 8, 8},
      {51, "des-ofb", 0, 1, 8, 8},
      {52, "des-cbc", 0, 8, 8, 8},
      {53, "des-ede3", 0, 8, 24, 8},
      {54, "des-ede3-cfb", 0, 1, 24, 8},
      {55, "des-ede3-ofb", 0, 1, 24, 8},
      {56, "des-ede3-cbc", 0, 8, 24, 8},
      {57, "des-ede", 0, 8, 16, 8},
      {58, "des-ede-cfb", 0, 1, 16, 8},
      {59, "des-ede-ofb", 0, 1, 16, 8},
      {60, "des-ede-cbc", 0, 8, 16, 8},
      {257, "rc4", 0, 1, 16, 0},
  };
  return rows;
}

inline const ReferenceRow& RefRow(int algorithm) {
  for (const auto& r : ReferenceRows())
    if (r.algorithm == algorithm) return r;
  static const ReferenceRow none{-1, nullptr, 0, 0, 0, 0};
  return none;
}

inline std::vector<uint8_t> Utf16Le(const std::u16string& s) {
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xff));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// Key and IV as EVP_BytesToKey makes them for the row's lengths (the rows
// all have IV length 8 or 0, where the library's derivation is exactly
// this). salt: the ASCII salt text, or nullopt for none.
inline void ReferenceKey(const ReferenceRow& row, const std::u16string& pass, const std::optional<std::string>& salt,
                         std::vector<uint8_t>* key, std::vector<uint8_t>* iv) {
  const std::vector<uint8_t> p = Utf16Le(pass);
  // A stand-in cipher only supplies the lengths to EVP_BytesToKey.
  const EVP_CIPHER* lengths = row.key == 0 ? EVP_enc_null()
                              : row.iv == 0 ? EVP_rc4()
                              : row.key == 8 ? EVP_des_cbc()
                              : row.key == 16 ? EVP_bf_cbc()
                                              : EVP_des_ede3_cbc();
  uint8_t k[EVP_MAX_KEY_LENGTH] = {}, v[EVP_MAX_IV_LENGTH] = {};
  EVP_BytesToKey(lengths, EVP_sha1(), salt ? reinterpret_cast<const uint8_t*>(salt->data()) : nullptr, p.data(),
                 static_cast<int>(p.size()), 1, k, v);
  key->assign(k, k + row.key);
  iv->assign(v, v + row.iv);
}

// Encrypts (or decrypts) data completely with raw key and IV; returns
// nullopt when the cipher refuses (a wrong padding, a partial block).
inline std::optional<std::vector<uint8_t>> ReferenceCrypt(const ReferenceRow& row, const std::vector<uint8_t>& key,
                                                          const std::vector<uint8_t>& iv,
                                                          const std::vector<uint8_t>& data, bool encrypt) {
  std::vector<uint8_t> out;
  if (row.openssl_name != nullptr) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(ovtest::ReferenceLibContext(), row.openssl_name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> k = key, v = iv;
    k.resize(32);
    v.resize(16);
    bool ok = cipher && ctx && EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt, nullptr) &&
              (row.key == 0 || EVP_CIPHER_CTX_set_key_length(ctx, row.key)) &&
              EVP_CipherInit_ex2(ctx, nullptr, k.data(), v.data(), encrypt, nullptr);
    out.resize(data.size() + 32);
    int n1 = 0, n2 = 0;
    ok = ok && EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) &&
         EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) return std::nullopt;
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
  }
  // IDEA: libgcrypt in the row's mode, PKCS#7 padding done here.
  std::vector<uint8_t> in = data;
  if (row.block == 8 && encrypt) {
    const uint8_t pad = static_cast<uint8_t>(8 - in.size() % 8);
    in.insert(in.end(), pad, pad);
  }
  if (row.block == 8 && (in.empty() || in.size() % 8 != 0)) return std::nullopt;
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_IDEA, row.gcry_mode, 0) != 0) return std::nullopt;
  gcry_cipher_setkey(h, key.data(), 16);
  if (row.gcry_mode != GCRY_CIPHER_MODE_ECB) gcry_cipher_setiv(h, iv.data(), 8);
  out.resize(in.size());
  if (!in.empty()) {
    if (encrypt) {
      gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size());
    } else {
      gcry_cipher_decrypt(h, out.data(), out.size(), in.data(), in.size());
    }
  }
  gcry_cipher_close(h);
  if (row.block == 8 && !encrypt) {
    const uint8_t pad = out.back();
    if (pad == 0 || pad > 8) return std::nullopt;
    for (size_t i = out.size() - pad; i < out.size(); ++i)
      if (out[i] != pad) return std::nullopt;
    out.resize(out.size() - pad);
  }
  return out;
}

}  // namespace cipher_test

#endif  // OV_TESTS_CIPHER_CIPHER_REFERENCE_H
