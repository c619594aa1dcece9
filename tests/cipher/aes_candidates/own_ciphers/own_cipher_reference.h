// Reference results for the Twofish, Rijndael and Serpent rows, made without
// the library: the pass-phrase derivation written out on OpenSSL's SHA-1,
// AES from OpenSSL's EVP ciphers, Twofish and Serpent from libgcrypt.
//
// Serpent byte order: the library hands key and IV to its core as
// hexadecimal text of the bytes, byte 0 first, read as one number whose
// last eight digits are word 0. So byte 0 is the most significant byte of
// the number, while libgcrypt takes key word i little-endian from bytes 4i
// to 4i+3, with word 0 least significant: the same number is the library's
// key byte string reversed. The IV is read the same way by the core and is
// XORed into data words by libgcrypt, so it is reversed too. Data blocks are
// four little-endian words in both and go unchanged.
#ifndef OV_TESTS_OWN_CIPHERS_OWN_CIPHER_REFERENCE_H
#define OV_TESTS_OWN_CIPHERS_OWN_CIPHER_REFERENCE_H

#include <gcrypt.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace own_test {

using Bytes = std::vector<uint8_t>;

enum class Family { kTwofish, kRijndael, kSerpent };
enum class Mode { kEcb, kCbc, kCfb1 };

struct Row {
  int algorithm;
  const char* name;
  Family family;
  Mode mode;
  int block, key, iv;  // bytes, as the catalogue fixes them
};

// The 21 rows with their lengths, written out independently of the
// library's catalogue.
inline const std::vector<Row>& Rows() {
  using F = Family;
  using M = Mode;
  static const std::vector<Row> rows = {
      {64, "TWOFISH_CBC", F::kTwofish, M::kCbc, 16, 32, 16},
      {65, "TWOFISH_ECB", F::kTwofish, M::kEcb, 16, 32, 0},
      {66, "TWOFISH_CFB", F::kTwofish, M::kCfb1, 1, 32, 16},
      {80, "RIJNDAEL_CBC_256", F::kRijndael, M::kCbc, 16, 32, 16},
      {81, "RIJNDAEL_ECB_256", F::kRijndael, M::kEcb, 16, 32, 16},
      {82, "RIJNDAEL_CFB_256", F::kRijndael, M::kCfb1, 16, 32, 16},
      {83, "RIJNDAEL_CBC_192", F::kRijndael, M::kCbc, 16, 24, 16},
      {84, "RIJNDAEL_ECB_192", F::kRijndael, M::kEcb, 16, 24, 16},
      {85, "RIJNDAEL_CFB_192", F::kRijndael, M::kCfb1, 16, 24, 16},
      {86, "RIJNDAEL_CBC_128", F::kRijndael, M::kCbc, 16, 16, 16},
      {87, "RIJNDAEL_ECB_128", F::kRijndael, M::kEcb, 16, 16, 16},
      {88, "RIJNDAEL_CFB_128", F::kRijndael, M::kCfb1, 16, 16, 16},
      {96, "SERPENT_CBC_256", F::kSerpent, M::kCbc, 16, 32, 16},
      {97, "SERPENT_ECB_256", F::kSerpent, M::kEcb, 16, 32, 16},
      {98, "SERPENT_CFB_256", F::kSerpent, M::kCfb1, 16, 32, 16},
      {99, "SERPENT_CBC_192", F::kSerpent, M::kCbc, 16, 24, 16},
      {100, "SERPENT_ECB_192", F::kSerpent, M::kEcb, 16, 24, 16},
      {101, "SERPENT_CFB_192", F::kSerpent, M::kCfb1, 16, 24, 16},
      {102, "SERPENT_CBC_128", F::kSerpent, M::kCbc, 16, 16, 16},
      {103, "SERPENT_ECB_128", F::kSerpent, M::kEcb, 16, 16, 16},
      {104, "SERPENT_CFB_128", F::kSerpent, M::kCfb1, 16, 16, 16},
  };
  return rows;
}

inline const Row& RowOf(int algorithm) {
  for (const Row& r : Rows())
    if (r.algorithm == algorithm) return r;
  static const Row none{-1, "none", Family::kRijndael, Mode::kEcb, 0, 0, 0};
  return none;
}

inline void InitGcrypt() {
  if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

inline Bytes Utf16Le(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xff));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

