// The cipher engine against independent references: OpenSSL's EVP
// contexts, the openssl command, libgcrypt and the published IDEA vector.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "cipher/cipher_catalogue.h"
#include "cipher/cipher_engine.h"
#include "cipher/key_derivation.h"
#include "frame/crypto_init.h"
#include "frame/ossl_ptr.h"
#include "cipher_test_util.h"
#include "reference_openssl.h"

namespace {

using ov::CipherBackend;
using ov::CipherContext;
using ov::CipherEntry;
using cipher_test::Bytes;
using cipher_test::Hex;

using EvpCtx = ov::OsslPtr<EVP_CIPHER_CTX>;
using EvpCipher = ov::OsslPtr<EVP_CIPHER>;

// OpenSSL's own names for the catalogue's OpenSSL rows, as the openssl
// command and EVP_CIPHER_fetch know them.
const std::map<int, const char*>& OpenSslNames() {
  // Keyed by the catalogue's algorithm number. The tests look rows up with at(), which throws for
  // a missing key, so a new row with the OpenSSL backend needs an entry here too.
  static const std::map<int, const char*> names = {
      {0, "null"},          {16, "bf-ecb"},        {17, "bf-cfb"},       {18, "bf-ofb"},
      {19, "bf-cbc"},       {32, "cast5-ecb"},     {33, "cast5-cfb"},    {34, "cast5-ofb"},
      {35, "cast5-cbc"},    {49, "des-ecb"},       {50, "des-cfb"},      {51, "des-ofb"},
      {52, "des-cbc"},      {53, "des-ede3"},      {54, "des-ede3-cfb"}, {55, "des-ede3-ofb"},
      {56, "des-ede3-cbc"}, {57, "des-ede"},       {58, "des-ede-cfb"},  {59, "des-ede-ofb"},
      {60, "des-ede-cbc"},  {257, "rc4"},
  };
  return names;
}

// Fixture for the engine tests. Material gives a row a repeatable key and IV, ReferenceContext
// builds the OpenSSL side to compare with, and Available tells which rows can run.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The providers must be in place before a test fetches or initialises a cipher. The error
    // queue is emptied before and after each test because ERR_peek_error returns the oldest entry,
    // so a leftover would be taken for an error of the test that is running.
    ASSERT_TRUE(ov::EnsureCryptoProviders());
    ERR_clear_error();
  }
  void TearDown() override { ERR_clear_error(); }

  // Key and IV derived the library's way for a row.
  static void Material(const CipherEntry& e, ov::CipherKeyMaterial* m) {
    // "secr" as UTF-16LE without a terminator, 8 bytes in all.
    const uint8_t pass[] = {'s', 0, 'e', 0, 'c', 0, 'r', 0};
    // The array holds 17 bytes because the literal ends in a NUL; the span below passes just the
    // 16 characters.
    const uint8_t salt[] = "0123456789abcdef";
    ASSERT_TRUE(ov::DerivePassPhraseKey(e, pass, std::span<const uint8_t>(salt, 16), m));
  }

  // An EVP context fetched by OpenSSL's name, independent of the catalogue's getter.
  static EvpCtx ReferenceContext(const CipherEntry& e, const ov::CipherKeyMaterial& m, bool enc) {
    // The local handle may be freed on return, since the context takes its own reference to a
    // fetched cipher when it is initialised.
    EvpCipher cipher(EVP_CIPHER_fetch(ovtest::ReferenceLibContext(), OpenSslNames().at(e.algorithm), nullptr));
    EXPECT_NE(cipher, nullptr) << e.name;
    EvpCtx ctx(EVP_CIPHER_CTX_new());
    // Initialisation takes two steps. The first call sets the cipher without a key, then the key
    // length is fixed, and only then is the key read. With a single call, a variable-key cipher
    // such as Blowfish or RC4 would be keyed at its default length.
    EXPECT_TRUE(EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, enc, nullptr));
    EXPECT_TRUE(EVP_CIPHER_CTX_set_key_length(ctx.get(), e.key_length));
    EXPECT_TRUE(EVP_CipherInit_ex2(ctx.get(), nullptr, m.key, m.iv, enc, nullptr));
    return ctx;
  }

  // Rows on other backends count as available. An own-block row does so only if the factory
  // returns a mode for its cipher and mode, so tests that skip on this pick up a row as soon as
  // the factory supports it.
  static bool Available(const CipherEntry& e) {
    return e.backend != CipherBackend::kOwnBlock || ov::NewOwnBlockCipherMode(e.own_cipher, e.own_mode) != nullptr;
  }
};

