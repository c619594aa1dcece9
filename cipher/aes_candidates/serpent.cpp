// Serpent core: key schedule, hexadecimal key and IV text, the scalar and
// four-block paths, and the choice of the eight-block path where the
// processor has it.
#include "serpent.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "serpent_core.h"
#include "serpent_wide.h"

namespace ov::aescand::serpent {

namespace {

using detail::load32le;
using detail::store32le;

// Mixed into the prekey recurrence together with the word index, so equal key words still give
// differing round keys.
constexpr u32 kPhi = 0x9e3779b9u;

// ---- Key schedule ----------------------------------------------------------

struct Words {
  u32 w[4];
};

// Turns a four-bit flag set into four words, bit i filling word i with ones. For example, zero = 5
// gives {~0, 0, ~0, 0}. XORing with the result complements exactly the flagged words, in every bit
// position at once.
Words constMask(unsigned zero) {
  return {{(zero & 1) ? ~0u : 0u, (zero & 2) ? ~0u : 0u, (zero & 4) ? ~0u : 0u, (zero & 8) ? ~0u : 0u}};
}

// The sbox circuits leave out a constant, so some output words come out complemented. The cipher
// rounds let the round keys make up for that, but the key schedule needs the real S-box values and
// puts the constant back here.
template <int S>
void trueSbox(u32* x) {
  sbox<S>(x[0], x[1], x[2], x[3]);
  const Words m = constMask(kSboxZero[S]);
  for (int i = 0; i < 4; ++i) x[i] ^= m.w[i];
}

// The S-box number is a template argument, so a number known only at run time has to go through
// this switch. Callers pass 0 to 7; the default branch stands for 7.
void applySbox(int s, u32* x) {
  switch (s) {
    case 0: trueSbox<0>(x); break;
    case 1: trueSbox<1>(x); break;
    case 2: trueSbox<2>(x); break;
    case 3: trueSbox<3>(x); break;
    case 4: trueSbox<4>(x); break;
    case 5: trueSbox<5>(x); break;
    case 6: trueSbox<6>(x); break;
    default: trueSbox<7>(x); break;
  }
}

// Expands the padded 256-bit key into 33 round keys, then stores them in two forms, enc and dec,
// each with the constants folded in that the S-box circuits of that direction leave out. A change
// to a circuit's constant in kSboxZero or kInvSboxZero therefore changes the stored keys too.
void schedule(keyInstance& key, const u32 (&keyWords)[8]) {
  u32 w[8 + 132];
  for (int i = 0; i < 8; ++i) w[i] = keyWords[i];
  // The first eight entries are the key itself, so prekey n sits at w[n + 8] and the recurrence
  // uses i - 8 as its index. For example, w[8] comes from w[0], w[3], w[5], w[7] and index 0.
  for (int i = 8; i < 140; ++i) w[i] = rotl(w[i - 8] ^ w[i - 5] ^ w[i - 3] ^ w[i - 1] ^ kPhi ^ u32(i - 8), 11);
  u32 k[33][4];
  for (int j = 0; j < 33; ++j) {
    for (int i = 0; i < 4; ++i) k[j][i] = w[8 + 4 * j + i];
    // The S-box number runs downwards from 3 and wraps: j = 0, 1, 2, 3, 4 use 3, 2, 1, 0, 7, and j
    // = 32 uses 3 again. The mask also brings negative values into 0 to 7.
    applySbox((3 - j) & 7, k[j]);
  }
  // Encryption: a circuit's missing constant passes the linear transform
  // and is removed by the next round key (the last one by the final key).
  for (int j = 0; j < 33; ++j) {
    Words m{{0, 0, 0, 0}};
    // Key 0 is applied before any S-box, so it has nothing to correct. Key j corrects the S-box of
    // round j - 1. The linear transform distributes over XOR, so sending the constant alone
    // through lt gives exactly what it adds to the state.
    if (j > 0 && j < 32) {
      m = constMask(kSboxZero[(j - 1) & 7]);
      lt(m.w[0], m.w[1], m.w[2], m.w[3]);
    } else if (j == 32) {
      // The last round has no linear transform, so the constant of S-box 7 goes into the final key
      // unchanged.
      m = constMask(kSboxZero[7]);
    }
    for (int i = 0; i < 4; ++i) key.enc[j][i] = k[j][i] ^ m.w[i];
  }
  // Decryption: each inverse circuit is followed directly by its round key.
  for (int j = 0; j < 33; ++j) {
    // Decryption starts by applying key 32 to the cipher block, before any inverse S-box, so that
    // key stays plain. Keys 31 down to 0 each carry the constant of the inverse S-box just before
    // them.
    const Words m = j < 32 ? constMask(kInvSboxZero[j & 7]) : Words{{0, 0, 0, 0}};
    for (int i = 0; i < 4; ++i) key.dec[j][i] = k[j][i] ^ m.w[i];
  }
  // Both arrays hold key material: w begins with a copy of the key, and k has the uncorrected
  // round keys.
  detail::secureZero(w, sizeof w);
  detail::secureZero(k, sizeof k);
}

// ---- Hexadecimal text --------------------------------------------------------

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text is one number of `digits` hexadecimal digits; its last eight
// digits are word 0.
bool parseWords(const char* text, int digits, u32* words) {
  // All digits are checked before the first word is written, so a failed parse leaves words
  // untouched. Characters after the first `digits` ones are not looked at.
  for (int i = 0; i < digits; ++i)
    if (hexDigit(text[i]) < 0) return false;  // also stops at a short text's terminator
  for (int wi = 0; wi < digits / 8; ++wi) {
    u32 v = 0;
    // Words are taken from the end of the text backwards. With 32 digits, word 0 is read from
    // offset 24 and word 3 from offset 0; inside a word the leftmost digit is the most
    // significant.
    const char* p = text + digits - 8 * (wi + 1);
    for (int i = 0; i < 8; ++i) v = (v << 4) | u32(hexDigit(p[i]));
    words[wi] = v;
  }
  return true;
}

// ---- Scalar path -------------------------------------------------------------

struct Block {
  u32 a, b, c, d;
  static Block load(const BYTE* p) { return {load32le(p), load32le(p + 4), load32le(p + 8), load32le(p + 12)}; }
  void store(BYTE* p) const {
    store32le(p, a);
    store32le(p + 4, b);
    store32le(p + 8, c);
    store32le(p + 12, d);
  }
};

// Takes any number of blocks, including zero, and so finishes what the wider paths leave over.
// Each block is fully loaded before it is stored, which lets in and out be the same buffer.
void scalarEcb(const keyInstance& key, const BYTE* in, BYTE* out, std::size_t blocks, bool decrypt) {
  for (; blocks; --blocks, in += 16, out += 16) {
    Block x = Block::load(in);
    if (decrypt)
      decryptBlock(key.dec, x.a, x.b, x.c, x.d);
    else
      encryptBlock(key.enc, x.a, x.b, x.c, x.d);
    x.store(out);
  }
}

// Chains through iv, which holds the previous cipher block on entry and the last one on return, so
// a wider path can run before it and a later call can carry on after it.
void scalarCbcDecrypt(const keyInstance& key, u32* iv, const BYTE* in, BYTE* out, std::size_t blocks) {
  for (; blocks; --blocks, in += 16, out += 16) {
    // The cipher block is kept apart from the working copy because the store below may overwrite
    // it when in is out, and it is still needed as the next chain value.
    const Block c = Block::load(in);
    Block p = c;
    decryptBlock(key.dec, p.a, p.b, p.c, p.d);
    p.a ^= iv[0];
    p.b ^= iv[1];
    p.c ^= iv[2];
    p.d ^= iv[3];
    p.store(out);
    iv[0] = c.a;
    iv[1] = c.b;
    iv[2] = c.c;
    iv[3] = c.d;
  }
}

// Each block needs the cipher block before it, so there is no parallel version of this direction.
// The words a to d hold the chain value throughout and are written back at the end for the next
// call.
void cbcEncrypt(const keyInstance& key, u32* iv, const BYTE* in, BYTE* out, std::size_t blocks) {
  u32 a = iv[0], b = iv[1], c = iv[2], d = iv[3];
  for (; blocks; --blocks, in += 16, out += 16) {
    a ^= load32le(in);
    b ^= load32le(in + 4);
    c ^= load32le(in + 8);
    d ^= load32le(in + 12);
    encryptBlockShort(key.enc, a, b, c, d);
    store32le(out, a);
    store32le(out + 4, b);
    store32le(out + 8, c);
    store32le(out + 12, d);
  }
  iv[0] = a;
  iv[1] = b;
  iv[2] = c;
  iv[3] = d;
}

// Bit 0 of word 0 of the register's encryption; the other words of the
// last round are dropped by the compiler.
inline u32 keystreamBit(const keyInstance& key, const u32* r) {
  u32 a = r[0], b = r[1], c = r[2], d = r[3];
  encryptBlockShort(key.enc, a, b, c, d);
  return a & 1;
}

// Moves the 128-bit register down by one bit: bit 0 of word 0 drops out and the new bit enters at
// the top of word 3. The words must be updated in ascending order, since each takes its top bit
// from the still unshifted next word.
inline void shiftIn(u32* r, u32 bit) {
  r[0] = (r[0] >> 1) | (r[1] << 31);
  r[1] = (r[1] >> 1) | (r[2] << 31);
  r[2] = (r[2] >> 1) | (r[3] << 31);
  r[3] = (r[3] >> 1) | (bit << 31);
}

void cfb1Encrypt(const keyInstance& key, u32* reg, const BYTE* in, BYTE* out, std::size_t bytes) {
  u32 r[4] = {reg[0], reg[1], reg[2], reg[3]};
  for (std::size_t n = 0; n < bytes; ++n) {
    const u32 x = in[n];
    // Bits are taken lowest first. The argument is evaluated before shiftIn changes r, so the
    // keystream bit comes from the register as it was before this bit. What goes back in is the
    // cipher bit, which makes the chain strictly serial.
    for (int bit = 0; bit < 8; ++bit) shiftIn(r, ((x >> bit) & 1) ^ keystreamBit(key, r));
    out[n] = static_cast<BYTE>(r[3] >> 24);  // the byte's eight cipher bits, first one lowest
  }
  for (int i = 0; i < 4; ++i) reg[i] = r[i];
}

// Register before bit k of a byte: the register shifted k bits down, with
// the byte's first k cipher bits on top.
inline void registerAt(const u32* r, u32 c, int k, u32* out) {
  // Without this case the shifts below would be by 32 bits, which is undefined for a 32-bit word.
  if (k == 0) {
    for (int i = 0; i < 4; ++i) out[i] = r[i];
    return;
  }
  out[0] = (r[0] >> k) | (r[1] << (32 - k));
  out[1] = (r[1] >> k) | (r[2] << (32 - k));
  out[2] = (r[2] >> k) | (r[3] << (32 - k));
  // Only the low k bits of c survive the shift. With k = 3 they land in bits 29 to 31; with k = 8
  // the whole byte fills the top of the word, which gives the register for the next byte.
  out[3] = (r[3] >> k) | (c << (32 - k));
}

// The feedback is cipher text, which is all known here, so each of the eight registers can be
// built from reg and c without waiting for an earlier result. That independence is what the
// four-lane version uses.
void scalarCfb1Decrypt(const keyInstance& key, u32* reg, const BYTE* in, BYTE* out, std::size_t bytes) {
  for (std::size_t n = 0; n < bytes; ++n) {
    const u32 c = in[n];
    u32 ks = 0;
    for (int k = 0; k < 8; ++k) {
      u32 r[4];
      registerAt(reg, c, k, r);
      // Keystream bit k belongs to bit k of the byte, matching the lowest-first order in
      // cfb1Encrypt.
      ks |= keystreamBit(key, r) << k;
    }
    u32 next[4];
    registerAt(reg, c, 8, next);
    for (int i = 0; i < 4; ++i) reg[i] = next[i];
    out[n] = static_cast<BYTE>(c ^ ks);
  }
}

// ---- Four blocks at once -----------------------------------------------------

#if defined(__SSE2__)

typedef u32 V4 __attribute__((vector_size(16)));

// Rows are blocks going in and words coming out, and the other way round.
inline void transpose(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  // Interleaving words and then double words swaps rows and columns. Applying it twice restores
  // the input, so crypt4 uses the same function on the way in and on the way out.
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t2);
  r1 = _mm_unpackhi_epi64(t0, t2);
  r2 = _mm_unpacklo_epi64(t1, t3);
  r3 = _mm_unpackhi_epi64(t1, t3);
}

inline __m128i loadu(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeu(BYTE* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void crypt4(const keyInstance& key, __m128i (&r)[4], bool decrypt) {
  transpose(r[0], r[1], r[2], r[3]);
  // The casts keep the bits and only change the type, so that the round templates written for u32
  // can work on four lanes with ordinary operators.
  V4 a = (V4)r[0], b = (V4)r[1], c = (V4)r[2], d = (V4)r[3];
  if (decrypt)
    decryptBlock(key.dec, a, b, c, d);
  else
    encryptBlock(key.enc, a, b, c, d);
  r[0] = (__m128i)a;
  r[1] = (__m128i)b;
  r[2] = (__m128i)c;
  r[3] = (__m128i)d;
  transpose(r[0], r[1], r[2], r[3]);
}

// Handles whole groups of four and returns the number of blocks done; the caller moves its
// pointers by that and passes on the remaining zero to three.
std::size_t ecb4(const keyInstance& key, const BYTE* in, BYTE* out, std::size_t blocks, bool decrypt) {
  const std::size_t groups = blocks / 4;
  for (std::size_t g = 0; g < groups; ++g, in += 64, out += 64) {
    __m128i r[4] = {loadu(in), loadu(in + 16), loadu(in + 32), loadu(in + 48)};
    crypt4(key, r, decrypt);
    for (int i = 0; i < 4; ++i) storeu(out + 16 * i, r[i]);
  }
  return groups * 4;
}

std::size_t cbcDecrypt4(const keyInstance& key, u32* iv, const BYTE* in, BYTE* out, std::size_t blocks) {
  const std::size_t groups = blocks / 4;
  __m128i prev = _mm_setr_epi32(int(iv[0]), int(iv[1]), int(iv[2]), int(iv[3]));
  for (std::size_t g = 0; g < groups; ++g, in += 64, out += 64) {
    // The cipher blocks stay in registers because they are needed after decryption as chain
    // values, when the stores may already have overwritten them in place.
    const __m128i c[4] = {loadu(in), loadu(in + 16), loadu(in + 32), loadu(in + 48)};
    __m128i r[4] = {c[0], c[1], c[2], c[3]};
    crypt4(key, r, true);
    storeu(out, _mm_xor_si128(r[0], prev));
    for (int i = 1; i < 4; ++i) storeu(out + 16 * i, _mm_xor_si128(r[i], c[i - 1]));
    prev = c[3];
  }
  // The chain value goes back to iv so that the scalar tail continues from it. With no full group,
  // iv is simply rewritten with its own value.
  alignas(16) u32 w[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(w), prev);
  for (int i = 0; i < 4; ++i) iv[i] = w[i];
  return groups * 4;
}

// The eight registers of a byte as two groups of four, built directly in
// word-per-vector form.
void cfb1Decrypt4(const keyInstance& key, u32* reg, const BYTE* in, BYTE* out, std::size_t bytes) {
  for (std::size_t n = 0; n < bytes; ++n) {
    const u32 c = in[n];
    u32 ks = 0;
    for (int half = 0; half < 2; ++half) {
      u32 r[4][4];
      // Lane k of the second half stands for bit 4 + k: half = 1 and k = 2 builds the register
      // before bit 6.
      for (int k = 0; k < 4; ++k) registerAt(reg, c, 4 * half + k, r[k]);
      // Vector a collects word 0 of all four registers, b word 1, and so on. This is the layout
      // transpose would produce, so none is needed here, and bit 0 of a[k] is the keystream bit of
      // lane k.
      V4 a = {r[0][0], r[1][0], r[2][0], r[3][0]}, b = {r[0][1], r[1][1], r[2][1], r[3][1]};
      V4 cc = {r[0][2], r[1][2], r[2][2], r[3][2]}, d = {r[0][3], r[1][3], r[2][3], r[3][3]};
      encryptBlock(key.enc, a, b, cc, d);
      for (int k = 0; k < 4; ++k) ks |= (a[k] & 1) << (4 * half + k);
    }
    u32 next[4];
    registerAt(reg, c, 8, next);
    for (int i = 0; i < 4; ++i) reg[i] = next[i];
    out[n] = static_cast<BYTE>(c ^ ks);
  }
}

#endif  // __SSE2__

// Runs the widest path first and hands the rest down. Where all paths are available, 45 blocks
// split into 40, then 4, then 1. The pointers and the count must move together after each stage.
void ecb(const keyInstance& key, const BYTE* in, BYTE* out, std::size_t blocks, bool decrypt) {
  if (blocks >= 8 && wide::wideSupported()) {
    const std::size_t groups = blocks / 8;
    decrypt ? wide::ecbDecrypt8(key, in, out, groups) : wide::ecbEncrypt8(key, in, out, groups);
    in += 128 * groups;
    out += 128 * groups;
    blocks -= 8 * groups;
  }
#if defined(__SSE2__)
  if (wide::widthLimit() >= 4) {
    const std::size_t done = ecb4(key, in, out, blocks, decrypt);
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
  }
#endif
  scalarEcb(key, in, out, blocks, decrypt);
}

// Same split as ecb, but the stages also share iv: each must leave the last cipher block it
// consumed there, or the first block of the next stage would decrypt wrongly.
void cbcDecrypt(const keyInstance& key, u32* iv, const BYTE* in, BYTE* out, std::size_t blocks) {
  if (blocks >= 8 && wide::wideSupported()) {
    const std::size_t groups = blocks / 8;
    wide::cbcDecrypt8(key, iv, in, out, groups);
    in += 128 * groups;
    out += 128 * groups;
    blocks -= 8 * groups;
  }
#if defined(__SSE2__)
  if (wide::widthLimit() >= 4) {
    const std::size_t done = cbcDecrypt4(key, iv, in, out, blocks);
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
  }
#endif
  scalarCbcDecrypt(key, iv, in, out, blocks);
}

// Each path takes any number of bytes, since the parallelism is within one byte, so one path is
// picked for the whole call and there is no tail to pass on.
void cfb1Decrypt(const keyInstance& key, u32* reg, const BYTE* in, BYTE* out, std::size_t bytes) {
  if (wide::wideSupported()) return wide::cfb1Decrypt(key, reg, in, out, bytes);
#if defined(__SSE2__)
  if (wide::widthLimit() >= 4) return cfb1Decrypt4(key, reg, in, out, bytes);
#endif
  scalarCfb1Decrypt(key, reg, in, out, bytes);
}

int checkCall(const cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
              const BYTE* outBuffer) {
  if (!cipher || !cipher->valid) return BAD_CIPHER_STATE;
  if (!key || !key->valid) return BAD_KEY_INSTANCE;
  if (inputLen < 0) return BAD_INPUT_LEN;
  // Null buffers are accepted only for lengths under 8 bits, where no byte would be touched in any
  // mode.
  if (inputLen >= 8 && (!input || !outBuffer)) return BAD_INPUT_LEN;
  return TRUE;
}

// Lengths are in bits, and the result is either an error code or the number of bits processed. In
// CFB1 an inputLen of 20 handles two bytes and returns 16; the block modes drop a partial block
// the same way.
int run(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen, BYTE* out, bool decrypt) {
  if (int rc = checkCall(cipher, key, input, inputLen, out); rc != TRUE) return rc;
  if (cipher->mode == MODE_CFB1) {
    const std::size_t bytes = static_cast<std::size_t>(inputLen / 8);
    if (bytes) {
      if (decrypt)
        cfb1Decrypt(*key, cipher->IV, input, out, bytes);
      else
        cfb1Encrypt(*key, cipher->IV, input, out, bytes);
    }
    return static_cast<int>(bytes * 8);
  }
  const std::size_t blocks = static_cast<std::size_t>(inputLen / BLOCK_SIZE);
  if (!blocks) return 0;
  // cipherInit admits three modes and CFB1 has returned above, so whatever is not ECB here is CBC.
  if (cipher->mode == MODE_ECB)
    ecb(*key, input, out, blocks, decrypt);
  else if (decrypt)
    cbcDecrypt(*key, cipher->IV, input, out, blocks);
  else
    cbcEncrypt(*key, cipher->IV, input, out, blocks);
  return static_cast<int>(blocks * BLOCK_SIZE);
}

}  // namespace

int makeKey(keyInstance* key, BYTE direction, int keyLen, const char* keyMaterial) noexcept {
  if (!key) return BAD_KEY_INSTANCE;
  // Cleared first and set again only at the end, so a key instance whose setup fails is refused by
  // checkCall even if it held a good key before.
  key->valid = 0;
  if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT) return BAD_KEY_DIR;
  if (keyLen != 128 && keyLen != 192 && keyLen != 256) return BAD_KEY_MAT;
  u32 words[8] = {};
  // Four key bits per digit: 128, 192 and 256 bits need 32, 48 and 64 digits. Null material skips
  // parsing and leaves the words zero.
  if (keyMaterial && !parseWords(keyMaterial, keyLen / 4, words)) return BAD_KEY_MAT;
  // Short keys are padded to 256 bits: a 128-bit key fills words 0 to 3 and sets words[4] to 1, a
  // 192-bit key sets words[6]. A full-length key has no room for padding and needs none.
  if (keyLen < 256) words[keyLen / 32] = 1;  // the 1 bit above the key's most significant bit
  key->direction = direction;
  key->keyLen = keyLen;
  // Builds both round-key sets whatever the direction, so CFB1 decryption finds the encryption
  // keys it needs.
  schedule(*key, words);
  detail::secureZero(words, sizeof words);
  key->valid = 1;
  return TRUE;
}

int cipherInit(cipherInstance* cipher, BYTE mode, const char* IV) noexcept {
  if (!cipher) return BAD_CIPHER_STATE;
  cipher->valid = 0;
  if (mode != MODE_ECB && mode != MODE_CBC && mode != MODE_CFB1) return BAD_CIPHER_MODE;
  u32 words[4] = {};
  // ECB never looks at the text, so even a malformed IV is accepted there. The other modes need 32
  // digits, or null for zeros; the words become the CBC chain value or the CFB1 register.
  if (mode != MODE_ECB && IV && !parseWords(IV, 32, words)) return BAD_IV_MAT;
  cipher->mode = mode;
  for (int i = 0; i < 4; ++i) cipher->IV[i] = words[i];
  cipher->valid = 1;
  return TRUE;
}

int blockEncrypt(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
                 BYTE* outBuffer) noexcept {
  return run(cipher, key, input, inputLen, outBuffer, false);
}

int blockDecrypt(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
                 BYTE* outBuffer) noexcept {
  return run(cipher, key, input, inputLen, outBuffer, true);
}

// Zeroing the whole structure clears valid as well, so the instance is refused until makeKey
// succeeds again.
void wipe(keyInstance* key) noexcept {
  if (key) detail::secureZero(key, sizeof *key);
}

void wipe(cipherInstance* cipher) noexcept {
  if (cipher) detail::secureZero(cipher, sizeof *cipher);
}

// Needs room for 2 * n + 1 characters. Bytes are written in memory order, so {0x1A, 0x05} gives
// "1A05". parseWords reads such text as one number, which puts the first byte at the top of the
// highest word.
void toHexText(const BYTE* bytes, std::size_t n, char* text) noexcept {
  static const char digits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  text[2 * n] = '\0';
}

}  // namespace ov::aescand::serpent
