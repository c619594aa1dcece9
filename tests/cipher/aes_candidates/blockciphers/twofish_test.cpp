// Twofish core against libgcrypt, nettle and the published test vectors.
#include "cipher/aes_candidates/twofish.h"

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <nettle/twofish.h>

#include <algorithm>

#include "support.h"

namespace tf = ov::aescand::twofish;
using bctest::bits;
using bctest::Bytes;
using ov::aescand::BYTE;

namespace {

// libgcrypt's Twofish in ECB or CBC, no padding.
Bytes gcrypt(int mode, bool enc, const Bytes& key, const Bytes& iv, const Bytes& in) {
  bctest::initGcrypt();
  gcry_cipher_hd_t h = nullptr;
  const int algo = key.size() == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;
  EXPECT_EQ(0u, gcry_cipher_open(&h, algo, mode, 0));
  EXPECT_EQ(0u, gcry_cipher_setkey(h, key.data(), key.size()));
  if (mode == GCRY_CIPHER_MODE_CBC) {
    EXPECT_EQ(0u, gcry_cipher_setiv(h, iv.data(), iv.size()));
  }
  Bytes out(in.size());
  EXPECT_EQ(0u, enc ? gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size())
                    : gcry_cipher_decrypt(h, out.data(), out.size(), in.data(), in.size()));
  gcry_cipher_close(h);
  return out;
}

// 1-bit CFB written out plainly on libgcrypt's block encryption.
Bytes referenceCfb1(bool enc, const Bytes& key, const Bytes& iv, const Bytes& in) {
  Bytes reg = iv, out(in.size());
  for (std::size_t i = 0; i < in.size() * 8; ++i) {
    const Bytes e = gcrypt(GCRY_CIPHER_MODE_ECB, true, key, {}, reg);
    const int inBit = (in[i / 8] >> (7 - i % 8)) & 1;
    const int outBit = inBit ^ (e[0] >> 7);
    out[i / 8] |= static_cast<BYTE>(outBit << (7 - i % 8));
    const int fed = enc ? outBit : inBit;
    for (int b = 0; b < 15; ++b) reg[b] = static_cast<BYTE>((reg[b] << 1) | (reg[b + 1] >> 7));
    reg[15] = static_cast<BYTE>((reg[15] << 1) | fed);
  }
  return out;
}

struct Core {
  tf::keyInstance key{};
  tf::cipherInstance cipher{};
  Core(BYTE mode, bool decrypt, const Bytes& k, const Bytes& iv) {
    EXPECT_EQ(tf::TRUE, tf::makeKey(&key, decrypt ? tf::DIR_DECRYPT : tf::DIR_ENCRYPT, bits(k.size()), k.data()));
    EXPECT_EQ(tf::TRUE, tf::cipherInit(&cipher, mode, iv.empty() ? nullptr : iv.data()));
  }
  Bytes run(bool decrypt, const Bytes& in, std::size_t from = 0, std::size_t len = SIZE_MAX) {
    len = std::min(len, in.size() - from);
    Bytes out(len);
    const int r = decrypt ? tf::blockDecrypt(&cipher, &key, in.data() + from, bits(len), out.data())
                          : tf::blockEncrypt(&cipher, &key, in.data() + from, bits(len), out.data());
    EXPECT_EQ(bits(len), r);
    return out;
  }
};

TEST(Twofish, PublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
      {"0123456789ABCDEFFEDCBA98765432100011223344556677", "00000000000000000000000000000000",
       "CFD1D2E5A9BE9CDF501F13B892BD2248"},
      {"0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", "00000000000000000000000000000000",
       "37527BE0052334B89F0CFCCAE87CFA20"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
       "57FF739D4DC92C1BD7FC01700CC8216F"},
      {"D43BB7556EA32E46F2A282B7D45B4E0D57FF739D4DC92C1BD7FC01700CC8216F", "90AFE91BB288544F2C32DC239B2635E6",
       "6CB4561C40BF0A9705931CB6D408E7FA"},
  };
  for (const auto& c : cases) {
    const Bytes key = bctest::fromHex(c.key), plain = bctest::fromHex(c.plain);
    Core enc(tf::MODE_ECB, false, key, {});
    const Bytes ct = enc.run(false, plain);
    EXPECT_EQ(c.cipher, bctest::toHex(ct)) << c.key;
    Core dec(tf::MODE_ECB, true, key, {});
    EXPECT_EQ(plain, dec.run(true, ct)) << c.key;
  }
}