TEST_F(EngineTest, EveryOpenSslRowMatchesEvpFetchedByName) {
  // A fixed seed makes mt19937 give the same data on every run, so a failure can be repeated. Each
  // test has its own seed.
  std::mt19937 rng(1);
  for (const CipherEntry& e : ov::CipherCatalogue()) {
    if (e.backend != CipherBackend::kOpenSsl) continue;
    SCOPED_TRACE(e.name);
    ov::CipherKeyMaterial m;
    Material(e, &m);
    // The lengths lie on both sides of the 8 and 16 byte boundaries. At 0 a padded row still has
    // to produce one whole block of padding.
    for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 40, 1000}) {
      const Bytes plain = cipher_test::RandomBytes(rng, len);
      CipherContext ctx;
      ASSERT_TRUE(ctx.Init(e, m.key, m.iv, true));
      const auto ours = cipher_test::RunOneShot(ctx, plain);
      EvpCtx ref = ReferenceContext(e, m, true);
      const auto theirs = cipher_test::RunEvpPieces(ref.get(), true, plain, {plain.size()});
      ASSERT_TRUE(ours.ok);
      ASSERT_TRUE(theirs.ok);
      EXPECT_EQ(Hex(ours.out), Hex(theirs.out)) << len;

      // Decrypting with a second context shows that the engine also reverses its own output, with
      // nothing carried over from the encrypting context.
      CipherContext dec;
      ASSERT_TRUE(dec.Init(e, m.key, m.iv, false));
      const auto back = cipher_test::RunOneShot(dec, ours.out);
      ASSERT_TRUE(back.ok);
      EXPECT_EQ(back.out, plain);
    }
  }
}

TEST_F(EngineTest, EveryOpenSslRowMatchesOpensslCommand) {
  std::mt19937 rng(2);
  // 77 is no multiple of 8, so block rows must pad: 9 whole blocks and 5 bytes, filled up with
  // three bytes of 03 to 80.
  const Bytes plain = cipher_test::RandomBytes(rng, 77);
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("ov-cipher-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in_path = dir / "plain.bin";
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // commands below read a complete file.
  std::ofstream(in_path, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), plain.size());
  for (const CipherEntry& e : ov::CipherCatalogue()) {
    // Algorithm 0 is the null cipher, which has no key to hand over with -K.
    if (e.backend != CipherBackend::kOpenSsl || e.algorithm == 0) continue;
    SCOPED_TRACE(e.name);
    ov::CipherKeyMaterial m;
    Material(e, &m);
    CipherContext ctx;
    ASSERT_TRUE(ctx.Init(e, m.key, m.iv, true));
    const auto ours = cipher_test::RunOneShot(ctx, plain);
    ASSERT_TRUE(ours.ok);

    std::string cmd = std::string("openssl enc -") + OpenSslNames().at(e.algorithm) +
                      " -provider legacy -provider default -K " + Hex(m.key, e.key_length);
    // OpenSSL's cipher decides whether -iv is given, not the row's iv_length, because a row may
    // list an IV length for a mode that takes no IV, as the ECB modes do.
    const bool uses_iv = EVP_CIPHER_get_iv_length(e.evp()) > 0;
    if (uses_iv) cmd += " -iv " + Hex(m.iv, e.iv_length);
    // od -v prints repeated lines in full instead of folding them into an asterisk, and tr removes
    // blanks and newlines, which leaves the same form as Hex. Error output is dropped.
    cmd += " -in " + in_path.string() + " 2>/dev/null | od -An -v -tx1 | tr -d ' \\n'";
    int status = 0;
    const std::string out = cipher_test::RunCommand(cmd, &status);
    // A shell pipeline reports the status of its last command, here tr. A failing openssl
    // therefore shows up in the comparison of the output below, not in this status.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, Hex(ours.out));
  }
  std::filesystem::remove_all(dir);
}

