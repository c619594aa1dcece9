// The BlockCipherMode adapters of the three own ciphers on their own: key
// and IV checks, chaining across calls, in-place use, replacing and wiping
// the state, and runs longer than one core call can take.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "OrvaneLib.h"
#include "cipher/cipher_catalogue.h"
#include "cipher/cipher_engine.h"
#include "own_cipher_reference.h"

using own_test::Bytes;
using own_test::Row;

namespace {

std::unique_ptr<ov::BlockCipherMode> ModeFor(int algorithm) {
  const ov::CipherEntry* e = ov::sGetCipher(algorithm);
  if (e == nullptr) return nullptr;
  return ov::NewOwnBlockCipherMode(e->own_cipher, e->own_mode);
}

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes ProcessAll(ov::BlockCipherMode& m, const Bytes& in) {
  Bytes out(in.size());
  EXPECT_TRUE(m.Process(in.data(), out.data(), in.size()));
  return out;
}

class OwnCipherModeTest : public ::testing::Test {
 protected:
  void SetUp() override { own_test::InitGcrypt(); }
};

TEST_F(OwnCipherModeTest, EveryRowHasAnAdapterAndTheCatalogueAgrees) {
  for (const Row& row : own_test::Rows()) {
    const ov::CipherEntry* e = ov::sGetCipher(row.algorithm);
    ASSERT_NE(e, nullptr) << row.name;
    EXPECT_EQ(e->block_size, row.block) << row.name;
    EXPECT_EQ(e->key_length, row.key) << row.name;
    EXPECT_EQ(e->iv_length, row.iv) << row.name;
    EXPECT_NE(ModeFor(row.algorithm), nullptr) << row.name;
  }
  EXPECT_EQ(ov::NewOwnBlockCipherMode(ov::OwnBlockCipher::kNone, ov::OwnBlockMode::kCbc), nullptr);
  EXPECT_EQ(ov::NewOwnBlockCipherMode(ov::OwnBlockCipher::kSerpent, ov::OwnBlockMode::kNone), nullptr);
}

TEST_F(OwnCipherModeTest, RefusedKeysAndIvsLeaveNoState) {
  struct Case {
    int algorithm;
    size_t key, iv;
  };
  // Twofish runs only its 256-bit schedule; the others take 16, 24 or 32
  // key bytes; chaining modes need the whole 16-byte IV.
  const Case cases[] = {{64, 16, 16}, {65, 24, 0}, {80, 20, 16}, {87, 0, 16}, {96, 33, 16},
                        {103, 8, 16}, {64, 32, 8}, {82, 32, 15}, {98, 32, 0}};
  const Bytes block(16, 7);
  for (const Case& c : cases) {
    auto m = ModeFor(c.algorithm);
    ASSERT_NE(m, nullptr);
    const Bytes key(c.key, 1), iv(c.iv, 2);
    for (bool enc : {true, false}) {
      EXPECT_FALSE(m->Init(key, iv, enc)) << c.algorithm << " key " << c.key << " iv " << c.iv;
      Bytes out(16);
      EXPECT_FALSE(m->Process(block.data(), out.data(), 16)) << c.algorithm;
    }
  }
  // ECB needs no IV, and a block row refuses a partial block.
  auto ecb = ModeFor(ORVANE_CIPHER_ALGORITHM_SERPENT_ECB_128);
  ASSERT_TRUE(ecb->Init(Bytes(16, 1), {}, true));
  Bytes out(32);
  EXPECT_FALSE(ecb->Process(block.data(), out.data(), 15));
  auto before_init = ModeFor(ORVANE_CIPHER_ALGORITHM_TWOFISH_CFB);
  EXPECT_FALSE(before_init->Process(block.data(), out.data(), 3));
}

// Calls of any size continue one stream: CBC and CFB carry their chaining
// state, Twofish CFB even within a byte count that is not a block.
TEST_F(OwnCipherModeTest, StateCarriesAcrossCallsAndInPlace) {
  std::mt19937 rng(3);
  for (const Row& row : own_test::Rows()) {
    SCOPED_TRACE(row.name);
    const Bytes key = RandomBytes(rng, static_cast<size_t>(row.key));
    const Bytes iv = RandomBytes(rng, 16);
    const Bytes plain = RandomBytes(rng, 96);
    const Bytes expected = own_test::RawCrypt(row, key, iv, plain, true);
    const std::vector<size_t> cuts = row.block == 1 ? std::vector<size_t>{1, 6, 17, 0, 40, 32}
                                                    : std::vector<size_t>{16, 0, 48, 32};
    for (bool enc : {true, false}) {
      auto m = ModeFor(row.algorithm);
      ASSERT_TRUE(m->Init(key, iv, enc));
      Bytes data = enc ? plain : expected;
      size_t pos = 0;
      for (size_t n : cuts) {
        ASSERT_TRUE(m->Process(data.data() + pos, data.data() + pos, n));  // in place
        pos += n;
      }
      EXPECT_EQ(data, enc ? expected : plain) << (enc ? "encrypt" : "decrypt");
    }
  }
}

TEST_F(OwnCipherModeTest, InitReplacesAndWipeDropsTheState) {
  std::mt19937 rng(4);
  for (int algorithm : {64, 66, 82, 86, 98, 100}) {
    const Row& row = own_test::RowOf(algorithm);
    SCOPED_TRACE(row.name);
    const Bytes key1 = RandomBytes(rng, static_cast<size_t>(row.key));
    const Bytes key2 = RandomBytes(rng, static_cast<size_t>(row.key));
    const Bytes iv = RandomBytes(rng, 16);
    const Bytes plain = RandomBytes(rng, 32);
    auto m = ModeFor(algorithm);
    ASSERT_TRUE(m->Init(key1, iv, true));
    const Bytes first = ProcessAll(*m, plain);
    // A second Init starts over: new key, chain from the IV again.
    ASSERT_TRUE(m->Init(key2, iv, true));
    EXPECT_EQ(ProcessAll(*m, plain), own_test::RawCrypt(row, key2, iv, plain, true));
    ASSERT_TRUE(m->Init(key1, iv, true));
    EXPECT_EQ(ProcessAll(*m, plain), first);
    m->Wipe();
    Bytes out(32);
    EXPECT_FALSE(m->Process(plain.data(), out.data(), out.size()));
    m->Wipe();  // twice is harmless
    ASSERT_TRUE(m->Init(key1, iv, true));
    EXPECT_EQ(ProcessAll(*m, plain), first);
  }
}

// One call of more than 16 MiB is cut into several core calls; the result
// is still one CBC stream.
TEST_F(OwnCipherModeTest, LongRunIsOneStream) {
  std::mt19937 rng(5);
  const Row& row = own_test::RowOf(ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CBC_256);
  const Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16);
  Bytes plain((size_t{16} << 20) + 48);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
  const auto expected = own_test::Aes(row, key, iv, plain, true, false);
  ASSERT_TRUE(expected.has_value());
  auto enc = ModeFor(row.algorithm);
  ASSERT_TRUE(enc->Init(key, iv, true));
  Bytes out(plain.size());
  ASSERT_TRUE(enc->Process(plain.data(), out.data(), plain.size()));
  EXPECT_TRUE(out == *expected);
  auto dec = ModeFor(row.algorithm);
  ASSERT_TRUE(dec->Init(key, iv, false));
  ASSERT_TRUE(dec->Process(out.data(), out.data(), out.size()));
  EXPECT_TRUE(out == plain);
}

}  // namespace
