// Rijndael core against OpenSSL's AES, FIPS-197 and itself across its two
// implementations.
#include "cipher/aes_candidates/rijndael.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <openssl/evp.h>

#include "support.h"

namespace rj = ov::aescand::rijndael;
using bctest::Bytes;
using bctest::bits;
using ov::aescand::BYTE;

namespace {

// The switch has no error case: a mode other than ECB or CBC gets the one-bit CFB cipher, and a
// key size other than 128 or 192 gets the 256-bit one, so callers must pass only the modes and
// sizes under test.
const EVP_CIPHER* evpCipher(int keyBits, int mode) {
  switch (mode) {
    case rj::MODE_ECB:
      return keyBits == 128 ? EVP_aes_128_ecb() : keyBits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case rj::MODE_CBC:
      return keyBits == 128 ? EVP_aes_128_cbc() : keyBits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    default:
      return keyBits == 128 ? EVP_aes_128_cfb1() : keyBits == 192 ? EVP_aes_192_cfb1() : EVP_aes_256_cfb1();
  }
}

// Runs the whole message through OpenSSL in one go. The buffer has 16 spare bytes because an
// update may write up to one block more than it was given, and the result is then cut to the n + m
// bytes really written. The IV is passed for ECB too, which ignores it.
Bytes evp(int keyBits, int mode, bool enc, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx, evpCipher(keyBits, mode), nullptr, key.data(), iv.data(), enc ? 1 : 0));
  // With padding on, encrypting whole blocks would append another 16-byte block and the result
  // could not equal the core's output. With it off, the final call adds nothing and fails if part
  // of a block is left over in ECB or CBC.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
  EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// Pairs a key set up for one direction with its own chaining state, which each run moves on. To
// process the same data again from the IV, build a new Core. The constructor uses EXPECT because
// gtest's ASSERT macros return from the function and cannot be used in a constructor.
struct Core {
  rj::keyInstance key{};
  rj::cipherInstance cipher{};
  Core(int keyBits, BYTE mode, bool decrypt, const Bytes& k, const Bytes& iv) {
    // Only a pointer is handed over, so k must hold at least keyBits / 8 bytes.
    EXPECT_EQ(rj::TRUE, rj::makeKey(&key, decrypt ? rj::DIR_DECRYPT : rj::DIR_ENCRYPT, keyBits, k.data()));
    EXPECT_EQ(rj::TRUE, rj::cipherInit(&cipher, mode, iv.empty() ? nullptr : iv.data()));
  }
  // The core counts in bits: 16 bytes must return 128. The input must be whole blocks, since 25
  // bytes (200 bits) would return 128 and fail the check below. Except in CFB1, decrypt must match
  // the direction given to the constructor.
  Bytes run(bool decrypt, const Bytes& in) {
    Bytes out(in.size());
    int r = decrypt ? rj::blockDecrypt(&cipher, &key, in.data(), bits(in.size()), out.data())
                    : rj::blockEncrypt(&cipher, &key, in.data(), bits(in.size()), out.data());
    EXPECT_EQ(bits(in.size()), r);
    return out;
  }
};

// Runs each test on the table path, the 128-bit instruction path and the
// 512-bit one.
enum class Path { kTables, kInstructions, kWide };

// The processor features the kernel reports (its "flags" line).
bool CpuHas(const std::string& flag) {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    // rfind with position 0 matches only at the start of the line, so a line that merely contains
    // the word is passed over.
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string word;
    // Whole words are compared, so "aes" is not found inside "vaes".
    while (words >> word)
      if (word == flag) return true;
    // The first flags line decides; those of further processors are not read.
    return false;
  }
  return false;
}

