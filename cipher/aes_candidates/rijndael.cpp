// Rijndael (AES) core: key schedule, the portable lookup-table path and the
// choice between it and the AES-instruction path.
#include "rijndael.h"

#include <array>
#include <atomic>

#include "rijndael_hw.h"

namespace ov::aescand::rijndael {

namespace {

using detail::load32le;
using detail::load64be;
using detail::rotl32;
using detail::store32le;
using detail::store64be;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// ---- Tables, computed at compile time --------------------------------------

constexpr BYTE xtime(BYTE x) { return static_cast<BYTE>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Multiplies in GF(2^8) by shift and add: each set bit of b adds in a, which xtime doubles and
// reduces once per bit. For gmul(0x80, 2) the low bit of b is clear, a becomes 0x1B, and the next
// pass adds it, giving 0x1B. Only the table builders call this, so the cost falls at compile time.
constexpr BYTE gmul(BYTE a, BYTE b) {
  BYTE r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// Finds each inverse by trying every y until the product is 1, then applies the affine step. Zero
// has no inverse and keeps inv = 0, so s[0] is 0x63. For x = 1 the inverse is 1, the five rotated
// copies combine to 0x1F, and 0x1F ^ 0x63 gives 0x7C.
constexpr std::array<BYTE, 256> makeSbox() {
  std::array<BYTE, 256> s{};
  for (int x = 0; x < 256; ++x) {
    BYTE inv = 0;
    if (x) {
      for (int y = 1; y < 256; ++y) {
        if (gmul(static_cast<BYTE>(x), static_cast<BYTE>(y)) == 1) {
          inv = static_cast<BYTE>(y);
          break;
        }
      }
    }
    unsigned b = inv;
    unsigned r = b ^ ((b << 1) | (b >> 7)) ^ ((b << 2) | (b >> 6)) ^ ((b << 3) | (b >> 5)) ^
                 ((b << 4) | (b >> 4)) ^ 0x63;
    // The left shifts above leave bits beyond bit 7 in the unsigned value. The cast drops them,
    // which turns each pair of shifts into an 8-bit rotation.
    s[x] = static_cast<BYTE>(r);
  }
  return s;
}

constexpr std::array<BYTE, 256> kSbox = makeSbox();

// Swaps index and value of kSbox. The S-box is a permutation, so every entry gets written exactly
// once; for example entry 0x63 becomes 0 and entry 0x7C becomes 1.
constexpr std::array<BYTE, 256> makeInvSbox() {
  std::array<BYTE, 256> s{};
  for (int x = 0; x < 256; ++x) s[kSbox[x]] = static_cast<BYTE>(x);
  return s;
}

constexpr std::array<BYTE, 256> kInvSbox = makeInvSbox();

// Column words hold row 0 in the low byte. Table r takes the byte of row r
// and returns its whole mixed column, so table r is table 0 rotated by 8r.
constexpr std::array<u32, 256> makeTe(int r) {
  std::array<u32, 256> t{};
  for (int x = 0; x < 256; ++x) {
    BYTE s = kSbox[x];
    // The factors 2, 1, 1, 3 are the mixing column for a row 0 byte, lowest byte first. For x = 0,
    // s is 0x63, its double 0xC6 and its triple 0xA5, so table 0 holds 0xA56363C6 and table 1 the
    // rotated 0x6363C6A5.
    u32 w = u32(gmul(s, 2)) | u32(s) << 8 | u32(s) << 16 | u32(gmul(s, 3)) << 24;
    t[x] = rotl32(w, 8 * r);
  }
  return t;
}

// Decryption counterpart of makeTe: inverse S-box first, then the inverse mixing factors 14, 9,
// 13, 11. Because the substitution is built in, a caller that wants the mixing alone must cancel
// it, as invMixColumn does.
constexpr std::array<u32, 256> makeTd(int r) {
  std::array<u32, 256> t{};
  for (int x = 0; x < 256; ++x) {
    BYTE s = kInvSbox[x];
    u32 w = u32(gmul(s, 14)) | u32(gmul(s, 9)) << 8 | u32(gmul(s, 13)) << 16 | u32(gmul(s, 11)) << 24;
    t[x] = rotl32(w, 8 * r);
  }
  return t;
}

// Repeats the substituted byte in all four positions, 0x63 becoming 0x63636363, so the last round
// can mask out whichever row it needs without shifting.
constexpr std::array<u32, 256> makeLast(const std::array<BYTE, 256>& box) {
  std::array<u32, 256> t{};
  for (int x = 0; x < 256; ++x) t[x] = u32(box[x]) * 0x01010101u;
  return t;
}

alignas(64) constexpr std::array<u32, 256> Te0 = makeTe(0);
alignas(64) constexpr std::array<u32, 256> Te1 = makeTe(1);
alignas(64) constexpr std::array<u32, 256> Te2 = makeTe(2);
alignas(64) constexpr std::array<u32, 256> Te3 = makeTe(3);
alignas(64) constexpr std::array<u32, 256> Te4 = makeLast(kSbox);
alignas(64) constexpr std::array<u32, 256> Td0 = makeTd(0);
alignas(64) constexpr std::array<u32, 256> Td1 = makeTd(1);
alignas(64) constexpr std::array<u32, 256> Td2 = makeTd(2);
alignas(64) constexpr std::array<u32, 256> Td3 = makeTd(3);
alignas(64) constexpr std::array<u32, 256> Td4 = makeLast(kInvSbox);

inline u32 b0(u32 x) { return x & 0xff; }
inline u32 b1(u32 x) { return (x >> 8) & 0xff; }
inline u32 b2(u32 x) { return (x >> 16) & 0xff; }
inline u32 b3(u32 x) { return x >> 24; }

// ---- Key schedule ----------------------------------------------------------

u32 subWord(u32 w) {
  return u32(kSbox[b0(w)]) | u32(kSbox[b1(w)]) << 8 | u32(kSbox[b2(w)]) << 16 | u32(kSbox[b3(w)]) << 24;
}

// Applies inverse column mixing to one round-key word. invertKey needs this because decryptWords
// adds the key after the table lookups have already mixed the state.
u32 invMixColumn(u32 w) {
  // The decryption tables include the inverse S-box; undo it first.
  return Td0[kSbox[b0(w)]] ^ Td1[kSbox[b1(w)]] ^ Td2[kSbox[b2(w)]] ^ Td3[kSbox[b3(w)]];
}

// Fills ek from nk key words (4, 6 or 8). k.rounds must be set beforehand, since it fixes the
// length: 10 rounds need 44 words, 14 rounds need 60. A null key stands for zero words.
void expandKey(keyInstance& k, const BYTE* key, int nk) {
  u32* w = k.ek;
  const int total = 4 * (k.rounds + 1);
  for (int i = 0; i < nk; ++i) w[i] = key ? load32le(key + 4 * i) : 0;
  u32 rcon = 1;
  for (int i = nk; i < total; ++i) {
    u32 t = w[i - 1];
    if (i % nk == 0) {
      // With row 0 in the low byte, moving each row up by one is a right rotation: 0x04030201
      // becomes 0x01040302. The round constant therefore also goes into the low byte.
      t = subWord(detail::rotr32(t, 8)) ^ rcon;
      // The constant stays within a byte and is reduced on overflow: after 0x80 come 0x1B and
      // 0x36, which a 128-bit key reaches at words 36 and 40.
      rcon = xtime(static_cast<BYTE>(rcon));
    } else if (nk > 6 && i % nk == 4) {
      // Only 256-bit keys (nk = 8) get this extra substitution, halfway through each group, first
      // at word 12.
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
}

// Builds dk from a finished ek by reversing the round order. The outer two round keys are copied
// as they are; the inner ones pass through invMixColumn so that decryptWords can use the same
// round shape as encryption. With 10 rounds, dk words 4 to 7 come from ek words 36 to 39.
void invertKey(keyInstance& k) {
  const int nr = k.rounds;
  for (int c = 0; c < 4; ++c) {
    k.dk[c] = k.ek[4 * nr + c];
    k.dk[4 * nr + c] = k.ek[c];
  }
  for (int r = 1; r < nr; ++r)
    for (int c = 0; c < 4; ++c) k.dk[4 * r + c] = invMixColumn(k.ek[4 * (nr - r) + c]);
}

// ---- Lookup-table path -----------------------------------------------------

inline void encryptWords(const keyInstance& k, u32& s0, u32& s1, u32& s2, u32& s3) {
  const u32* rk = k.ek;
  s0 ^= rk[0];
  s1 ^= rk[1];
  s2 ^= rk[2];
  s3 ^= rk[3];
  // Runs rounds - 1 full rounds, 9 for a 128-bit key; the last round follows separately because it
  // has no column mixing.
  for (int r = 1; r < k.rounds; ++r) {
    rk += 4;
    // One lookup per row does substitution and mixing together, while taking row r from column c +
    // r does the row shift. The results go to temporaries because all four old columns are still
    // needed by the following lines.
    u32 t0 = Te0[b0(s0)] ^ Te1[b1(s1)] ^ Te2[b2(s2)] ^ Te3[b3(s3)] ^ rk[0];
    u32 t1 = Te0[b0(s1)] ^ Te1[b1(s2)] ^ Te2[b2(s3)] ^ Te3[b3(s0)] ^ rk[1];
    u32 t2 = Te0[b0(s2)] ^ Te1[b1(s3)] ^ Te2[b2(s0)] ^ Te3[b3(s1)] ^ rk[2];
    u32 t3 = Te0[b0(s3)] ^ Te1[b1(s0)] ^ Te2[b2(s1)] ^ Te3[b3(s2)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // The masks keep one row from each lookup, so bytes are substituted and shifted but not mixed.
  u32 t0 = (Te4[b0(s0)] & 0xff) ^ (Te4[b1(s1)] & 0xff00) ^ (Te4[b2(s2)] & 0xff0000) ^ (Te4[b3(s3)] & 0xff000000) ^ rk[0];
  u32 t1 = (Te4[b0(s1)] & 0xff) ^ (Te4[b1(s2)] & 0xff00) ^ (Te4[b2(s3)] & 0xff0000) ^ (Te4[b3(s0)] & 0xff000000) ^ rk[1];
  u32 t2 = (Te4[b0(s2)] & 0xff) ^ (Te4[b1(s3)] & 0xff00) ^ (Te4[b2(s0)] & 0xff0000) ^ (Te4[b3(s1)] & 0xff000000) ^ rk[2];
  u32 t3 = (Te4[b0(s3)] & 0xff) ^ (Te4[b1(s0)] & 0xff00) ^ (Te4[b2(s1)] & 0xff0000) ^ (Te4[b3(s2)] & 0xff000000) ^ rk[3];
  s0 = t0;
  s1 = t1;
  s2 = t2;
  s3 = t3;
}

// First cipher byte only: what CFB1 needs of each encryption.
inline u32 encryptFirstByte(const keyInstance& k, u32 s0, u32 s1, u32 s2, u32 s3) {
  const u32* rk = k.ek;
  s0 ^= rk[0];
  s1 ^= rk[1];
  s2 ^= rk[2];
  s3 ^= rk[3];
  for (int r = 1; r < k.rounds; ++r) {
    rk += 4;
    u32 t0 = Te0[b0(s0)] ^ Te1[b1(s1)] ^ Te2[b2(s2)] ^ Te3[b3(s3)] ^ rk[0];
    u32 t1 = Te0[b0(s1)] ^ Te1[b1(s2)] ^ Te2[b2(s3)] ^ Te3[b3(s0)] ^ rk[1];
    u32 t2 = Te0[b0(s2)] ^ Te1[b1(s3)] ^ Te2[b2(s0)] ^ Te3[b3(s1)] ^ rk[2];
    u32 t3 = Te0[b0(s3)] ^ Te1[b1(s0)] ^ Te2[b2(s1)] ^ Te3[b3(s2)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  // rk still points at the last inner round key here, so rk[4] is the first word of the final one.
  // Row 0 is not shifted, so the low byte of s0 alone decides the result.
  return (Te4[b0(s0)] ^ rk[4]) & 0xff;
}

// Walks dk, which makeKey fills only for DIR_DECRYPT.
inline void decryptWords(const keyInstance& k, u32& s0, u32& s1, u32& s2, u32& s3) {
  const u32* rk = k.dk;
  s0 ^= rk[0];
  s1 ^= rk[1];
  s2 ^= rk[2];
  s3 ^= rk[3];
  for (int r = 1; r < k.rounds; ++r) {
    rk += 4;
    // The row shift runs the other way: row r comes from column c - r, so row 1 of column 0 is
    // read from s3, where encryption reads s1.
    u32 t0 = Td0[b0(s0)] ^ Td1[b1(s3)] ^ Td2[b2(s2)] ^ Td3[b3(s1)] ^ rk[0];
    u32 t1 = Td0[b0(s1)] ^ Td1[b1(s0)] ^ Td2[b2(s3)] ^ Td3[b3(s2)] ^ rk[1];
    u32 t2 = Td0[b0(s2)] ^ Td1[b1(s1)] ^ Td2[b2(s0)] ^ Td3[b3(s3)] ^ rk[2];
    u32 t3 = Td0[b0(s3)] ^ Td1[b1(s2)] ^ Td2[b2(s1)] ^ Td3[b3(s0)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  u32 t0 = (Td4[b0(s0)] & 0xff) ^ (Td4[b1(s3)] & 0xff00) ^ (Td4[b2(s2)] & 0xff0000) ^ (Td4[b3(s1)] & 0xff000000) ^ rk[0];
  u32 t1 = (Td4[b0(s1)] & 0xff) ^ (Td4[b1(s0)] & 0xff00) ^ (Td4[b2(s3)] & 0xff0000) ^ (Td4[b3(s2)] & 0xff000000) ^ rk[1];
  u32 t2 = (Td4[b0(s2)] & 0xff) ^ (Td4[b1(s1)] & 0xff00) ^ (Td4[b2(s0)] & 0xff0000) ^ (Td4[b3(s3)] & 0xff000000) ^ rk[2];
  u32 t3 = (Td4[b0(s3)] & 0xff) ^ (Td4[b1(s2)] & 0xff00) ^ (Td4[b2(s1)] & 0xff0000) ^ (Td4[b3(s0)] & 0xff000000) ^ rk[3];
  s0 = t0;
  s1 = t1;
  s2 = t2;
  s3 = t3;
}

// The state as four column words. Little-endian loading puts byte 0 of the block into the low byte
// of w[0], the row 0 position that the tables expect.
struct Block {
  u32 w[4];
  void load(const BYTE* p) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) w[i] = load32le(p + 4 * i);
  }
  void store(BYTE* p) const {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) store32le(p + 4 * i, w[i]);
  }
};

// Each block is loaded completely before its output is stored, so in and out may be the same
// buffer.
void swEcbEncrypt(const keyInstance& k, const BYTE* in, BYTE* out, std::size_t blocks) {
  for (; blocks; --blocks, in += 16, out += 16) {
    Block b;
    b.load(in);
    encryptWords(k, b.w[0], b.w[1], b.w[2], b.w[3]);
    b.store(out);
  }
}

void swEcbDecrypt(const keyInstance& k, const BYTE* in, BYTE* out, std::size_t blocks) {
  for (; blocks; --blocks, in += 16, out += 16) {
    Block b;
    b.load(in);
    decryptWords(k, b.w[0], b.w[1], b.w[2], b.w[3]);
    b.store(out);
  }
}

// c carries the previous cipher block from one pass to the next and is written back to iv at the
// end, so a message split over several calls chains as if it were passed in one.
void swCbcEncrypt(const keyInstance& k, BYTE* iv, const BYTE* in, BYTE* out, std::size_t blocks) {
  Block c;
  c.load(iv);
  for (; blocks; --blocks, in += 16, out += 16) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) c.w[i] ^= load32le(in + 4 * i);
    encryptWords(k, c.w[0], c.w[1], c.w[2], c.w[3]);
    c.store(out);
  }
  c.store(iv);
}

void swCbcDecrypt(const keyInstance& k, BYTE* iv, const BYTE* in, BYTE* out, std::size_t blocks) {
  Block prev;
  prev.load(iv);
  for (; blocks; --blocks, in += 16, out += 16) {
    Block c, p;
    c.load(in);
    // The cipher block is kept in c because it is the next chaining value, and storing p may
    // overwrite it when in and out are the same buffer.
    p = c;
    decryptWords(k, p.w[0], p.w[1], p.w[2], p.w[3]);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) p.w[i] ^= prev.w[i];
    p.store(out);
    prev = c;
  }
  prev.store(iv);
}

// The register is kept as two big-endian halves so that the one-bit shift
// is two shifts; its column words are byte swaps of their quarters.
inline u32 cfbKeystreamBit(const keyInstance& k, u64 hi, u64 lo) {
  // Register byte 0 is the top byte of hi; the swap moves it to the low byte of the first column.
  // The keystream bit is the top bit of the first encrypted byte.
  u32 first = encryptFirstByte(k, __builtin_bswap32(u32(hi >> 32)), __builtin_bswap32(u32(hi)),
                               __builtin_bswap32(u32(lo >> 32)), __builtin_bswap32(u32(lo)));
  return first >> 7;
}

// Handles bits from the highest down, with one block encryption per bit, so 16 bytes take 128 of
// them. Both directions use the forward cipher and differ only in which bit is fed back: the
// register must always receive the cipher bit, which is the output when encrypting and the input
// when decrypting.
void swCfb1(const keyInstance& k, BYTE* reg, const BYTE* in, BYTE* out, std::size_t bytes, bool decrypt) {
  u64 hi = load64be(reg), lo = load64be(reg + 8);
  for (std::size_t n = 0; n < bytes; ++n) {
    u32 x = in[n], y = 0;
    for (int bit = 7; bit >= 0; --bit) {
      u32 inBit = (x >> bit) & 1;
      u32 outBit = inBit ^ cfbKeystreamBit(k, hi, lo);
      u32 cipherBit = decrypt ? inBit : outBit;
      // hi must shift first, since it takes the top bit of lo before lo loses it.
      hi = (hi << 1) | (lo >> 63);
      lo = (lo << 1) | cipherBit;
      y |= outBit << bit;
    }
    out[n] = static_cast<BYTE>(y);
  }
  store64be(reg, hi);
  store64be(reg + 8, lo);
}

// One process-wide switch, initialised on first use from the hardware probe. A function-local
// static makes that initialisation thread-safe.
std::atomic<bool>& useHardwareFlag() {
  static std::atomic<bool> flag{hw::hwSupported()};
  return flag;
}

// Returns TRUE or the first failure, testing cipher, then key, then length. Null buffers pass when
// inputLen is below one block, because nothing is read or written then.
int checkCall(const cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
              const BYTE* outBuffer) {
  if (!cipher || !cipher->valid) return BAD_CIPHER_STATE;
  if (!key || !key->valid) return BAD_KEY_INSTANCE;
  if (inputLen < 0) return BAD_INPUT_LEN;
  if (inputLen >= BLOCK_SIZE && (!input || !outBuffer)) return BAD_INPUT_LEN;
  return TRUE;
}

}  // namespace

// valid is cleared first and set last, so after a failed call the instance is refused with
// BAD_KEY_INSTANCE instead of running on a partial schedule.
int makeKey(keyInstance* key, BYTE direction, int keyLen, const BYTE* keyMaterial) noexcept {
  if (!key) return BAD_KEY_INSTANCE;
  key->valid = 0;
  if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT) return BAD_KEY_DIR;
  if (keyLen != 128 && keyLen != 192 && keyLen != 256) return BAD_KEY_MAT;
  key->direction = direction;
  key->keyLen = keyLen;
  // Gives 10, 12 or 14 rounds for 128, 192 or 256 bits; expandKey and invertKey both read it.
  key->rounds = keyLen / 32 + 6;
  expandKey(*key, keyMaterial, keyLen / 32);
  // An encryption key clears dk, so a reused instance does not keep the decryption schedule of an
  // earlier key.
  if (direction == DIR_DECRYPT)
    invertKey(*key);
  else
    detail::secureZero(key->dk, sizeof key->dk);
  key->valid = 1;
  return TRUE;
}

// A null IV means zero bytes. CBC and CFB1 advance cipher->IV with every call, so an independent
// message needs a new cipherInit.
int cipherInit(cipherInstance* cipher, BYTE mode, const BYTE* IV) noexcept {
  if (!cipher) return BAD_CIPHER_STATE;
  cipher->valid = 0;
  if (mode != MODE_ECB && mode != MODE_CBC && mode != MODE_CFB1) return BAD_CIPHER_MODE;
  cipher->mode = mode;
  for (int i = 0; i < 16; ++i) cipher->IV[i] = IV ? IV[i] : 0;
  cipher->valid = 1;
  return TRUE;
}

// Processes whole blocks only: 300 bits give 2 blocks and a result of 256, and the remaining 44
// bits are left untouched. Either key direction is accepted, since ek is filled for both.
int blockEncrypt(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
                 BYTE* outBuffer) noexcept {
  if (int rc = checkCall(cipher, key, input, inputLen, outBuffer); rc != TRUE) return rc;
  const std::size_t blocks = static_cast<std::size_t>(inputLen / BLOCK_SIZE);
  if (!blocks) return 0;
  // Read once, so a concurrent SetUseHardware cannot change the path in the middle of a call.
  const bool hwPath = useHardwareFlag().load(std::memory_order_relaxed);
  switch (cipher->mode) {
    case MODE_ECB:
      hwPath ? hw::ecbEncrypt(*key, input, outBuffer, blocks) : swEcbEncrypt(*key, input, outBuffer, blocks);
      break;
    case MODE_CBC:
      hwPath ? hw::cbcEncrypt(*key, cipher->IV, input, outBuffer, blocks)
             : swCbcEncrypt(*key, cipher->IV, input, outBuffer, blocks);
      break;
    // This is CFB1, the only other mode cipherInit accepts. Its length is counted in bytes, not
    // blocks.
    default:
      hwPath ? hw::cfb1Encrypt(*key, cipher->IV, input, outBuffer, 16 * blocks)
             : swCfb1(*key, cipher->IV, input, outBuffer, 16 * blocks, false);
      break;
  }
  return static_cast<int>(blocks * BLOCK_SIZE);
}

int blockDecrypt(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
                 BYTE* outBuffer) noexcept {
  if (int rc = checkCall(cipher, key, input, inputLen, outBuffer); rc != TRUE) return rc;
  // ECB and CBC need dk. CFB1 runs the forward cipher in both directions, so an encryption key
  // also serves to decrypt.
  if (cipher->mode != MODE_CFB1 && key->direction != DIR_DECRYPT) return BAD_KEY_DIR;
  const std::size_t blocks = static_cast<std::size_t>(inputLen / BLOCK_SIZE);
  if (!blocks) return 0;
  const bool hwPath = useHardwareFlag().load(std::memory_order_relaxed);
  switch (cipher->mode) {
    case MODE_ECB:
      hwPath ? hw::ecbDecrypt(*key, input, outBuffer, blocks) : swEcbDecrypt(*key, input, outBuffer, blocks);
      break;
    case MODE_CBC:
      hwPath ? hw::cbcDecrypt(*key, cipher->IV, input, outBuffer, blocks)
             : swCbcDecrypt(*key, cipher->IV, input, outBuffer, blocks);
      break;
    default:
      hwPath ? hw::cfb1Decrypt(*key, cipher->IV, input, outBuffer, 16 * blocks)
             : swCfb1(*key, cipher->IV, input, outBuffer, 16 * blocks, true);
      break;
  }
  return static_cast<int>(blocks * BLOCK_SIZE);
}

// Zeroing also clears valid, so later block calls refuse the key until makeKey succeeds again.
void wipe(keyInstance* key) noexcept {
  if (key) detail::secureZero(key, sizeof *key);
}

void wipe(cipherInstance* cipher) noexcept {
  if (cipher) detail::secureZero(cipher, sizeof *cipher);
}

bool HardwareAvailable() noexcept { return hw::hwSupported(); }

// Returns the setting now in force, which is false when on is requested without hardware support.
// It applies to all later calls in the process, whichever key they use.
bool SetUseHardware(bool on) noexcept {
  const bool v = on && hw::hwSupported();
  useHardwareFlag().store(v, std::memory_order_relaxed);
  return v;
}

bool UsingHardware() noexcept { return useHardwareFlag().load(std::memory_order_relaxed); }

bool WideAvailable() noexcept { return hw::wideAvailable(); }

// The result is read back from the hardware path, not copied from on.
bool SetUseWide(bool on) noexcept {
  hw::setUseWide(on);
  return hw::usingWide();
}

}  // namespace ov::aescand::rijndael
