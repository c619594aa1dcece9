// Serpent, eight blocks at once with 256-bit integer vectors, and sixteen
// for CBC decryption, on 512-bit vectors where the processor has them. The
// rounds below are compiled for those instructions (a target pragma and
// attribute, not global flags); the exported functions are plain wrappers
// that check the processor, and the caller checks wideSupported() first, so
// the library still runs on older processors.
#include "serpent_wide.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "aescand.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// The sixteen-block word type below is wider than a register; every function
// that passes it has internal linkage and is inlined, so the warning about
// its calling convention concerns no real call.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "serpent_core.h"

namespace ov::aescand::serpent {
namespace {

typedef u32 V8 __attribute__((vector_size(32)));

inline __m256i load(const BYTE* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(BYTE* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// r0..r3 hold blocks (0,1), (2,3), (4,5), (6,7). Each 128-bit lane is a 4x4
// matrix; transposing it gives one word of blocks 0,2,4,6 | 1,3,5,7 per
// vector, and the same steps undo it.
inline void transpose(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
  const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
  const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
  r0 = _mm256_unpacklo_epi64(t0, t2);
  r1 = _mm256_unpackhi_epi64(t0, t2);
  r2 = _mm256_unpacklo_epi64(t1, t3);
  r3 = _mm256_unpackhi_epi64(t1, t3);
}

template <bool DEC>
inline void crypt8(const keyInstance& key, __m256i (&r)[4]) {
  transpose(r[0], r[1], r[2], r[3]);
  V8 a = (V8)r[0], b = (V8)r[1], c = (V8)r[2], d = (V8)r[3];
  if constexpr (DEC)
    decryptBlock(key.dec, a, b, c, d);
  else
    encryptBlock(key.enc, a, b, c, d);
  r[0] = (__m256i)a;
  r[1] = (__m256i)b;
  r[2] = (__m256i)c;
  r[3] = (__m256i)d;
  transpose(r[0], r[1], r[2], r[3]);
}

template <bool DEC>
void ecb8(const keyInstance& key, const BYTE* in, BYTE* out, std::size_t groups) {
  for (; groups; --groups, in += 128, out += 128) {
    __m256i r[4] = {load(in), load(in + 32), load(in + 64), load(in + 96)};
    crypt8<DEC>(key, r);
    for (int i = 0; i < 4; ++i) store(out + 32 * i, r[i]);
  }
}

// Sixteen blocks as two groups of eight whose rounds interleave: one group's
// chain of dependent gates leaves most of the vector units idle. Everything
// on this word type is inlined, so the code is compiled for the caller's
// instructions: 256-bit ones here, 512-bit ones (with their rotations and
// three-input logic) in the caller further down.
typedef u32 V16 __attribute__((vector_size(64)));

OV_SERPENT_INLINE V16 join(__m256i lo, __m256i hi) {
  return __builtin_shufflevector((V8)lo, (V8)hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
OV_SERPENT_INLINE __m256i low(V16 v) { return (__m256i)__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
OV_SERPENT_INLINE __m256i high(V16 v) { return (__m256i)__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15); }

OV_SERPENT_INLINE void decrypt16(const keyInstance& key, __m256i (&r)[8]) {
  transpose(r[0], r[1], r[2], r[3]);
  transpose(r[4], r[5], r[6], r[7]);
  V16 a = join(r[0], r[4]), b = join(r[1], r[5]), c = join(r[2], r[6]), d = join(r[3], r[7]);
  decryptBlock(key.dec, a, b, c, d);
  r[0] = low(a), r[4] = high(a);
  r[1] = low(b), r[5] = high(b);
  r[2] = low(c), r[6] = high(c);
  r[3] = low(d), r[7] = high(d);
  transpose(r[0], r[1], r[2], r[3]);
  transpose(r[4], r[5], r[6], r[7]);
}

// Whole pairs of groups, advancing in, out and groups past them; iv is the
// chaining block before and after.
OV_SERPENT_INLINE void cbcDec16(const keyInstance& key, u32* iv, const BYTE*& in, BYTE*& out, std::size_t& groups) {
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (; groups >= 2; groups -= 2, in += 256, out += 256) {
    // Every cipher block is read before anything is written: in may be out.
    __m256i r[8];
    for (int i = 0; i < 8; ++i) r[i] = load(in + 32 * i);
    __m256i x[8];
    x[0] = _mm256_inserti128_si256(_mm256_castsi128_si256(prev), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), 1);
    for (int i = 1; i < 8; ++i) x[i] = load(in + 32 * i - 16);
    prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 240));
    decrypt16(key, r);
    for (int i = 0; i < 8; ++i) store(out + 32 * i, _mm256_xor_si256(r[i], x[i]));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), prev);
}

void cbcDec16Avx2(const keyInstance& key, u32* iv, const BYTE*& in, BYTE*& out, std::size_t& groups) {
  cbcDec16(key, iv, in, out, groups);
}

void cbcDec8(const keyInstance& key, u32* iv, const BYTE* in, BYTE* out, std::size_t groups) {
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (; groups; --groups, in += 128, out += 128) {
    __m256i r[4] = {load(in), load(in + 32), load(in + 64), load(in + 96)};
    const __m256i x0 = _mm256_inserti128_si256(_mm256_castsi128_si256(prev),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), 1);
    const __m256i x1 = load(in + 16), x2 = load(in + 48), x3 = load(in + 80);
    prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 112));
    crypt8<true>(key, r);
    store(out, _mm256_xor_si256(r[0], x0));
    store(out + 32, _mm256_xor_si256(r[1], x1));
    store(out + 64, _mm256_xor_si256(r[2], x2));
    store(out + 96, _mm256_xor_si256(r[3], x3));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), prev);
}

