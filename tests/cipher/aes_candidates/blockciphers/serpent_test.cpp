// Serpent core against libgcrypt, nettle, a published vector and the S-box
// tables of the cipher's definition.
//
// Byte order: the core reads key and IV as hexadecimal text that forms one
// number (its last eight digits are word 0), so the key bytes k0..kn-1
// written out in order make the number with k0 as its most significant
// byte. libgcrypt and nettle take key word i little-endian from bytes 4i to
// 4i+3, so the same number is their key byte string reversed. The IV is
// read the same way by the core and is XORed into data words by the
// libraries, so it is reversed too. Data blocks are little-endian words in
// both, and go unchanged.
#include "cipher/aes_candidates/serpent.h"

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <nettle/serpent.h>

#include <algorithm>

#include "cipher/aes_candidates/serpent_sboxes.h"
#include "cipher/aes_candidates/serpent_wide.h"
#include "support.h"

namespace sp = ov::aescand::serpent;
using bctest::bits;
using bctest::Bytes;
using ov::aescand::BYTE;

namespace {

std::string hexText(const Bytes& b) {
  std::string s(2 * b.size() + 1, '\0');
  sp::toHexText(b.data(), b.size(), s.data());
  s.resize(2 * b.size());
  return s;
}

Bytes reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

Bytes gcrypt(int mode, bool enc, const Bytes& libKey, const Bytes& libIv, const Bytes& in) {
  bctest::initGcrypt();
  const int algo = libKey.size() == 16 ? GCRY_CIPHER_SERPENT128
                   : libKey.size() == 24 ? GCRY_CIPHER_SERPENT192
                                         : GCRY_CIPHER_SERPENT256;
  gcry_cipher_hd_t h = nullptr;
  EXPECT_EQ(0u, gcry_cipher_open(&h, algo, mode, 0));
  EXPECT_EQ(0u, gcry_cipher_setkey(h, libKey.data(), libKey.size()));
  if (mode == GCRY_CIPHER_MODE_CBC) {
    EXPECT_EQ(0u, gcry_cipher_setiv(h, libIv.data(), libIv.size()));
  }
  Bytes out(in.size());
  EXPECT_EQ(0u, enc ? gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size())
                    : gcry_cipher_decrypt(h, out.data(), out.size(), in.data(), in.size()));
  gcry_cipher_close(h);
  return out;
}

struct Core {
  sp::keyInstance key{};
  sp::cipherInstance cipher{};
  // key and iv are the byte strings whose hexadecimal text the core reads.
  Core(BYTE mode, bool decrypt, const Bytes& k, const Bytes& iv) {
    EXPECT_EQ(sp::TRUE, sp::makeKey(&key, decrypt ? sp::DIR_DECRYPT : sp::DIR_ENCRYPT, bits(k.size()), hexText(k).c_str()));
    EXPECT_EQ(sp::TRUE, sp::cipherInit(&cipher, mode, iv.empty() ? nullptr : hexText(iv).c_str()));
  }
  Bytes run(bool decrypt, const Bytes& in, std::size_t from = 0, std::size_t len = SIZE_MAX) {
    len = std::min(len, in.size() - from);
    Bytes out(len);
    const int r = decrypt ? sp::blockDecrypt(&cipher, &key, in.data() + from, bits(len), out.data())
                          : sp::blockEncrypt(&cipher, &key, in.data() + from, bits(len), out.data());
    EXPECT_EQ(bits(len), r);
    return out;
  }
};