// Lai's reference vector for IDEA (key 0001 0002 ... 0008, plain text
// 0000 0001 0002 0003), also quoted in Schneier's Applied Cryptography.
TEST_F(EngineTest, IdeaEcbGivesPublishedVector) {
  const CipherEntry* e = ov::sGetCipher(1);
  ASSERT_NE(e, nullptr);
  uint8_t key[256] = {};
  // Writes the 16-bit words 0001 to 0008 with the high byte first: i = 0 sets key[1] to 1 and i =
  // 7 sets key[15] to 8, while the even bytes stay 0.
  for (int i = 0; i < 8; ++i) key[2 * i + 1] = static_cast<uint8_t>(i + 1);
  uint8_t iv[16] = {};
  const Bytes plain = {0, 0, 0, 1, 0, 2, 0, 3};
  CipherContext ctx;
  ASSERT_TRUE(ctx.Init(*e, key, iv, true));
  const auto enc = cipher_test::RunOneShot(ctx, plain);
  ASSERT_TRUE(enc.ok);
  ASSERT_EQ(enc.out.size(), 16u);  // the data block and a whole padding block
  // Just the first block is compared with the vector, because the second is the encrypted padding.
  EXPECT_EQ(Hex(enc.out.data(), 8), "11fbed2b01986de5");

  CipherContext dec;
  ASSERT_TRUE(dec.Init(*e, key, iv, false));
  const auto back = cipher_test::RunOneShot(dec, enc.out);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.out, plain);
}

// IDEA modes rebuilt in the test from libgcrypt's bare IDEA block function.
class IdeaReference {
 public:
  explicit IdeaReference(const uint8_t* key) {
    EXPECT_EQ(gcry_cipher_open(&h_, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h_, key, 16), 0u);
  }
  ~IdeaReference() { gcry_cipher_close(h_); }

  // A null input of length 0 tells libgcrypt to work in place, so the block is overwritten with
  // its encryption.
  void Encrypt(uint8_t* block) { gcry_cipher_encrypt(h_, block, 8, nullptr, 0); }

  Bytes Cbc(Bytes p, const uint8_t* iv) {
    // PKCS#7 padding of 1 to 8 bytes: a length of 5 gets three bytes of 03, and a length of 8 gets
    // a whole block of 08.
    const uint8_t pad = static_cast<uint8_t>(8 - p.size() % 8);
    p.insert(p.end(), pad, pad);
    uint8_t chain[8];
    std::memcpy(chain, iv, 8);
    for (size_t i = 0; i < p.size(); i += 8) {
      // chain starts as the IV and afterwards holds the previous cipher block. It takes in the
      // plain block, is encrypted in place, and is then both this block's output and the input to
      // the next one.
      for (int j = 0; j < 8; ++j) chain[j] ^= p[i + j];
      Encrypt(chain);
      std::memcpy(&p[i], chain, 8);
    }
    return p;
  }
  Bytes Cfb64(Bytes p, const uint8_t* iv) {
    uint8_t reg[8];
    std::memcpy(reg, iv, 8);
    for (size_t i = 0; i < p.size(); i += 8) {
      Encrypt(reg);
      // Reads from right to left: the plain byte is XORed with the key stream, and the resulting
      // cipher byte goes back into the register for the next block. A short last block simply ends
      // early, so the length stays the same.
      for (size_t j = 0; j < 8 && i + j < p.size(); ++j) reg[j] = p[i + j] ^= reg[j];
    }
    return p;
  }
  Bytes Ofb(Bytes p, const uint8_t* iv) {
    uint8_t reg[8];
    std::memcpy(reg, iv, 8);
    for (size_t i = 0; i < p.size(); i += 8) {
      // The register is encrypted again from its own last value and never sees the data, which is
      // what sets this apart from Cfb64.
      Encrypt(reg);
      for (size_t j = 0; j < 8 && i + j < p.size(); ++j) p[i + j] ^= reg[j];
    }
    return p;
  }

 private:
  gcry_cipher_hd_t h_ = nullptr;
};