// A path the processor lacks is not skipped: the library must see that it
// lacks it (as the kernel does) and refuse to switch to it, and the test
// then runs on the path it keeps.
class RijndaelPath : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    const bool has_aes = CpuHas("aes") && CpuHas("sse4_1");
    const bool has_wide = has_aes && CpuHas("avx512f") && CpuHas("vaes");
    ASSERT_EQ(has_aes, rj::HardwareAvailable());
    ASSERT_EQ(has_wide, rj::WideAvailable());
    const bool hardware = GetParam() != Path::kTables;
    const bool wide = GetParam() == Path::kWide;
    saved_ = rj::UsingHardware();
    saved_wide_ = rj::SetUseWide(true);
    // The setters return the setting now in force, not the one asked for. For kWide on a processor
    // with aes and sse4_1 but no vaes, this line expects true and the next false, and the test
    // body runs on the 128-bit instructions.
    ASSERT_EQ(hardware && has_aes, rj::SetUseHardware(hardware));
    ASSERT_EQ(wide && has_wide, rj::SetUseWide(wide));
  }
  void TearDown() override {
    rj::SetUseHardware(saved_);
    rj::SetUseWide(saved_wide_);
  }
  // gtest calls TearDown even when an ASSERT ends SetUp before these are assigned, so they need a
  // defined value.
  bool saved_ = false;
  bool saved_wide_ = false;
};

TEST_P(RijndaelPath, Fips197Vectors) {
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69C4E0D86A7B0430D8CDB78070B4C55A"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "DDA97CA4864CDFE06EAF70A0EC0D7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8EA2B7CA516745BFEAFC49904B496089"},
  };
  const Bytes plain = bctest::fromHex("00112233445566778899aabbccddeeff");
  for (const auto& c : cases) {
    const Bytes key = bctest::fromHex(c.key);
    // The key size follows from the text: 48 hexadecimal digits make 24 bytes, hence 192 bits.
    const int keyBits = static_cast<int>(key.size() * 8);
    Core enc(keyBits, rj::MODE_ECB, false, key, {});
    const Bytes ct = enc.run(false, plain);
    EXPECT_EQ(c.cipher, bctest::toHex(ct)) << keyBits;
    // Decryption needs a second Core, because a key made for encryption is refused by ECB
    // decryption.
    Core dec(keyBits, rj::MODE_ECB, true, key, {});
    EXPECT_EQ(plain, dec.run(true, ct)) << keyBits;
  }
}

TEST_P(RijndaelPath, AllZeroKeyAndBlockIsStandardAes128) {
  Core enc(128, rj::MODE_ECB, false, Bytes(16, 0), {});
  EXPECT_EQ("66E94BD4EF8A2C3B884CFA59CA342B2E", bctest::toHex(enc.run(false, Bytes(16, 0))));
}

// Block counts cover the eight- and 32-block loops and their remainders.
TEST_P(RijndaelPath, EcbCbcCfb1MatchOpenSsl) {
  std::mt19937 rng(1234);
  for (int keyBits : {128, 192, 256}) {
    for (BYTE mode : {rj::MODE_ECB, rj::MODE_CBC, rj::MODE_CFB1}) {
      // For example, 75 = 2 * 32 + 8 + 3 goes through both loops and leaves single blocks, while
      // 31 and 7 stay just below a loop's size.
      for (std::size_t blocks : {1u, 7u, 8u, 9u, 31u, 32u, 37u, 64u, 75u}) {
        // Nine blocks already cost 9 * 128 = 1152 block encryptions in this mode.
        if (mode == rj::MODE_CFB1 && blocks > 9) continue;  // one block encryption per bit
        const Bytes key = bctest::randomBytes(rng, keyBits / 8);
        const Bytes iv = bctest::randomBytes(rng, 16);
        const Bytes plain = bctest::randomBytes(rng, 16 * blocks);
        const Bytes expected = evp(keyBits, mode, true, key, iv, plain);
        Core enc(keyBits, mode, false, key, iv);
        const Bytes ct = enc.run(false, plain);
        EXPECT_EQ(expected, ct) << "key " << keyBits << " mode " << int(mode) << " blocks " << blocks;
        Core dec(keyBits, mode, true, key, iv);
        EXPECT_EQ(plain, dec.run(true, ct)) << "key " << keyBits << " mode " << int(mode) << " blocks " << blocks;
        EXPECT_EQ(plain, evp(keyBits, mode, false, key, iv, ct));
      }
    }
  }
}