// The feedback rule written out on libgcrypt's block encryption: the
// register is a 128-bit little-endian number, bit 0 of its encryption is the
// key stream bit, and the register shifts down with the cipher bit entering
// at the top; data bits are taken least significant first.
Bytes referenceCfb1(bool enc, const Bytes& libKey, Bytes reg, const Bytes& in) {
  Bytes out(in.size());
  for (std::size_t i = 0; i < in.size() * 8; ++i) {
    const Bytes e = gcrypt(GCRY_CIPHER_MODE_ECB, true, libKey, {}, reg);
    const int inBit = (in[i / 8] >> (i % 8)) & 1;
    const int outBit = inBit ^ (e[0] & 1);
    out[i / 8] |= static_cast<BYTE>(outBit << (i % 8));
    const int fed = enc ? outBit : inBit;
    for (int b = 0; b < 15; ++b) reg[b] = static_cast<BYTE>((reg[b] >> 1) | (reg[b + 1] << 7));
    reg[15] = static_cast<BYTE>((reg[15] >> 1) | (fed << 7));
  }
  return out;
}

// The S-boxes as the cipher's definition lists them.
constexpr int kSbox[8][16] = {{3, 8, 15, 1, 10, 6, 5, 11, 14, 13, 4, 2, 7, 0, 9, 12},
                              {15, 12, 2, 7, 9, 0, 5, 10, 1, 11, 14, 8, 6, 13, 3, 4},
                              {8, 6, 7, 9, 3, 12, 10, 15, 13, 1, 14, 4, 0, 11, 5, 2},
                              {0, 15, 11, 8, 12, 9, 6, 3, 13, 1, 2, 4, 10, 7, 5, 14},
                              {1, 15, 8, 3, 12, 0, 11, 6, 2, 5, 4, 10, 9, 14, 7, 13},
                              {15, 5, 2, 11, 4, 10, 9, 12, 0, 3, 14, 8, 13, 6, 7, 1},
                              {7, 2, 12, 5, 8, 4, 6, 11, 14, 9, 1, 15, 13, 3, 10, 0},
                              {1, 13, 15, 0, 14, 8, 2, 11, 7, 4, 12, 10, 9, 3, 5, 6}};

using Circuit = void (*)(std::uint32_t&, std::uint32_t&, std::uint32_t&, std::uint32_t&);

TEST(Serpent, CircuitsComputeTheSboxes) {
  const Circuit fwd[8] = {sp::sbox0, sp::sbox1, sp::sbox2, sp::sbox3, sp::sbox4, sp::sbox5, sp::sbox6, sp::sbox7};
  const Circuit inv[8] = {sp::invSbox0, sp::invSbox1, sp::invSbox2, sp::invSbox3,
                          sp::invSbox4, sp::invSbox5, sp::invSbox6, sp::invSbox7};
  const Circuit lat[8] = {sp::sboxLat0, sp::sboxLat1, sp::sboxLat2, sp::sboxLat3,
                          sp::sboxLat4, sp::sboxLat5, sp::sboxLat6, sp::sboxLat7};
  for (int s = 0; s < 8; ++s) {
    int invTable[16];
    for (int x = 0; x < 16; ++x) invTable[kSbox[s][x]] = x;
    // Bit position x of the words carries nibble x: all 16 inputs at once.
    // Forward (two circuit sets) and inverse.
    for (int kind = 0; kind < 3; ++kind) {
      std::uint32_t w[4] = {0, 0, 0, 0};
      for (int x = 0; x < 16; ++x)
        for (int b = 0; b < 4; ++b) w[b] |= std::uint32_t((x >> b) & 1) << x;
      (kind == 0 ? fwd[s] : kind == 1 ? lat[s] : inv[s])(w[0], w[1], w[2], w[3]);
      const unsigned zero = kind == 2 ? sp::kInvSboxZero[s] : sp::kSboxZero[s];
      for (int x = 0; x < 16; ++x) {
        int y = 0;
        for (int b = 0; b < 4; ++b) y |= int((w[b] >> x) & 1) << b;
        EXPECT_EQ(kind == 2 ? invTable[x] : kSbox[s][x], y ^ int(zero)) << "sbox " << s << " kind " << kind << " x " << x;
      }
    }
  }
}