TEST_F(EngineTest, IdeaModesMatchModesBuiltOverIdeaBlock) {
  std::mt19937 rng(3);
  for (int algorithm : {2, 3, 4}) {
    const CipherEntry* e = ov::sGetCipher(algorithm);
    ASSERT_NE(e, nullptr);
    SCOPED_TRACE(e->name);
    ov::CipherKeyMaterial m;
    Material(*e, &m);
    IdeaReference ref(m.key);
    // 0 leaves the split empty, so Final alone runs. 1001 is 125 blocks and one byte, which makes
    // the stream modes end in a partial block and CBC add seven bytes of padding.
    for (size_t len : {0, 1, 5, 8, 9, 16, 23, 40, 1001}) {
      const Bytes plain = cipher_test::RandomBytes(rng, len);
      CipherContext ctx;
      ASSERT_TRUE(ctx.Init(*e, m.key, m.iv, true));
      const auto ours = cipher_test::RunPieces(ctx, plain, cipher_test::RandomSplit(rng, len));
      ASSERT_TRUE(ours.ok);
      const Bytes expected = algorithm == 2 ? ref.Cfb64(plain, m.iv)
                             : algorithm == 3 ? ref.Ofb(plain, m.iv)
                                              : ref.Cbc(plain, m.iv);
      EXPECT_EQ(Hex(ours.out), Hex(expected)) << len;
    }
  }
}

// A bare EVP cipher with padding off, as a plug-in mode: lets the engine's
// own buffering be compared with OpenSSL's on the same cipher.
class EvpRawMode : public ov::BlockCipherMode {
 public:
  // The cipher pointer is borrowed and not freed here; the tests pass OpenSSL's built-in ciphers,
  // which live as long as the library.
  explicit EvpRawMode(const EVP_CIPHER* cipher) : cipher_(cipher), ctx_(EVP_CIPHER_CTX_new()) {}
  bool Init(std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt) override {
    // With padding off, OpenSSL holds no last block back on decryption, so Process can count on
    // whole blocks coming out in the call that took them in.
    return EVP_CipherInit_ex(ctx_.get(), cipher_, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) &&
           EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
  }
  bool Process(const uint8_t* in, uint8_t* out, size_t n) override {
    int got = 0;
    // Any n that is not whole blocks leaves bytes inside the EVP context, so got differs from n
    // and the call reports failure.
    return EVP_CipherUpdate(ctx_.get(), out, &got, in, static_cast<int>(n)) && static_cast<size_t>(got) == n;
  }
  void Wipe() override { EVP_CIPHER_CTX_reset(ctx_.get()); }

 private:
  const EVP_CIPHER* cipher_;
  EvpCtx ctx_;
};

struct BufferingCase {
  const char* name;
  const EVP_CIPHER* (*raw)();     // the mode the engine runs (no padding)
  const EVP_CIPHER* (*padded)();  // OpenSSL's context with its own buffering
  // Must match the block size of the cipher in the same row. With 1, as for CTR, there is no
  // padding.
  int block_size;
};

TEST_F(EngineTest, OwnBufferingRepeatsEvpCallByCall) {
  const BufferingCase cases[] = {
      {"aes-128-cbc", EVP_aes_128_cbc, EVP_aes_128_cbc, 16},
      {"aes-128-ecb", EVP_aes_128_ecb, EVP_aes_128_ecb, 16},
      {"des-ede3-cbc", EVP_des_ede3_cbc, EVP_des_ede3_cbc, 8},
      {"aes-128-ctr", EVP_aes_128_ctr, EVP_aes_128_ctr, 1},
  };
  std::mt19937 rng(4);
  // 24 bytes serve the longest key, that of des-ede3; AES-128 reads the first 16. Likewise, DES
  // reads 8 of the 16 IV bytes.
  const Bytes key = cipher_test::RandomBytes(rng, 24);
  const Bytes iv = cipher_test::RandomBytes(rng, 16);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int trial = 0; trial < 150; ++trial) {
      const size_t len = rng() % 100;
      Bytes data = cipher_test::RandomBytes(rng, len);
      // Encryption has to come first: the decrypting pass replaces data with its cipher text.
      for (bool enc : {true, false}) {
        if (!enc) {  // decrypt real cipher text, now and then spoiled
          EvpCtx e(EVP_CIPHER_CTX_new());
          EVP_EncryptInit_ex(e.get(), c.padded(), nullptr, key.data(), iv.data());
          auto r = cipher_test::RunEvpPieces(e.get(), true, data, {data.size()});
          data = r.out;
          // The XOR value runs from 1 to 255, so the byte always changes. Dropping a byte on the
          // next line makes a partial block. Both happen in trials 0, 35, 70 and so on.
          if (trial % 5 == 0 && !data.empty()) data.back() ^= static_cast<uint8_t>(1 + rng() % 255);
          if (trial % 7 == 0 && !data.empty()) data.pop_back();
        }
        const auto split = cipher_test::RandomSplit(rng, data.size());
        CipherContext ctx;
        ASSERT_TRUE(ctx.InitWithMode(std::make_unique<EvpRawMode>(c.raw()), c.block_size, key, iv, enc));
        const auto ours = cipher_test::RunPieces(ctx, data, split);
        EvpCtx ref(EVP_CIPHER_CTX_new());
        EVP_CipherInit_ex(ref.get(), c.padded(), nullptr, key.data(), iv.data(), enc ? 1 : 0);
        const auto theirs = cipher_test::RunEvpPieces(ref.get(), enc, data, split);
        ASSERT_EQ(ours.ok, theirs.ok) << "enc " << enc << " len " << data.size();
        // Counts are compared on failure too: RunEvpPieces records 0 for a failed Final, and the
        // engine has to report the same.
        EXPECT_EQ(ours.produced, theirs.produced);
        if (ours.ok) {
          EXPECT_EQ(Hex(ours.out), Hex(theirs.out));
        }
      }
    }
  }
}

