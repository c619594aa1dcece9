// Rijndael with the processor's AES instructions. Only the functions below
// are compiled for those instructions (target attributes, not global flags),
// so the library still loads on processors without them; the caller checks
// hwSupported() first.
#include "rijndael_hw.h"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12's AVX-512 headers fill unused lanes from a self-initialised
// "undefined" value and then warn about it (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <cpuid.h>

#include <atomic>

#define OV_AESNI __attribute__((target("aes,sse4.1")))

namespace ov::aescand::rijndael::hw {

namespace {

template <int NR>
struct Schedule {
  __m128i k[NR + 1];
  OV_AESNI explicit Schedule(const std::uint32_t* w) {
    for (int i = 0; i <= NR; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * i));
  }
};

inline OV_AESNI __m128i load(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline OV_AESNI void store(BYTE* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <int NR>
inline OV_AESNI __m128i encryptBlock(const Schedule<NR>& s, __m128i x) {
  x = _mm_xor_si128(x, s.k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < NR; ++r) x = _mm_aesenc_si128(x, s.k[r]);
  return _mm_aesenclast_si128(x, s.k[NR]);
}

template <int NR>
inline OV_AESNI __m128i decryptBlock(const Schedule<NR>& s, __m128i x) {
  x = _mm_xor_si128(x, s.k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < NR; ++r) x = _mm_aesdec_si128(x, s.k[r]);
  return _mm_aesdeclast_si128(x, s.k[NR]);
}

// Eight independent blocks in flight keep both AES units busy.
template <int NR, bool DEC>
inline OV_AESNI void crypt8(const Schedule<NR>& s, __m128i* b) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) b[i] = _mm_xor_si128(b[i], s.k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < NR; ++r) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = DEC ? _mm_aesdec_si128(b[i], s.k[r]) : _mm_aesenc_si128(b[i], s.k[r]);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    b[i] = DEC ? _mm_aesdeclast_si128(b[i], s.k[NR]) : _mm_aesenclast_si128(b[i], s.k[NR]);
}

template <int NR, bool DEC>
OV_AESNI void ecb(const std::uint32_t* w, const BYTE* in, BYTE* out, std::size_t blocks) {
  const Schedule<NR> s(w);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    __m128i b[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = load(in + 16 * i);
    crypt8<NR, DEC>(s, b);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) store(out + 16 * i, b[i]);
  }
  for (; blocks; --blocks, in += 16, out += 16)
    store(out, DEC ? decryptBlock(s, load(in)) : encryptBlock(s, load(in)));
}

template <int NR>
OV_AESNI void cbcEnc(const std::uint32_t* w, BYTE* iv, const BYTE* in, BYTE* out, std::size_t blocks) {
  const Schedule<NR> s(w);
  __m128i c = load(iv);
  for (; blocks; --blocks, in += 16, out += 16) {
    // Whitening of the plain block is off the chain from the previous block.
    __m128i x = _mm_xor_si128(c, _mm_xor_si128(load(in), s.k[0]));
#pragma GCC unroll 14
    for (int r = 1; r < NR; ++r) x = _mm_aesenc_si128(x, s.k[r]);
    c = _mm_aesenclast_si128(x, s.k[NR]);
    store(out, c);
  }
  store(iv, c);
}

template <int NR>
OV_AESNI void cbcDec(const std::uint32_t* w, BYTE* iv, const BYTE* in, BYTE* out, std::size_t blocks) {
  const Schedule<NR> s(w);
  __m128i prev = load(iv);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    __m128i b[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = load(in + 16 * i);
    const __m128i last = b[7];
    crypt8<NR, true>(s, b);
    // Last block first: each store leaves the cipher blocks before it
    // unread-yet intact, so in may be out without keeping all eight.
#pragma GCC unroll 7
    for (int i = 7; i >= 1; --i) store(out + 16 * i, _mm_xor_si128(b[i], load(in + 16 * (i - 1))));
    store(out, _mm_xor_si128(b[0], prev));
    prev = last;
  }
  for (; blocks; --blocks, in += 16, out += 16) {
    const __m128i c = load(in);
    store(out, _mm_xor_si128(decryptBlock(s, c), prev));
    prev = c;
  }
  store(iv, prev);
}