TEST(Twofish, NullKeyMaterialIsTheZeroKey) {
  tf::keyInstance key{};
  tf::cipherInstance cipher{};
  ASSERT_EQ(tf::TRUE, tf::makeKey(&key, tf::DIR_ENCRYPT, 256, nullptr));
  ASSERT_EQ(tf::TRUE, tf::cipherInit(&cipher, tf::MODE_ECB, nullptr));
  Bytes block(16, 0);
  ASSERT_EQ(128, tf::blockEncrypt(&cipher, &key, block.data(), 128, block.data()));
  EXPECT_EQ("57FF739D4DC92C1BD7FC01700CC8216F", bctest::toHex(block));
}

TEST(Twofish, EcbCbcMatchLibgcrypt) {
  std::mt19937 rng(42);
  for (std::size_t keyBytes : {16u, 32u}) {
    for (BYTE mode : {tf::MODE_ECB, tf::MODE_CBC}) {
      const int gmode = mode == tf::MODE_ECB ? GCRY_CIPHER_MODE_ECB : GCRY_CIPHER_MODE_CBC;
      for (std::size_t blocks : {1u, 2u, 3u, 16u, 33u}) {
        const Bytes key = bctest::randomBytes(rng, keyBytes), iv = bctest::randomBytes(rng, 16);
        const Bytes plain = bctest::randomBytes(rng, 16 * blocks);
        Core enc(mode, false, key, iv);
        const Bytes ct = enc.run(false, plain);
        EXPECT_EQ(gcrypt(gmode, true, key, iv, plain), ct) << int(mode) << " " << blocks;
        Core dec(mode, true, key, iv);
        EXPECT_EQ(plain, dec.run(true, ct)) << int(mode) << " " << blocks;
      }
    }
  }
}

// The vector key set-up (the default where the processor has it) builds the
// same schedule as the entry-by-entry one, for every key length.
TEST(Twofish, KeyingPathsBuildTheSameSchedule) {
  EXPECT_EQ(tf::VectorKeyingAvailable(), tf::SetUseVectorKeying(true));
  std::mt19937 rng(43);
  for (int keyBits : {128, 192, 256}) {
    for (int i = 0; i <= 40; ++i) {
      const Bytes key = bctest::randomBytes(rng, static_cast<std::size_t>(keyBits / 8));
      const BYTE* material = i == 0 ? nullptr : key.data();  // and the zero key
      tf::keyInstance vector{}, scalar{};
      ASSERT_EQ(tf::TRUE, tf::makeKey(&vector, tf::DIR_ENCRYPT, keyBits, material));
      EXPECT_FALSE(tf::SetUseVectorKeying(false));
      ASSERT_EQ(tf::TRUE, tf::makeKey(&scalar, tf::DIR_ENCRYPT, keyBits, material));
      tf::SetUseVectorKeying(true);
      EXPECT_TRUE(std::equal(&vector.sbox[0][0], &vector.sbox[0][0] + 4 * 256, &scalar.sbox[0][0])) << keyBits << " " << i;
      EXPECT_TRUE(std::equal(vector.subKeys, vector.subKeys + 40, scalar.subKeys)) << keyBits << " " << i;
    }
  }
}

TEST(Twofish, Key192MatchesNettle) {
  std::mt19937 rng(5);
  const Bytes key = bctest::randomBytes(rng, 24), plain = bctest::randomBytes(rng, 64);
  twofish_ctx ctx;
  twofish_set_key(&ctx, key.size(), key.data());
  Bytes expected(plain.size());
  twofish_encrypt(&ctx, plain.size(), expected.data(), plain.data());
  Core enc(tf::MODE_ECB, false, key, {});
  EXPECT_EQ(expected, enc.run(false, plain));
}

TEST(Twofish, Cfb1MatchesBitwiseReference) {
  std::mt19937 rng(17);
  for (std::size_t len : {1u, 5u, 16u, 33u}) {
    const Bytes key = bctest::randomBytes(rng, 32), iv = bctest::randomBytes(rng, 16);
    const Bytes plain = bctest::randomBytes(rng, len);
    Core enc(tf::MODE_CFB1, false, key, iv);
    const Bytes ct = enc.run(false, plain);
    EXPECT_EQ(referenceCfb1(true, key, iv, plain), ct) << len;
    Core dec(tf::MODE_CFB1, true, key, iv);
    EXPECT_EQ(plain, dec.run(true, ct)) << len;
  }
}

// Pieces of one stream: 40 bytes as 7 + 20 + 13 for CFB1, 48 bytes as
// 16 + 32 for the block modes; encryption and decryption.
TEST(Twofish, PiecesEqualOneCall) {
  std::mt19937 rng(3);
  struct Case {
    BYTE mode;
    std::vector<std::size_t> pieces;
  } cases[] = {{tf::MODE_ECB, {16, 32}}, {tf::MODE_CBC, {16, 32}}, {tf::MODE_CFB1, {7, 20, 13}}};
  for (const auto& c : cases)
    bctest::expectPiecesEqualOneCall(rng, c.mode, c.pieces, [&](bool decrypt, const Bytes& key, const Bytes& iv) {
      return Core(c.mode, decrypt, key, iv);
    });
}