// The reference whose buffering the engine must show for a block size.
const EVP_CIPHER* SameBlockSizeReference(int block_size) {
  // Any size other than 1 or 8 is treated as 16, so a row with another block size would need its
  // own case here.
  return block_size == 1 ? EVP_aes_128_ctr() : block_size == 8 ? EVP_des_ede3_cbc() : EVP_aes_128_cbc();
}

TEST_F(EngineTest, PiecesEqualOneShotOnEveryRow) {
  std::mt19937 rng(5);
  for (const CipherEntry& e : ov::CipherCatalogue()) {
    if (!Available(e)) continue;
    SCOPED_TRACE(e.name);
    ov::CipherKeyMaterial m;
    Material(e, &m);
    for (int trial = 0; trial < 12; ++trial) {
      const Bytes plain = cipher_test::RandomBytes(rng, rng() % 90);
      CipherContext whole;
      ASSERT_TRUE(whole.Init(e, m.key, m.iv, true));
      const auto one = cipher_test::RunOneShot(whole, plain);
      ASSERT_TRUE(one.ok);
      for (bool enc : {true, false}) {
        const Bytes& input = enc ? plain : one.out;
        const auto split = cipher_test::RandomSplit(rng, input.size());
        CipherContext ctx;
        ASSERT_TRUE(ctx.Init(e, m.key, m.iv, enc));
        const auto pieces = cipher_test::RunPieces(ctx, input, split);
        ASSERT_TRUE(pieces.ok);
        EXPECT_EQ(Hex(pieces.out), Hex(enc ? one.out : plain));
        // Each call hands out as many bytes as an OpenSSL context of the same
        // block size would (the reference's final step may fail on bytes
        // that are not its cipher text; its updates do not look at them).
        EvpCtx ref(EVP_CIPHER_CTX_new());
        // Fixed bytes will do, as this context is used for its output counts and never for its
        // data.
        const Bytes k(32, 1), iv(16, 2);
        EVP_CipherInit_ex(ref.get(), SameBlockSizeReference(e.block_size), nullptr, k.data(), iv.data(), enc);
        auto counts = cipher_test::RunEvpPieces(ref.get(), enc, input, split);
        ASSERT_EQ(counts.produced.size(), pieces.produced.size());
        // On decryption the reference's Final sees foreign bytes and its count means nothing, so
        // the engine's is copied over and the comparison rests on the updates.
        if (!enc) counts.produced.back() = pieces.produced.back();
        EXPECT_EQ(pieces.produced, counts.produced);
      }
    }
  }
}

TEST_F(EngineTest, DecryptionHoldsBackLastBlockOnEveryBlockRow) {
  for (const CipherEntry& e : ov::CipherCatalogue()) {
    if (!Available(e) || e.block_size == 1) continue;
    SCOPED_TRACE(e.name);
    ov::CipherKeyMaterial m;
    Material(e, &m);
    // Three bytes short of a block, so the cipher text is exactly one block: for size 8, five data
    // bytes and three of 03.
    const Bytes plain(static_cast<size_t>(e.block_size) - 3, 0x41);
    CipherContext enc;
    ASSERT_TRUE(enc.Init(e, m.key, m.iv, true));
    const auto c = cipher_test::RunOneShot(enc, plain);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.out.size(), static_cast<size_t>(e.block_size));
    CipherContext dec;
    ASSERT_TRUE(dec.Init(e, m.key, m.iv, false));
    const auto p = cipher_test::RunOneShot(dec, c.out);
    ASSERT_TRUE(p.ok);
    // Update must give out 0 bytes for the full block, since it may be the last one and hold
    // padding. Final then checks it and releases the data.
    EXPECT_EQ(p.produced, (std::vector<size_t>{0, plain.size()}));
    EXPECT_EQ(p.out, plain);
  }
}