// The eight registers of a cipher byte, one per lane: lane k is the
// register shifted k bits down with the byte's first k bits on top.
void cfb1Dec(const keyInstance& key, u32* reg, const BYTE* in, BYTE* out, std::size_t bytes) {
  const __m256i down = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i up = _mm256_sub_epi32(_mm256_set1_epi32(32), down);  // 32 shifts out to zero
  u32 r0 = reg[0], r1 = reg[1], r2 = reg[2], r3 = reg[3];
  for (std::size_t n = 0; n < bytes; ++n) {
    const u32 c = in[n];
    const __m256i w0 = _mm256_set1_epi32(int(r0)), w1 = _mm256_set1_epi32(int(r1));
    const __m256i w2 = _mm256_set1_epi32(int(r2)), w3 = _mm256_set1_epi32(int(r3));
    const __m256i top = _mm256_set1_epi32(int(c));
    V8 a = (V8)_mm256_or_si256(_mm256_srlv_epi32(w0, down), _mm256_sllv_epi32(w1, up));
    V8 b = (V8)_mm256_or_si256(_mm256_srlv_epi32(w1, down), _mm256_sllv_epi32(w2, up));
    V8 cc = (V8)_mm256_or_si256(_mm256_srlv_epi32(w2, down), _mm256_sllv_epi32(w3, up));
    V8 d = (V8)_mm256_or_si256(_mm256_srlv_epi32(w3, down), _mm256_sllv_epi32(top, up));
    encryptBlock(key.enc, a, b, cc, d);
    const unsigned ks = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32((__m256i)a, 31))));
    out[n] = static_cast<BYTE>(c ^ ks);
    r0 = (r0 >> 8) | (r1 << 24);
    r1 = (r1 >> 8) | (r2 << 24);
    r2 = (r2 >> 8) | (r3 << 24);
    r3 = (r3 >> 8) | (c << 24);
  }
  reg[0] = r0;
  reg[1] = r1;
  reg[2] = r2;
  reg[3] = r3;
}

}  // namespace
}  // namespace ov::aescand::serpent

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace ov::aescand::serpent {
namespace {

// The sixteen-block step for processors with 512-bit vectors.
__attribute__((target("avx2,avx512f,avx512vl"))) void cbcDec16Avx512(const keyInstance& key, u32* iv,
                                                                     const BYTE*& in, BYTE*& out,
                                                                     std::size_t& groups) {
  cbcDec16(key, iv, in, out, groups);
}

}  // namespace
}  // namespace ov::aescand::serpent

namespace ov::aescand::serpent::wide {

namespace {
std::atomic<int> gWidthLimit{16};

// 512-bit vectors for the sixteen-block path.
bool wide16Supported() noexcept {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
  }();
  return ok && widthLimit() >= 16;
}
}  // namespace

void limitWidth(int blocks) noexcept { gWidthLimit.store(blocks, std::memory_order_relaxed); }
int widthLimit() noexcept { return gWidthLimit.load(std::memory_order_relaxed); }

bool wideSupported() noexcept {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return ok && widthLimit() >= 8;
}

void ecbEncrypt8(const keyInstance& k, const BYTE* in, BYTE* out, std::size_t groups) noexcept {
  ecb8<false>(k, in, out, groups);
}
void ecbDecrypt8(const keyInstance& k, const BYTE* in, BYTE* out, std::size_t groups) noexcept {
  ecb8<true>(k, in, out, groups);
}
void cbcDecrypt8(const keyInstance& k, std::uint32_t* iv, const BYTE* in, BYTE* out, std::size_t groups) noexcept {
  if (wide16Supported())
    cbcDec16Avx512(k, iv, in, out, groups);
  else
    cbcDec16Avx2(k, iv, in, out, groups);
  cbcDec8(k, iv, in, out, groups);
}
void cfb1Decrypt(const keyInstance& k, std::uint32_t* reg, const BYTE* in, BYTE* out, std::size_t bytes) noexcept {
  cfb1Dec(k, reg, in, out, bytes);
}

}  // namespace ov::aescand::serpent::wide

#else  // no 256-bit vectors on this architecture

namespace ov::aescand::serpent::wide {

namespace {
std::atomic<int> gWidthLimit{16};
}  // namespace

void limitWidth(int blocks) noexcept { gWidthLimit.store(blocks, std::memory_order_relaxed); }
int widthLimit() noexcept { return gWidthLimit.load(std::memory_order_relaxed); }
bool wideSupported() noexcept { return false; }
void ecbEncrypt8(const keyInstance&, const BYTE*, BYTE*, std::size_t) noexcept {}
void ecbDecrypt8(const keyInstance&, const BYTE*, BYTE*, std::size_t) noexcept {}
void cbcDecrypt8(const keyInstance&, std::uint32_t*, const BYTE*, BYTE*, std::size_t) noexcept {}
void cfb1Decrypt(const keyInstance&, std::uint32_t*, const BYTE*, BYTE*, std::size_t) noexcept {}

}  // namespace ov::aescand::serpent::wide

#endif