// Chaining state stays in the cipher instance: pieces form one stream, and
// the instance can work in place.
TEST_P(RijndaelPath, PiecesAndInPlaceEqualOneCall) {
  std::mt19937 rng(99);
  for (int keyBits : {128, 192, 256}) {
    for (BYTE mode : {rj::MODE_ECB, rj::MODE_CBC, rj::MODE_CFB1}) {
      for (bool decrypt : {false, true}) {
        const Bytes key = bctest::randomBytes(rng, keyBits / 8);
        const Bytes iv = bctest::randomBytes(rng, 16);
        // The size must equal the sum of the pieces below, 1216 bytes or 76 blocks; a tail left
        // unprocessed would make the comparison fail.
        const Bytes data = bctest::randomBytes(rng, 48 + 128 + 1040);
        Core whole(keyBits, mode, decrypt, key, iv);
        const Bytes once = whole.run(decrypt, data);
        Core parts(keyBits, mode, decrypt, key, iv);
        Bytes pieces = data;  // processed in place, 16 + 32 + 128 + 1040 bytes
        std::size_t off = 0;
        // These are 1, 2, 8 and 65 blocks, starting at bytes 0, 16, 48 and 176. As 65 = 2 * 32 +
        // 1, the last piece starts from carried-over state, fills the widest loop twice and leaves
        // one block.
        for (std::size_t len : {16u, 32u, 128u, 1040u}) {
          // In place, CBC decryption is the delicate case: each block is XORed with the cipher
          // block before it, which the output has by then overwritten, so the core has to keep a
          // copy.
          const int r = decrypt ? rj::blockDecrypt(&parts.cipher, &parts.key, pieces.data() + off, bits(len), pieces.data() + off)
                                : rj::blockEncrypt(&parts.cipher, &parts.key, pieces.data() + off, bits(len), pieces.data() + off);
          EXPECT_EQ(bits(len), r);
          off += len;
        }
        EXPECT_EQ(once, pieces) << "key " << keyBits << " mode " << int(mode) << " decrypt " << decrypt;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, RijndaelPath, ::testing::Values(Path::kInstructions, Path::kWide, Path::kTables),
                         [](const auto& info) {
                           // gtest builds the test names from these, so they must be unique and
                           // contain only letters and digits.
                           return info.param == Path::kTables ? "Tables"
                                  : info.param == Path::kWide ? "Wide"
                                                              : "Instructions";
                         });

TEST(Rijndael, InstructionAndTablePathsAgree) {
  if (!rj::HardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
  const bool saved = rj::UsingHardware();
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    for (int keyBits : {128, 192, 256}) {
      for (BYTE mode : {rj::MODE_ECB, rj::MODE_CBC, rj::MODE_CFB1}) {
        const Bytes key = bctest::randomBytes(rng, keyBits / 8);
        const Bytes iv = bctest::randomBytes(rng, 16);
        // 27 blocks are 3 * 8 + 3, enough for the eight-block loop and a remainder.
        const Bytes data = bctest::randomBytes(rng, mode == rj::MODE_CFB1 ? 48 : 16 * 27);
        Bytes result[2][2];
        for (int hw = 0; hw < 2; ++hw) {
          // The switch comes before the Core is built, so key setup and data processing both
          // happen under the chosen setting. Decryption is fed the same random bytes as
          // encryption; any whole blocks are valid input without padding.
          rj::SetUseHardware(hw == 1);
          for (int d = 0; d < 2; ++d) {
            Core c(keyBits, mode, d == 1, key, iv);
            result[hw][d] = c.run(d == 1, data);
          }
        }
        EXPECT_EQ(result[0][0], result[1][0]) << "encrypt key " << keyBits << " mode " << int(mode);
        EXPECT_EQ(result[0][1], result[1][1]) << "decrypt key " << keyBits << " mode " << int(mode);
      }
    }
  }
  // The setting belongs to the library, not to a Core, and would otherwise carry over into later
  // tests.
  rj::SetUseHardware(saved);
}

TEST(Rijndael, RefusesBadArguments) {
  rj::keyInstance key{};
  rj::cipherInstance cipher{};
  // 32 bytes suffice for the longest accepted key; the 512-bit request below has to be refused
  // before any key bytes beyond them are read.
  const Bytes k(32, 1);
  EXPECT_EQ(rj::BAD_KEY_DIR, rj::makeKey(&key, 2, 128, k.data()));
  for (int len : {0, 64, 127, 160, 255, 512}) EXPECT_EQ(rj::BAD_KEY_MAT, rj::makeKey(&key, rj::DIR_ENCRYPT, len, k.data())) << len;
  EXPECT_EQ(rj::BAD_KEY_INSTANCE, rj::makeKey(nullptr, rj::DIR_ENCRYPT, 128, k.data()));
  EXPECT_EQ(rj::BAD_CIPHER_MODE, rj::cipherInit(&cipher, 0, nullptr));
  EXPECT_EQ(rj::BAD_CIPHER_MODE, rj::cipherInit(&cipher, 4, nullptr));

  Bytes in(32, 0), out(32, 0);
  // Neither instance is set up after the refusals above.
  EXPECT_EQ(rj::BAD_CIPHER_STATE, rj::blockEncrypt(&cipher, &key, in.data(), 256, out.data()));
  ASSERT_EQ(rj::TRUE, rj::cipherInit(&cipher, rj::MODE_CBC, nullptr));
  // The cipher instance is checked before the key: with both unset the call above reports the
  // cipher state, and only now does the key error show.
  EXPECT_EQ(rj::BAD_KEY_INSTANCE, rj::blockEncrypt(&cipher, &key, in.data(), 256, out.data()));
  ASSERT_EQ(rj::TRUE, rj::makeKey(&key, rj::DIR_ENCRYPT, 256, k.data()));
  EXPECT_EQ(rj::BAD_INPUT_LEN, rj::blockEncrypt(&cipher, &key, in.data(), -8, out.data()));
  // Only whole blocks are processed; the count says how much.
  EXPECT_EQ(128, rj::blockEncrypt(&cipher, &key, in.data(), 200, out.data()));
  // Less than one block is no error: 120 bits hold no whole block, so the count is 0, just as 200
  // bits gave 128.
  EXPECT_EQ(0, rj::blockEncrypt(&cipher, &key, in.data(), 120, out.data()));
  // An encryption key cannot run block decryption; CFB1 needs only encryption.
  EXPECT_EQ(rj::BAD_KEY_DIR, rj::blockDecrypt(&cipher, &key, in.data(), 256, out.data()));
  ASSERT_EQ(rj::TRUE, rj::cipherInit(&cipher, rj::MODE_CFB1, nullptr));
  EXPECT_EQ(256, rj::blockDecrypt(&cipher, &key, in.data(), 256, out.data()));
}

TEST(Rijndael, WipeClearsAndInvalidates) {
  rj::keyInstance key{};
  rj::cipherInstance cipher{};
  const Bytes k(32, 0xA5), iv(16, 0x5A);
  ASSERT_EQ(rj::TRUE, rj::makeKey(&key, rj::DIR_DECRYPT, 256, k.data()));
  ASSERT_EQ(rj::TRUE, rj::cipherInit(&cipher, rj::MODE_CBC, iv.data()));
  rj::wipe(&key);
  rj::wipe(&cipher);
  // Looks at the raw bytes of the whole objects, so wipe must clear every field and any padding
  // between them, not just the key schedule and the IV.
  const auto* kb = reinterpret_cast<const unsigned char*>(&key);
  const auto* cb = reinterpret_cast<const unsigned char*>(&cipher);
  EXPECT_TRUE(std::all_of(kb, kb + sizeof key, [](unsigned char c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(cb, cb + sizeof cipher, [](unsigned char c) { return c == 0; }));
  Bytes in(16, 0), out(16, 0);
  EXPECT_EQ(rj::BAD_CIPHER_STATE, rj::blockEncrypt(&cipher, &key, in.data(), 128, out.data()));
}

}  // namespace