// The processor's 512-bit AES instructions (VAES) work on four blocks per
// register; eight registers in flight keep the units busy. ECB and CBC
// decryption run 32 blocks a step this way, the rest on the paths above.
#define OV_VAES __attribute__((target("aes,sse4.1,avx512f,vaes")))

// Not on Windows: GCC there cannot give 512-bit register spills the stack
// alignment they need (GCC bug 54412).
bool wideSupported() noexcept {
#if defined(_WIN32)
  return false;
#else
  static const bool ok = [] {
    __builtin_cpu_init();
    // VAES from the processor's own feature bits (leaf 7, ECX bit 9): not
    // every compiler's __builtin_cpu_supports knows it; avx512f there also
    // checks that the system saves the 512-bit registers.
    unsigned a = 0, b = 0, c = 0, d = 0;
    const bool vaes = __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & (1u << 9)) != 0;
    return __builtin_cpu_supports("avx512f") && vaes;
  }();
  return ok;
#endif
}

std::atomic<bool> g_use_wide{wideSupported()};

inline bool useWide() noexcept { return g_use_wide.load(std::memory_order_relaxed); }

template <int NR>
struct WideSchedule {
  __m512i k[NR + 1];
  OV_VAES explicit WideSchedule(const std::uint32_t* w) {
    for (int i = 0; i <= NR; ++i) k[i] = _mm512_broadcast_i32x4(load(reinterpret_cast<const BYTE*>(w + 4 * i)));
  }
};

template <int NR, bool DEC>
inline OV_VAES void crypt32(const WideSchedule<NR>& s, __m512i* b) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) b[i] = _mm512_xor_si512(b[i], s.k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < NR; ++r) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = DEC ? _mm512_aesdec_epi128(b[i], s.k[r]) : _mm512_aesenc_epi128(b[i], s.k[r]);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    b[i] = DEC ? _mm512_aesdeclast_epi128(b[i], s.k[NR]) : _mm512_aesenclast_epi128(b[i], s.k[NR]);
}