// NESSIE's first vectors use the libraries' byte order: key byte 0 = 0x80.
TEST(Serpent, PublishedVector) {
  Bytes nessieKey(16, 0);
  nessieKey[0] = 0x80;
  Core enc(sp::MODE_ECB, false, reversed(nessieKey), {});
  const Bytes ct = enc.run(false, Bytes(16, 0));
  EXPECT_EQ("264E5481EFF42A4606ABDA06C0BFDA3D", bctest::toHex(ct));
  Core dec(sp::MODE_ECB, true, reversed(nessieKey), {});
  EXPECT_EQ(Bytes(16, 0), dec.run(true, ct));
}

TEST(Serpent, KeyTextIsOneNumber) {
  // Text "00...0080" is the number 0x80: key word 0 = 0x80, as the library
  // byte string 80 00 ... 00.
  sp::keyInstance key{};
  sp::cipherInstance cipher{};
  ASSERT_EQ(sp::TRUE, sp::makeKey(&key, sp::DIR_ENCRYPT, 128, "00000000000000000000000000000080"));
  ASSERT_EQ(sp::TRUE, sp::cipherInit(&cipher, sp::MODE_ECB, nullptr));
  Bytes block(16, 0);
  ASSERT_EQ(128, sp::blockEncrypt(&cipher, &key, block.data(), 128, block.data()));
  EXPECT_EQ("264E5481EFF42A4606ABDA06C0BFDA3D", bctest::toHex(block));
  // Lower-case digits read the same.
  sp::keyInstance lower{};
  ASSERT_EQ(sp::TRUE, sp::makeKey(&lower, sp::DIR_ENCRYPT, 256, std::string(64, 'a').c_str()));
  ASSERT_EQ(sp::TRUE, sp::makeKey(&key, sp::DIR_ENCRYPT, 256, std::string(64, 'A').c_str()));
  EXPECT_TRUE(std::equal(&key.enc[0][0], &key.enc[0][0] + 33 * 4, &lower.enc[0][0]));
}

// The data paths run sixteen (CBC decryption), eight, four or one block at
// a time on 512-bit, 256-bit, 128-bit or no vectors; each test below runs
// with the dispatcher held to each width in turn.
class SerpentWidth : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { sp::wide::limitWidth(GetParam()); }
  void TearDown() override { sp::wide::limitWidth(16); }
};

INSTANTIATE_TEST_SUITE_P(Widths, SerpentWidth, ::testing::Values(16, 8, 4, 1),
                         [](const auto& info) { return "Blocks" + std::to_string(info.param); });

// Block counts cover the wide loops and their remainders.
TEST_P(SerpentWidth, EcbCbcMatchLibgcrypt) {
  std::mt19937 rng(11);
  for (std::size_t keyBytes : {16u, 24u, 32u}) {
    for (BYTE mode : {sp::MODE_ECB, sp::MODE_CBC}) {
      const int gmode = mode == sp::MODE_ECB ? GCRY_CIPHER_MODE_ECB : GCRY_CIPHER_MODE_CBC;
      for (std::size_t blocks : {1u, 3u, 4u, 7u, 8u, 13u, 16u, 27u}) {
        const Bytes key = bctest::randomBytes(rng, keyBytes), iv = bctest::randomBytes(rng, 16);
        const Bytes plain = bctest::randomBytes(rng, 16 * blocks);
        Core enc(mode, false, key, iv);
        const Bytes ct = enc.run(false, plain);
        EXPECT_EQ(gcrypt(gmode, true, reversed(key), reversed(iv), plain), ct)
            << keyBytes << " " << int(mode) << " " << blocks;
        Core dec(mode, true, key, iv);
        EXPECT_EQ(plain, dec.run(true, ct)) << keyBytes << " " << int(mode) << " " << blocks;
      }
    }
  }
}