// CFB1 counts bits: a stream cut inside a byte continues bit for bit.
TEST(Twofish, Cfb1PartialBytes) {
  std::mt19937 rng(8);
  const Bytes key = bctest::randomBytes(rng, 32), iv = bctest::randomBytes(rng, 16);
  const Bytes plain = bctest::randomBytes(rng, 4);
  const Bytes expected = referenceCfb1(true, key, iv, plain);
  Core enc(tf::MODE_CFB1, false, key, iv);
  Bytes out(4, 0);
  // 12 bits, then the remaining 20 bits starting at the next bit of the stream.
  ASSERT_EQ(12, tf::blockEncrypt(&enc.cipher, &enc.key, plain.data(), 12, out.data()));
  EXPECT_EQ(expected[0], out[0]);
  EXPECT_EQ(expected[1] & 0xF0, out[1] & 0xF0);
  EXPECT_EQ(0, out[1] & 0x0F);  // the bits not processed are left as they were
  // Continue with a buffer whose bits are aligned to the stream position.
  Bytes rest(3, 0), restOut(3, 0);
  for (int i = 0; i < 20; ++i) {
    const int src = 12 + i;
    if ((plain[src / 8] >> (7 - src % 8)) & 1) rest[i / 8] |= static_cast<BYTE>(1 << (7 - i % 8));
  }
  ASSERT_EQ(20, tf::blockEncrypt(&enc.cipher, &enc.key, rest.data(), 20, restOut.data()));
  for (int i = 0; i < 20; ++i) {
    const int src = 12 + i;
    EXPECT_EQ((expected[src / 8] >> (7 - src % 8)) & 1, (restOut[i / 8] >> (7 - i % 8)) & 1) << i;
  }
}

TEST(Twofish, RefusesBadArguments) {
  tf::keyInstance key{};
  tf::cipherInstance cipher{};
  const Bytes k(32, 1);
  EXPECT_EQ(tf::BAD_KEY_DIR, tf::makeKey(&key, 7, 256, k.data()));
  for (int len : {0, 64, 100, 257}) EXPECT_EQ(tf::BAD_KEY_MAT, tf::makeKey(&key, tf::DIR_ENCRYPT, len, k.data())) << len;
  EXPECT_EQ(tf::BAD_CIPHER_MODE, tf::cipherInit(&cipher, 9, nullptr));
  Bytes in(32, 0), out(32, 0);
  EXPECT_EQ(tf::BAD_CIPHER_STATE, tf::blockEncrypt(&cipher, &key, in.data(), 256, out.data()));
  ASSERT_EQ(tf::TRUE, tf::cipherInit(&cipher, tf::MODE_ECB, nullptr));
  EXPECT_EQ(tf::BAD_KEY_INSTANCE, tf::blockEncrypt(&cipher, &key, in.data(), 256, out.data()));
  ASSERT_EQ(tf::TRUE, tf::makeKey(&key, tf::DIR_ENCRYPT, 256, k.data()));
  EXPECT_EQ(tf::BAD_INPUT_LEN, tf::blockEncrypt(&cipher, &key, in.data(), -1, out.data()));
  EXPECT_EQ(tf::BAD_INPUT_LEN, tf::blockEncrypt(&cipher, &key, nullptr, 128, out.data()));
  EXPECT_EQ(128, tf::blockEncrypt(&cipher, &key, in.data(), 250, out.data()));
}

TEST(Twofish, WipeClearsAndInvalidates) {
  tf::keyInstance key{};
  tf::cipherInstance cipher{};
  const Bytes k(32, 0x33), iv(16, 0x44);
  ASSERT_EQ(tf::TRUE, tf::makeKey(&key, tf::DIR_ENCRYPT, 256, k.data()));
  ASSERT_EQ(tf::TRUE, tf::cipherInit(&cipher, tf::MODE_CFB1, iv.data()));
  tf::wipe(&key);
  tf::wipe(&cipher);
  const auto* kb = reinterpret_cast<const unsigned char*>(&key);
  const auto* cb = reinterpret_cast<const unsigned char*>(&cipher);
  EXPECT_TRUE(std::all_of(kb, kb + sizeof key, [](unsigned char c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(cb, cb + sizeof cipher, [](unsigned char c) { return c == 0; }));
  Bytes in(16, 0), out(16, 0);
  EXPECT_EQ(tf::BAD_CIPHER_STATE, tf::blockEncrypt(&cipher, &key, in.data(), 128, out.data()));
}

}  // namespace