// Returns the blocks left (fewer than 32) for the narrower path.
template <int NR, bool DEC>
OV_VAES std::size_t ecbWide(const std::uint32_t* w, const BYTE*& in, BYTE*& out, std::size_t blocks) {
  const WideSchedule<NR> s(w);
  for (; blocks >= 32; blocks -= 32, in += 512, out += 512) {
    __m512i b[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = _mm512_loadu_si512(in + 64 * i);
    crypt32<NR, DEC>(s, b);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm512_storeu_si512(out + 64 * i, b[i]);
  }
  return blocks;
}

// As ecbWide, for CBC decryption; iv is the running chain value.
template <int NR>
OV_VAES std::size_t cbcDecWide(const std::uint32_t* w, BYTE* iv, const BYTE*& in, BYTE*& out, std::size_t blocks) {
  const WideSchedule<NR> s(w);
  __m512i prev = _mm512_broadcast_i32x4(load(iv));  // lane 3: the block before in
  for (; blocks >= 32; blocks -= 32, in += 512, out += 512) {
    __m512i b[8], chain[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = _mm512_loadu_si512(in + 64 * i);
    // Each block's predecessor, from registers only, so that in may be out.
    chain[0] = _mm512_alignr_epi64(b[0], prev, 6);
#pragma GCC unroll 7
    for (int i = 1; i < 8; ++i) chain[i] = _mm512_alignr_epi64(b[i], b[i - 1], 6);
    prev = b[7];
    crypt32<NR, true>(s, b);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm512_storeu_si512(out + 64 * i, _mm512_xor_si512(b[i], chain[i]));
  }
  store(iv, _mm512_extracti32x4_epi32(prev, 3));
  return blocks;
}

// CFB1 encryption is one chain of block encryptions. The shifted register is
// prepared while the block is encrypted, so only the cipher bit's way from
// byte 0 of the result to byte 15 of the next register is added to it.
template <int NR>
OV_AESNI void cfb1Enc(const std::uint32_t* w, BYTE* regBytes, const BYTE* in, BYTE* out, std::size_t bytes) {
  const Schedule<NR> s(w);
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i lastOne = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  const __m128i firstToLast = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                            -128, -128, -128, -128, 0);
  __m128i reg = load(regBytes);
  for (std::size_t n = 0; n < bytes; ++n) {
    const unsigned x = in[n];
    unsigned y = 0;
#pragma GCC unroll 8
    for (int bit = 7; bit >= 0; --bit) {
      const __m128i e = encryptBlock(s, reg);
      const __m128i carry = _mm_and_si128(_mm_srli_epi16(_mm_srli_si128(reg, 1), 7), ones);
      const __m128i shifted = _mm_or_si128(_mm_add_epi8(reg, reg), carry);
      const __m128i t = _mm_xor_si128(e, _mm_cvtsi32_si128(static_cast<int>(((x >> bit) & 1) << 7)));
      reg = _mm_xor_si128(shifted, _mm_and_si128(_mm_shuffle_epi8(_mm_srli_epi16(t, 7), firstToLast), lastOne));
      y |= (static_cast<unsigned>(_mm_cvtsi128_si32(t)) >> 7 & 1) << bit;
    }
    out[n] = static_cast<BYTE>(y);
  }
  store(regBytes, reg);
}

// Register after k more bits: the 17-byte window register || cipher byte,
// shifted left by k bits and cut to 16 bytes. Per-byte shifts are done with
// 16-bit shifts and masks.
template <int K>
inline OV_AESNI __m128i windowShift(__m128i a, __m128i b) {
  if constexpr (K == 0) {
    (void)b;
    return a;
  } else {
    const __m128i hiMask = _mm_set1_epi8(static_cast<char>((0xFF << K) & 0xFF));
    const __m128i loMask = _mm_set1_epi8(static_cast<char>(0xFF >> (8 - K)));
    return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(a, K), hiMask), _mm_and_si128(_mm_srli_epi16(b, 8 - K), loMask));
  }
}

// CFB1 decryption knows every register in advance (they are made of cipher
// text), so the eight encryptions of a byte run side by side.
template <int NR>
OV_AESNI void cfb1Dec(const std::uint32_t* w, BYTE* regBytes, const BYTE* in, BYTE* out, std::size_t bytes) {
  const Schedule<NR> s(w);
  __m128i reg = load(regBytes);
  for (std::size_t n = 0; n < bytes; ++n) {
    const unsigned c = in[n];
    const __m128i next = _mm_or_si128(_mm_srli_si128(reg, 1), _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(c)), 15));
    __m128i b[8] = {windowShift<0>(reg, next), windowShift<1>(reg, next), windowShift<2>(reg, next),
                    windowShift<3>(reg, next), windowShift<4>(reg, next), windowShift<5>(reg, next),
                    windowShift<6>(reg, next), windowShift<7>(reg, next)};
    crypt8<NR, false>(s, b);
    unsigned ks = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) ks |= (static_cast<unsigned>(_mm_movemask_epi8(b[k])) & 1) << (7 - k);
    out[n] = static_cast<BYTE>(c ^ ks);
    reg = next;
  }
  store(regBytes, reg);
}

template <template <int> class F, typename... A>
inline void byRounds(int rounds, A... a) {
  if (rounds == 10)
    F<10>::run(a...);
  else if (rounds == 12)
    F<12>::run(a...);
  else
    F<14>::run(a...);
}

template <int NR, bool DEC>
void ecbAny(const std::uint32_t* w, const BYTE* in, BYTE* out, std::size_t n) {
  if (n >= 32 && useWide()) n = ecbWide<NR, DEC>(w, in, out, n);
  ecb<NR, DEC>(w, in, out, n);
}