inline Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

inline Bytes Pad16(Bytes b) {
  const uint8_t pad = static_cast<uint8_t>(16 - b.size() % 16);
  b.insert(b.end(), pad, pad);
  return b;
}

// Key and IV from a pass phrase: D1 = SHA-1(P || S), Dk = SHA-1(D(k-1) ||
// P || S); the key is the first key-length bytes of D1 || D2 || ..., the IV
// the next IV-length bytes. S is the first IV-length salt bytes (8 when the
// IV length is 0), and absent without a salt.
inline void DeriveKey(const Row& row, const std::u16string& pass, const std::optional<std::string>& salt, Bytes* key,
                      Bytes* iv) {
  const Bytes p = Utf16Le(pass);
  Bytes s;
  if (salt) {
    const size_t take = row.iv > 0 ? static_cast<size_t>(row.iv) : 8;
    s.assign(salt->begin(), salt->begin() + static_cast<long>(std::min(take, salt->size())));
  }
  Bytes stream, d;
  while (stream.size() < static_cast<size_t>(row.key + row.iv)) {
    Bytes input = d;
    input.insert(input.end(), p.begin(), p.end());
    input.insert(input.end(), s.begin(), s.end());
    d.assign(SHA_DIGEST_LENGTH, 0);
    SHA1(input.data(), input.size(), d.data());
    stream.insert(stream.end(), d.begin(), d.end());
  }
  key->assign(stream.begin(), stream.begin() + row.key);
  iv->assign(stream.begin() + row.key, stream.begin() + row.key + row.iv);
}

// --- The ciphers, without padding -----------------------------------------

inline const EVP_CIPHER* AesCipher(const Row& row) {
  switch (row.mode) {
    case Mode::kEcb: return row.key == 16 ? EVP_aes_128_ecb() : row.key == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case Mode::kCbc: return row.key == 16 ? EVP_aes_128_cbc() : row.key == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case Mode::kCfb1:
      return row.key == 16 ? EVP_aes_128_cfb1() : row.key == 24 ? EVP_aes_192_cfb1() : EVP_aes_256_cfb1();
  }
  return nullptr;
}