TEST_F(EngineTest, RoundTripOfLengthsZeroToFortyOnEveryRow) {
  std::mt19937 rng(6);
  for (const CipherEntry& e : ov::CipherCatalogue()) {
    if (!Available(e)) continue;
    SCOPED_TRACE(e.name);
    ov::CipherKeyMaterial m;
    Material(e, &m);
    for (size_t len = 0; len <= 40; ++len) {
      const Bytes plain = cipher_test::RandomBytes(rng, len);
      CipherContext enc, dec;
      ASSERT_TRUE(enc.Init(e, m.key, m.iv, true));
      const auto c = cipher_test::RunOneShot(enc, plain);
      ASSERT_TRUE(c.ok);
      const size_t b = static_cast<size_t>(e.block_size);
      // Padding is always added, even to whole blocks. For b = 8, length 7 gives 8, length 8 gives
      // 16 and length 40 gives 48.
      EXPECT_EQ(c.out.size(), b == 1 ? len : (len / b + 1) * b);
      // The null cipher copies its input, and a very short text may come out of a stream mode
      // unchanged by chance, so neither is checked.
      if (e.algorithm != 0 && len >= 8) {
        EXPECT_NE(c.out, plain);
      }
      ASSERT_TRUE(dec.Init(e, m.key, m.iv, false));
      const auto p = cipher_test::RunOneShot(dec, c.out);
      ASSERT_TRUE(p.ok);
      EXPECT_EQ(p.out, plain) << len;
    }
  }
}

TEST_F(EngineTest, WrongPaddingAndPartialBlocksFailOnEveryBlockRow) {
  for (const CipherEntry& e : ov::CipherCatalogue()) {
    if (!Available(e) || e.block_size == 1) continue;
    SCOPED_TRACE(e.name);
    ov::CipherKeyMaterial m;
    Material(e, &m);
    const size_t b = static_cast<size_t>(e.block_size);
    // Data blocks whose last bytes, read as padding, are wrong: 00, a value
    // above the block size, and 03 02 (length 2 but not all equal).
    std::vector<Bytes> bad;
    bad.push_back(Bytes(b, 0x00));
    bad.push_back(Bytes(b, static_cast<uint8_t>(b + 1)));
    // For b = 8 this is 16 bytes of 02 with index 14 set to 03. The final 02 claims two padding
    // bytes, but the one before it does not agree.
    Bytes mixed(2 * b, 0x02);
    mixed[2 * b - 2] = 0x03;
    bad.push_back(mixed);
    for (const Bytes& plain : bad) {
      CipherContext enc;
      ASSERT_TRUE(enc.Init(e, m.key, m.iv, true));
      auto c = cipher_test::RunOneShot(enc, plain);
      ASSERT_TRUE(c.ok);
      // With the real padding gone, the decrypting side reads the end of the test data as padding.
      c.out.resize(plain.size());  // drop the padding block
      CipherContext dec;
      ASSERT_TRUE(dec.Init(e, m.key, m.iv, false));
      // Cleared after encryption, so that the error found below comes from the decryption.
      ERR_clear_error();
      EXPECT_FALSE(cipher_test::RunOneShot(dec, c.out).ok);
      EXPECT_NE(ERR_peek_error(), 0u) << "an OpenSSL error explains the failure";
    }
    // For b = 8 these are 0, 7, 9 and 15. Empty input fails as well, because valid cipher text
    // holds at least one block of padding.
    for (size_t len : {size_t{0}, b - 1, b + 1, 2 * b - 1}) {
      CipherContext dec;
      ASSERT_TRUE(dec.Init(e, m.key, m.iv, false));
      const auto r = cipher_test::RunOneShot(dec, Bytes(len, 0x5a));
      EXPECT_FALSE(r.ok) << len;
      // The last entry is Final's count. Update may already have released an earlier whole block,
      // so the total is not checked.
      EXPECT_EQ(r.produced.back(), 0u);
    }
  }
}