template <int NR>
struct EcbEnc {
  static void run(const std::uint32_t* w, const BYTE* in, BYTE* out, std::size_t n) { ecbAny<NR, false>(w, in, out, n); }
};
template <int NR>
struct EcbDec {
  static void run(const std::uint32_t* w, const BYTE* in, BYTE* out, std::size_t n) { ecbAny<NR, true>(w, in, out, n); }
};
template <int NR>
struct CbcEnc {
  static void run(const std::uint32_t* w, BYTE* iv, const BYTE* in, BYTE* out, std::size_t n) {
    cbcEnc<NR>(w, iv, in, out, n);
  }
};
template <int NR>
struct CbcDec {
  static void run(const std::uint32_t* w, BYTE* iv, const BYTE* in, BYTE* out, std::size_t n) {
    if (n >= 32 && useWide()) n = cbcDecWide<NR>(w, iv, in, out, n);
    cbcDec<NR>(w, iv, in, out, n);
  }
};
template <int NR>
struct CfbEnc {
  static void run(const std::uint32_t* w, BYTE* iv, const BYTE* in, BYTE* out, std::size_t n) {
    cfb1Enc<NR>(w, iv, in, out, n);
  }
};
template <int NR>
struct CfbDec {
  static void run(const std::uint32_t* w, BYTE* iv, const BYTE* in, BYTE* out, std::size_t n) {
    cfb1Dec<NR>(w, iv, in, out, n);
  }
};

}  // namespace

bool wideAvailable() noexcept { return wideSupported(); }

void setUseWide(bool on) noexcept { g_use_wide.store(on && wideSupported(), std::memory_order_relaxed); }

bool usingWide() noexcept { return useWide(); }

bool hwSupported() noexcept {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  }();
  return ok;
}

void ecbEncrypt(const keyInstance& k, const BYTE* in, BYTE* out, std::size_t blocks) noexcept {
  byRounds<EcbEnc>(k.rounds, k.ek, in, out, blocks);
}
void ecbDecrypt(const keyInstance& k, const BYTE* in, BYTE* out, std::size_t blocks) noexcept {
  byRounds<EcbDec>(k.rounds, k.dk, in, out, blocks);
}
void cbcEncrypt(const keyInstance& k, BYTE* iv, const BYTE* in, BYTE* out, std::size_t blocks) noexcept {
  byRounds<CbcEnc>(k.rounds, k.ek, iv, in, out, blocks);
}
void cbcDecrypt(const keyInstance& k, BYTE* iv, const BYTE* in, BYTE* out, std::size_t blocks) noexcept {
  byRounds<CbcDec>(k.rounds, k.dk, iv, in, out, blocks);
}
void cfb1Encrypt(const keyInstance& k, BYTE* reg, const BYTE* in, BYTE* out, std::size_t bytes) noexcept {
  byRounds<CfbEnc>(k.rounds, k.ek, reg, in, out, bytes);
}
void cfb1Decrypt(const keyInstance& k, BYTE* reg, const BYTE* in, BYTE* out, std::size_t bytes) noexcept {
  byRounds<CfbDec>(k.rounds, k.ek, reg, in, out, bytes);
}

}  // namespace ov::aescand::rijndael::hw

#else  // no AES instructions on this architecture

namespace ov::aescand::rijndael::hw {

bool hwSupported() noexcept { return false; }
bool wideAvailable() noexcept { return false; }
void setUseWide(bool) noexcept {}
bool usingWide() noexcept { return false; }
void ecbEncrypt(const keyInstance&, const BYTE*, BYTE*, std::size_t) noexcept {}
void ecbDecrypt(const keyInstance&, const BYTE*, BYTE*, std::size_t) noexcept {}
void cbcEncrypt(const keyInstance&, BYTE*, const BYTE*, BYTE*, std::size_t) noexcept {}
void cbcDecrypt(const keyInstance&, BYTE*, const BYTE*, BYTE*, std::size_t) noexcept {}
void cfb1Encrypt(const keyInstance&, BYTE*, const BYTE*, BYTE*, std::size_t) noexcept {}
void cfb1Decrypt(const keyInstance&, BYTE*, const BYTE*, BYTE*, std::size_t) noexcept {}

}  // namespace ov::aescand::rijndael::hw

#endif