// CBC decryption runs sixteen blocks at a time where it can (512-bit or
// 256-bit vectors), then eight, four and one: every length up to five groups
// of sixteen, on both wide paths, against libgcrypt and against the
// one-block path on the same bytes.
TEST(Serpent, CbcDecryptionAtEveryLengthMatchesLibgcryptAndTheOneBlockPath) {
  std::mt19937 rng(13);
  for (int width : {16, 8}) {
    for (std::size_t blocks = 0; blocks <= 80; ++blocks) {
      const Bytes key = bctest::randomBytes(rng, 32), iv = bctest::randomBytes(rng, 16);
      const Bytes ct = bctest::randomBytes(rng, 16 * blocks);
      sp::wide::limitWidth(width);
      Core wide(sp::MODE_CBC, true, key, iv);
      const Bytes plain = wide.run(true, ct);
      EXPECT_EQ(gcrypt(GCRY_CIPHER_MODE_CBC, false, reversed(key), reversed(iv), ct), plain) << width << " " << blocks;
      sp::wide::limitWidth(1);
      Core narrow(sp::MODE_CBC, true, key, iv);
      EXPECT_EQ(narrow.run(true, ct), plain) << width << " " << blocks;
      // The chaining state each leaves behind is the last cipher block.
      EXPECT_TRUE(std::equal(wide.cipher.IV, wide.cipher.IV + 4, narrow.cipher.IV)) << width << " " << blocks;
    }
  }
  sp::wide::limitWidth(16);
}

TEST(Serpent, EcbMatchesNettle) {
  std::mt19937 rng(12);
  for (std::size_t keyBytes : {16u, 24u, 32u}) {
    const Bytes key = bctest::randomBytes(rng, keyBytes), plain = bctest::randomBytes(rng, 16 * 9);
    serpent_ctx ctx;
    serpent_set_key(&ctx, key.size(), reversed(key).data());
    Bytes expected(plain.size());
    serpent_encrypt(&ctx, plain.size(), expected.data(), plain.data());
    Core enc(sp::MODE_ECB, false, key, {});
    EXPECT_EQ(expected, enc.run(false, plain)) << keyBytes;
  }
}

TEST_P(SerpentWidth, Cfb1FollowsTheFeedbackRuleAndInverts) {
  std::mt19937 rng(21);
  for (std::size_t keyBytes : {16u, 24u, 32u}) {
    for (std::size_t len : {1u, 16u, 35u}) {
      const Bytes key = bctest::randomBytes(rng, keyBytes), iv = bctest::randomBytes(rng, 16);
      const Bytes plain = bctest::randomBytes(rng, len);
      Core enc(sp::MODE_CFB1, false, key, iv);
      const Bytes ct = enc.run(false, plain);
      // The register starts as the IV's words: as library bytes, reversed.
      EXPECT_EQ(referenceCfb1(true, reversed(key), reversed(iv), plain), ct) << keyBytes << " " << len;
      Core dec(sp::MODE_CFB1, true, key, iv);
      EXPECT_EQ(plain, dec.run(true, ct)) << keyBytes << " " << len;
    }
  }
}

TEST_P(SerpentWidth, PiecesEqualOneCall) {
  std::mt19937 rng(31);
  struct Case {
    BYTE mode;
    std::vector<std::size_t> pieces;
  } cases[] = {{sp::MODE_ECB, {16, 32}}, {sp::MODE_CBC, {16, 32}}, {sp::MODE_CBC, {16, 128, 48}},
               {sp::MODE_CBC, {16 * 5, 16 * 35, 16 * 17}},
               {sp::MODE_CFB1, {7, 20, 13}}};
  for (const auto& c : cases)
    bctest::expectPiecesEqualOneCall(rng, c.mode, c.pieces, [&](bool decrypt, const Bytes& key, const Bytes& iv) {
      return Core(c.mode, decrypt, key, iv);
    });
}