TEST_F(EngineTest, VariableKeyCiphersUseExactlySixteenKeyBytes) {
  for (int algorithm : {16, 19, 33, 35, 257}) {
    const CipherEntry* e = ov::sGetCipher(algorithm);
    ASSERT_NE(e, nullptr);
    SCOPED_TRACE(e->name);
    ASSERT_EQ(e->key_length, 16);
    uint8_t key[256], iv[16] = {};
    // 7 is odd, so the 256 values are all different, and a read past the sixteenth byte would
    // bring in real key material instead of zeros.
    for (int i = 0; i < 256; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    const Bytes plain(24, 0x33);
    // Captures by reference, so each run uses the key as it stands after the flips below, in a new
    // context.
    auto run = [&] {
      CipherContext ctx;
      EXPECT_TRUE(ctx.Init(*e, key, iv, true));
      return cipher_test::RunOneShot(ctx, plain).out;
    };
    const Bytes base = run();
    key[16] ^= 0xff;  // beyond the key: no effect
    EXPECT_EQ(run(), base);
    key[15] ^= 0xff;  // inside it: changes everything
    EXPECT_NE(run(), base);
  }
}

TEST_F(EngineTest, RowsWithoutCoreFailCleanly) {
  uint8_t key[256] = {}, iv[16] = {};
  for (const CipherEntry& e : ov::CipherCatalogue()) {
    if (e.backend != CipherBackend::kOwnBlock) continue;
    SCOPED_TRACE(e.name);
    if (Available(e)) {
      CipherContext ctx;
      EXPECT_TRUE(ctx.Init(e, key, iv, true));
      continue;
    }
    for (bool enc : {true, false}) {
      CipherContext ctx;
      EXPECT_FALSE(ctx.Init(e, key, iv, enc));
      EXPECT_FALSE(ctx.ready());
      uint8_t out[64];
      // 99 is a marker: finding 0 afterwards proves that the failing call wrote the count itself.
      size_t got = 99;
      // Clears what Init may have queued, so the reason checked below has to come from Update.
      ERR_clear_error();
      EXPECT_FALSE(ctx.Update(out, &got, key, 16));
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), EVP_R_UNSUPPORTED_CIPHER);
      got = 99;
      // An empty update must fail too; having no data does not excuse an unready context.
      EXPECT_FALSE(ctx.Update(out, &got, nullptr, 0));
      EXPECT_FALSE(ctx.Final(out, &got));
      EXPECT_EQ(got, 0u);
    }
  }
}

TEST_F(EngineTest, ContextCanBeReinitialisedAndReset) {
  const CipherEntry* des = ov::sGetCipher(52);
  const CipherEntry* idea = ov::sGetCipher(4);
  ov::CipherKeyMaterial m;
  // The IDEA contexts below use this same material. That is enough here, since a reused context is
  // compared with a fresh one given identical bytes.
  Material(*des, &m);
  const Bytes plain(13, 0x61);
  CipherContext fresh_des, fresh_idea;
  ASSERT_TRUE(fresh_des.Init(*des, m.key, m.iv, true));
  ASSERT_TRUE(fresh_idea.Init(*idea, m.key, m.iv, true));
  const Bytes des_c = cipher_test::RunOneShot(fresh_des, plain).out;
  const Bytes idea_c = cipher_test::RunOneShot(fresh_idea, plain).out;

  CipherContext ctx;
  // The second round starts from a context that has finished a whole message, whereas the first
  // starts from a new one.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(ctx.Init(*des, m.key, m.iv, true));
    uint8_t out[32];
    size_t got = 0;
    // Five bytes do not fill a DES block and stay buffered. If Init failed to discard them, they
    // would end up in the IDEA output below.
    ASSERT_TRUE(ctx.Update(out, &got, plain.data(), 5));  // left unfinished on purpose
    ASSERT_TRUE(ctx.Init(*idea, m.key, m.iv, true));
    EXPECT_EQ(cipher_test::RunOneShot(ctx, plain).out, idea_c);
    ASSERT_TRUE(ctx.Init(*des, m.key, m.iv, true));
    EXPECT_EQ(cipher_test::RunOneShot(ctx, plain).out, des_c);
  }
  // After Reset the context must refuse data until it is initialised again.
  ctx.Reset();
  EXPECT_FALSE(ctx.ready());
  uint8_t out[32];
  size_t got = 0;
  EXPECT_FALSE(ctx.Update(out, &got, plain.data(), plain.size()));
}

}  // namespace