// AES through EVP; pad selects EVP's own PKCS#7 padding. nullopt when EVP
// refuses (a wrong padding).
inline std::optional<Bytes> Aes(const Row& row, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt,
                                bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherInit_ex(ctx, AesCipher(row), nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                              encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

inline Bytes Gcrypt(int algo, int mode, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  InitGcrypt();
  gcry_cipher_hd_t h = nullptr;
  Bytes out(in.size());
  if (gcry_cipher_open(&h, algo, mode, 0) != 0) return {};
  gcry_cipher_setkey(h, key.data(), key.size());
  if (mode != GCRY_CIPHER_MODE_ECB) gcry_cipher_setiv(h, iv.data(), iv.size());
  if (!in.empty()) {
    if (encrypt)
      gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size());
    else
      gcry_cipher_decrypt(h, out.data(), out.size(), in.data(), in.size());
  }
  gcry_cipher_close(h);
  return out;
}

// One key's block encryption in libgcrypt's ECB, for the bit-wise modes.
class GcryptBlock {
 public:
  GcryptBlock(int algo, const Bytes& key) {
    InitGcrypt();
    if (gcry_cipher_open(&h_, algo, GCRY_CIPHER_MODE_ECB, 0) != 0) h_ = nullptr;
    if (h_ != nullptr) gcry_cipher_setkey(h_, key.data(), key.size());
  }
  ~GcryptBlock() {
    if (h_ != nullptr) gcry_cipher_close(h_);
  }
  GcryptBlock(const GcryptBlock&) = delete;
  GcryptBlock& operator=(const GcryptBlock&) = delete;
  Bytes operator()(const Bytes& block) const {
    Bytes out(16);
    if (h_ != nullptr) gcry_cipher_encrypt(h_, out.data(), 16, block.data(), 16);
    return out;
  }

 private:
  gcry_cipher_hd_t h_ = nullptr;
};

inline int SerpentAlgo(size_t key_bytes) {
  return key_bytes == 16 ? GCRY_CIPHER_SERPENT128 : key_bytes == 24 ? GCRY_CIPHER_SERPENT192 : GCRY_CIPHER_SERPENT256;
}

// 1-bit CFB over a block encryption, register byte 0 first: each bit (most
// significant of a byte first) meets the top bit of the encrypted register;
// the register shifts left and takes the cipher-text bit at its low end.
inline Bytes Cfb1MsbFirst(const GcryptBlock& encrypt_block, Bytes reg, const Bytes& in, bool encrypt) {
  Bytes out(in.size(), 0);
  for (size_t i = 0; i < in.size() * 8; ++i) {
    const Bytes e = encrypt_block(reg);
    const int shift = 7 - static_cast<int>(i % 8);
    const int in_bit = (in[i / 8] >> shift) & 1;
    const int out_bit = in_bit ^ (e[0] >> 7);
    out[i / 8] = static_cast<uint8_t>(out[i / 8] | (out_bit << shift));
    const int fed = encrypt ? out_bit : in_bit;
    for (int b = 0; b < 15; ++b) reg[b] = static_cast<uint8_t>((reg[b] << 1) | (reg[b + 1] >> 7));
    reg[15] = static_cast<uint8_t>((reg[15] << 1) | fed);
  }
  return out;
}

// Serpent's feedback, as the library defines it, on libgcrypt's block
// encryption: the register is a 128-bit little-endian number, bit 0 of its
// encryption meets each data bit (least significant of a byte first), and
// the register shifts down with the cipher-text bit entering at the top.
inline Bytes Cfb1LsbFirst(const GcryptBlock& encrypt_block, Bytes reg, const Bytes& in, bool encrypt) {
  Bytes out(in.size(), 0);
  for (size_t i = 0; i < in.size() * 8; ++i) {
    const Bytes e = encrypt_block(reg);
    const int in_bit = (in[i / 8] >> (i % 8)) & 1;
    const int out_bit = in_bit ^ (e[0] & 1);
    out[i / 8] = static_cast<uint8_t>(out[i / 8] | (out_bit << (i % 8)));
    const int fed = encrypt ? out_bit : in_bit;
    for (int b = 0; b < 15; ++b) reg[b] = static_cast<uint8_t>((reg[b] >> 1) | (reg[b + 1] << 7));
    reg[15] = static_cast<uint8_t>((reg[15] >> 1) | (fed << 7));
  }
  return out;
}

// The row's cipher and mode over in, without padding (in is a whole number
// of blocks except for Twofish CFB). key and iv are the library's bytes.
inline Bytes RawCrypt(const Row& row, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  switch (row.family) {
    case Family::kRijndael:
      return *Aes(row, key, iv, in, encrypt, false);
    case Family::kTwofish: {
      if (row.mode == Mode::kCfb1) {
        return Cfb1MsbFirst(GcryptBlock(GCRY_CIPHER_TWOFISH, key), iv, in, encrypt);
      }
      const int mode = row.mode == Mode::kEcb ? GCRY_CIPHER_MODE_ECB : GCRY_CIPHER_MODE_CBC;
      return Gcrypt(GCRY_CIPHER_TWOFISH, mode, key, iv, in, encrypt);
    }
    case Family::kSerpent: {
      const Bytes lib_key = Reversed(key), lib_iv = Reversed(iv);
      const int algo = SerpentAlgo(key.size());
      if (row.mode == Mode::kCfb1) {
        return Cfb1LsbFirst(GcryptBlock(algo, lib_key), lib_iv, in, encrypt);
      }
      const int mode = row.mode == Mode::kEcb ? GCRY_CIPHER_MODE_ECB : GCRY_CIPHER_MODE_CBC;
      return Gcrypt(algo, mode, lib_key, lib_iv, in, encrypt);
    }
  }
  return {};
}

// What the row's encryption of plain must be: PKCS#7 padding to 16 bytes
// for every row but Twofish CFB. For the AES ECB and CBC rows OpenSSL pads
// itself.
inline Bytes ReferenceEncrypt(const Row& row, const Bytes& key, const Bytes& iv, const Bytes& plain) {
  if (row.family == Family::kRijndael && row.mode != Mode::kCfb1) return *Aes(row, key, iv, plain, true, true);
  if (row.block == 1) return RawCrypt(row, key, iv, plain, true);
  return RawCrypt(row, key, iv, Pad16(plain), true);
}

}  // namespace own_test

#endif  // OV_TESTS_OWN_CIPHERS_OWN_CIPHER_REFERENCE_H