TEST_P(SerpentWidth, InPlaceEqualsSeparateBuffers) {
  std::mt19937 rng(41);
  for (BYTE mode : {sp::MODE_ECB, sp::MODE_CBC, sp::MODE_CFB1}) {
    for (bool decrypt : {false, true}) {
      const Bytes key = bctest::randomBytes(rng, 24), iv = bctest::randomBytes(rng, 16);
      const Bytes data = bctest::randomBytes(rng, 16 * 21);
      Core a(mode, decrypt, key, iv), b(mode, decrypt, key, iv);
      const Bytes separate = a.run(decrypt, data);
      Bytes inPlace = data;
      const int r = decrypt ? sp::blockDecrypt(&b.cipher, &b.key, inPlace.data(), bits(inPlace.size()), inPlace.data())
                            : sp::blockEncrypt(&b.cipher, &b.key, inPlace.data(), bits(inPlace.size()), inPlace.data());
      EXPECT_EQ(bits(data.size()), r);
      EXPECT_EQ(separate, inPlace) << int(mode) << " decrypt " << decrypt;
    }
  }
}

TEST(Serpent, RefusesBadText) {
  sp::keyInstance key{};
  sp::cipherInstance cipher{};
  EXPECT_EQ(sp::BAD_KEY_MAT, sp::makeKey(&key, sp::DIR_ENCRYPT, 128, "0011223344556677889900aabbccddeg"));
  EXPECT_EQ(sp::BAD_KEY_MAT, sp::makeKey(&key, sp::DIR_ENCRYPT, 256, "00112233"));  // too short
  EXPECT_EQ(sp::BAD_KEY_MAT, sp::makeKey(&key, sp::DIR_ENCRYPT, 160, std::string(40, '0').c_str()));
  EXPECT_EQ(sp::BAD_KEY_DIR, sp::makeKey(&key, 3, 128, std::string(32, '0').c_str()));
  EXPECT_EQ(sp::BAD_IV_MAT, sp::cipherInit(&cipher, sp::MODE_CBC, "xyz"));
  EXPECT_EQ(sp::BAD_IV_MAT, sp::cipherInit(&cipher, sp::MODE_CFB1, std::string(31, '0').c_str()));
  EXPECT_EQ(sp::TRUE, sp::cipherInit(&cipher, sp::MODE_ECB, "not used"));
  EXPECT_EQ(sp::BAD_CIPHER_MODE, sp::cipherInit(&cipher, 0, nullptr));
  Bytes in(32, 0), out(32, 0);
  EXPECT_EQ(sp::BAD_CIPHER_STATE, sp::blockEncrypt(&cipher, &key, in.data(), 256, out.data()));
  ASSERT_EQ(sp::TRUE, sp::cipherInit(&cipher, sp::MODE_CFB1, nullptr));
  EXPECT_EQ(sp::BAD_KEY_INSTANCE, sp::blockEncrypt(&cipher, &key, in.data(), 256, out.data()));
  ASSERT_EQ(sp::TRUE, sp::makeKey(&key, sp::DIR_ENCRYPT, 128, nullptr));
  EXPECT_EQ(24, sp::blockEncrypt(&cipher, &key, in.data(), 30, out.data()));  // whole bytes
  EXPECT_EQ(sp::BAD_INPUT_LEN, sp::blockEncrypt(&cipher, &key, in.data(), -128, out.data()));
}

TEST(Serpent, WipeClearsAndInvalidates) {
  sp::keyInstance key{};
  sp::cipherInstance cipher{};
  ASSERT_EQ(sp::TRUE, sp::makeKey(&key, sp::DIR_DECRYPT, 256, std::string(64, '7').c_str()));
  ASSERT_EQ(sp::TRUE, sp::cipherInit(&cipher, sp::MODE_CBC, std::string(32, '9').c_str()));
  sp::wipe(&key);
  sp::wipe(&cipher);
  const auto* kb = reinterpret_cast<const unsigned char*>(&key);
  const auto* cb = reinterpret_cast<const unsigned char*>(&cipher);
  EXPECT_TRUE(std::all_of(kb, kb + sizeof key, [](unsigned char c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(cb, cb + sizeof cipher, [](unsigned char c) { return c == 0; }));
  Bytes in(16, 0), out(16, 0);
  EXPECT_EQ(sp::BAD_CIPHER_STATE, sp::blockDecrypt(&cipher, &key, in.data(), 128, out.data()));
}

}  // namespace
