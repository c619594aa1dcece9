// Twofish core, table-driven with full keying.
#include "twofish.h"

#include <array>
#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ov::aescand::twofish {

namespace {

using detail::load32le;
using detail::load64be;
using detail::rotl32;
using detail::rotr32;
using detail::store32le;
using detail::store64be;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// ---- Fixed tables ----------------------------------------------------------

// The permutations q0 and q1 are built from their 4-bit tables.
constexpr BYTE kQt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

// Rotates a 4-bit value right by one; the mask drops what the left shift pushes past bit 3. For
// 0x9 this gives 0x4 | 0x8 = 0xC.
constexpr BYTE ror4(BYTE x) { return static_cast<BYTE>(((x >> 1) | (x << 3)) & 0xF); }

// Builds one q table by splitting x into nibbles and mixing and substituting them twice. For q0
// and x = 0 the first step gives a = 0x8, b = 0xE; the second looks up indices 0x6 and 0xF, giving
// a = 0x9, b = 0xA, so q[0] = 0xA9.
constexpr std::array<BYTE, 256> makeQ(int which) {
  std::array<BYTE, 256> q{};
  for (int x = 0; x < 256; ++x) {
    BYTE a = static_cast<BYTE>(x >> 4), b = static_cast<BYTE>(x & 0xF);
    for (int step = 0; step < 2; ++step) {
      const BYTE a1 = a ^ b;
      const BYTE b1 = static_cast<BYTE>(a ^ ror4(b) ^ ((a << 3) & 0xF));
      a = kQt[which][2 * step][a1];
      b = kQt[which][2 * step + 1][b1];
    }
    // The nibbles come back swapped: b, which began as the low half, ends up as the high half.
    q[x] = static_cast<BYTE>((b << 4) | a);
  }
  return q;
}

constexpr std::array<BYTE, 256> kQ0 = makeQ(0);
constexpr std::array<BYTE, 256> kQ1 = makeQ(1);

// Multiplies in GF(2^8) by shift and exclusive or. poly must include its bit 8, so that reducing
// also clears the overflow bit and x stays below 256. With poly 0x169, 0x80 times 2 becomes 0x100
// ^ 0x169 = 0x69.
constexpr BYTE gfMul(BYTE a, BYTE b, unsigned poly) {
  unsigned r = 0, x = a;
  while (b) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
    b >>= 1;
  }
  return static_cast<BYTE>(r);
}

// Two different fields: the MDS products reduce by the first polynomial, the RS products by the
// second. Swapping them would change every derived table.
constexpr unsigned kMdsPoly = 0x169;
constexpr unsigned kRsPoly = 0x14D;

constexpr BYTE kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};

constexpr BYTE kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                            {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                            {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                            {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column j of the MDS matrix times y, as a little-endian word.
constexpr u32 mdsColumn(int j, BYTE y) {
  // The rows fill separate bytes, row 0 lowest. For j = 0 and y = 1 the word is 0xEFEF5B01, which
  // is column 0 of kMds read from the bottom up.
  u32 w = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) w |= u32(gfMul(y, kMds[i][j], kMdsPoly)) << (8 * i);
  return w;
}

// One table per matrix column, so the full matrix product is the exclusive or of four look-ups.
constexpr std::array<std::array<u32, 256>, 4> makeMdsTables() {
  std::array<std::array<u32, 256>, 4> t{};
  for (int j = 0; j < 4; ++j)
    for (int y = 0; y < 256; ++y) t[j][y] = mdsColumn(j, static_cast<BYTE>(y));
  return t;
}

constexpr std::array<std::array<u32, 256>, 4> kMdsTab = makeMdsTables();

// Which q each byte position passes through, outermost key word first:
// for key words 3, 2, 1, 0 and the final permutation.
constexpr int kQOrder[4][5] = {{1, 1, 0, 0, 1}, {0, 1, 1, 0, 0}, {0, 0, 0, 1, 1}, {1, 0, 1, 1, 0}};

constexpr BYTE q(int which, BYTE x) { return which ? kQ1[x] : kQ0[x]; }

// h() for byte position j: x passes the q stages, each followed by the
// matching byte of the list words, starting at the stage the key length
// calls for (K = 4 list words for 256-bit keys, 3 for 192, 2 for 128).
// Inlined with constant j and K, every q table is fixed at compile time.
template <int K>
inline __attribute__((always_inline)) BYTE hByte(int j, BYTE x, const u32* list) {
#pragma GCC unroll 4
  // A shorter key skips the leading stages: K = 4 starts at stage 0, K = 2 at stage 2. The list is
  // therefore used from word K - 1 down to word 0, and the order in which schedule() fills it
  // matters.
  for (int stage = 4 - K; stage < 4; ++stage) {
    const int word = 3 - stage;
    x = static_cast<BYTE>(q(kQOrder[j][stage], x) ^ (list[word] >> (8 * j)));
  }
  return q(kQOrder[j][4], x);
}

// Byte j of x runs through its own q chain and then through MDS column j; the exclusive or of the
// four columns is the matrix product.
template <int K>
u32 h(u32 x, const u32* list) {
  u32 r = 0;
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) r ^= kMdsTab[j][hByte<K>(j, static_cast<BYTE>(x >> (8 * j)), list)];
  return r;
}

// Fills 40 subkeys, two per pass. The block functions use words 0 to 3 for input whitening, 4 to 7
// for output whitening and 8 to 39 for the rounds, four to each pass of their loops.
template <int K>
void subKeys(u32* out, const u32* even, const u32* odd) {
  for (int i = 0; i < 20; ++i) {
    // The multiplication copies a small number into all four bytes: i = 19 gives 0x26262626 here
    // and 0x27272727 on the next line. The even and odd inputs take separate halves of the key.
    const u32 a = h<K>(0x01010101u * u32(2 * i), even);
    const u32 b = rotl32(h<K>(0x01010101u * u32(2 * i + 1), odd), 8);
    // These additions wrap modulo 2^32, which the cipher requires.
    out[2 * i] = a + b;
    out[2 * i + 1] = rotl32(a + 2 * b, 9);
  }
}

// Row r of the RS matrix times y in byte r of a word, one table per column:
// the S words of a key are eight lookups each.
constexpr std::array<std::array<u32, 256>, 8> makeRsTables() {
  // The tables start at zero and each row has its own byte, so or-ing the rows in cannot mix them.
  std::array<std::array<u32, 256>, 8> t{};
  for (int c = 0; c < 8; ++c)
    for (int y = 0; y < 256; ++y)
      for (int row = 0; row < 4; ++row) t[c][y] |= u32(gfMul(static_cast<BYTE>(y), kRs[row][c], kRsPoly)) << (8 * row);
  return t;
}

constexpr std::array<std::array<u32, 256>, 8> kRsTab = makeRsTables();

// Returns a reference to a table with static storage, so pointers taken from its data() stay
// valid.
constexpr const std::array<BYTE, 256>& qTable(int which) { return which ? kQ1 : kQ0; }

// Column j of the key-dependent S-box tables: the q stages for byte
// position j chosen once for the whole column, K of them keyed.
template <int K>
void fillColumn(u32* out, int j, const u32* list) {
  // There is one more q table than there are key bytes, because the last permutation is not
  // followed by a key byte.
  const BYTE* stage[K + 1];
  BYTE keyByte[K];
  for (int n = 0; n < K; ++n) {
    stage[n] = qTable(kQOrder[j][4 - K + n]).data();
    // The index reduces to K - 1 - n, the same order as in hByte(): for K = 2, list[1] is used
    // first and then list[0].
    keyByte[n] = static_cast<BYTE>(list[3 - (4 - K + n)] >> (8 * j));
  }
  stage[K] = qTable(kQOrder[j][4]).data();
  const u32* mds = kMdsTab[j].data();
  for (int x = 0; x < 256; ++x) {
    BYTE y = static_cast<BYTE>(x);
#pragma GCC unroll 4
    for (int n = 0; n < K; ++n) y = static_cast<BYTE>(stage[n][y] ^ keyByte[n]);
    // The entry equals kMdsTab[j][hByte<K>(j, x, list)], so the block functions need just one
    // look-up per byte for the q stages, key bytes and MDS step together.
    out[x] = mds[stage[K][y]];
  }
}

#if defined(__x86_64__)
#define OV_TWOFISH_VECTOR_KEYING 1

// The same columns 64 entries at a time with byte permutes: a 256-byte q
// table sits in four registers, and one look-up is two two-register
// permutes chosen by the index's top bit. The MDS step stays a scalar
// look-up of the final bytes.
#define OV_TWOFISH_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Each permute uses the low seven bits of an index and ignores the top one, which then picks the
// half. Index 0x85 reads position 5 of both halves, and its set top bit selects hi, which is table
// entry 133.
OV_TWOFISH_VBMI inline __attribute__((always_inline)) __m512i look(const __m512i (&t)[4], __m512i y) {
  const __m512i lo = _mm512_permutex2var_epi8(t[0], y, t[1]);
  const __m512i hi = _mm512_permutex2var_epi8(t[2], y, t[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(y), lo, hi);
}

// Must produce exactly the tables of fillColumn(), since either may build a key. Run it only after
// vectorKeyingSupported() has returned true; other processors lack these instructions.
template <int K>
OV_TWOFISH_VBMI void fillColumnsVector(keyInstance& key, const u32* list) {
  __m512i qt[2][4];
  for (int which = 0; which < 2; ++which)
    for (int i = 0; i < 4; ++i) qt[which][i] = _mm512_loadu_si512(qTable(which).data() + 64 * i);
  alignas(64) BYTE column[256];
  for (int j = 0; j < 4; ++j) {
    __m512i keyByte[K];
    for (int n = 0; n < K; ++n)
      keyByte[n] = _mm512_set1_epi8(static_cast<char>(list[3 - (4 - K + n)] >> (8 * j)));
    for (int part = 0; part < 4; ++part) {
      alignas(64) BYTE x[64];
      // The 64 consecutive inputs of this part: part 2 covers 128 to 191.
      for (int i = 0; i < 64; ++i) x[i] = static_cast<BYTE>(64 * part + i);
      __m512i y = _mm512_load_si512(x);
      for (int n = 0; n < K; ++n) y = _mm512_xor_si512(look(qt[kQOrder[j][4 - K + n]], y), keyByte[n]);
      _mm512_store_si512(column + 64 * part, look(qt[kQOrder[j][4]], y));
    }
    const u32* mds = kMdsTab[j].data();
    for (int x = 0; x < 256; ++x) key.sbox[j][x] = mds[column[x]];
  }
  // The column depends on the key, so it is cleared before the stack space is released.
  detail::secureZero(column, sizeof column);
}

// Tests the same three features that OV_TWOFISH_VBMI names, so extend both together. The static
// makes the test run once, and its initialization is thread-safe.
bool vectorKeyingSupported() noexcept {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
  }();
  return ok;
}
#else
bool vectorKeyingSupported() noexcept { return false; }
#endif

// A plain on/off switch that guards no other data, which is why relaxed ordering is enough.
std::atomic<bool> gVectorKeying{true};

// Expands the key into subkeys and S-box tables. keyLen must be 128, 192 or 256, as makeKey()
// ensures; k is then 2, 3 or 4. Null material leaves the bytes zero and schedules the zero key.
void schedule(keyInstance& key, const BYTE* material, int keyLen) {
  const int k = keyLen / 64;
  BYTE bytes[32] = {};
  if (material)
    for (int i = 0; i < keyLen / 8; ++i) bytes[i] = material[i];
  u32 even[4] = {}, odd[4] = {}, sList[4] = {};
  for (int i = 0; i < k; ++i) {
    // Each eight key bytes supply one even word, one odd word and, through the RS tables, one S
    // word. Subkeys depend on the even and odd words, the S-boxes on the S words alone.
    even[i] = load32le(bytes + 8 * i);
    odd[i] = load32le(bytes + 8 * i + 4);
    u32 s = 0;
    for (int c = 0; c < 8; ++c) s ^= kRsTab[c][bytes[8 * i + c]];
    sList[k - 1 - i] = s;  // the S words enter g() in reverse order
  }
  if (k == 4)
    subKeys<4>(key.subKeys, even, odd);
  else if (k == 3)
    subKeys<3>(key.subKeys, even, odd);
  else
    subKeys<2>(key.subKeys, even, odd);
#if defined(OV_TWOFISH_VECTOR_KEYING)
  // The closing else takes the scalar loop after the #endif as its body. Without vector keying
  // compiled in, that loop stands alone, so key.sbox is filled once in both builds.
  if (UsingVectorKeying()) {
    if (k == 4)
      fillColumnsVector<4>(key, sList);
    else if (k == 3)
      fillColumnsVector<3>(key, sList);
    else
      fillColumnsVector<2>(key, sList);
  } else
#endif
  for (int j = 0; j < 4; ++j) {
    if (k == 4)
      fillColumn<4>(key.sbox[j], j, sList);
    else if (k == 3)
      fillColumn<3>(key.sbox[j], j, sList);
    else
      fillColumn<2>(key.sbox[j], j, sList);
  }
  // These arrays hold the key or words derived from it, so they are cleared before returning.
  detail::secureZero(bytes, sizeof bytes);
  detail::secureZero(even, sizeof even);
  detail::secureZero(odd, sizeof odd);
  detail::secureZero(sList, sizeof sList);
}

// ---- Block function --------------------------------------------------------

// Everything a block needs sits at fixed offsets from the key instance, so
// the rounds address tables and subkeys from one register.
struct Tables {
  // Held by reference: a Tables object must not outlive its key instance. Keep this member
  // declared before k, whose initializer reads it.
  const keyInstance& key;
  explicit Tables(const keyInstance& ki) : key(ki) {}
  const u32* k = key.subKeys;
  u32 s(int j, u32 x) const { return key.sbox[j][x]; }
  u32 g0(u32 x) const { return s(0, x & 0xff) ^ s(1, (x >> 8) & 0xff) ^ s(2, (x >> 16) & 0xff) ^ s(3, x >> 24); }
  // The same as g0() of x rotated left by 8 bits, without doing the rotation. For x = 0x04030201,
  // tables 0 to 3 receive 04, 01, 02 and 03.
  u32 g1(u32 x) const { return s(0, x >> 24) ^ s(1, x & 0xff) ^ s(2, (x >> 8) & 0xff) ^ s(3, (x >> 16) & 0xff); }
};

// N blocks side by side: the round function of one block leaves the load
// units idle half of the time, so independent blocks interleave well.
// WHITEN false: x comes whitened and leaves without the output whitening
// (the CBC chain merges both into one exclusive or per word).
template <int N, bool WHITEN = true>
inline __attribute__((always_inline)) void encryptN(const Tables& t, u32 (&x)[N][4]) {
  u32 a[N], b[N], c[N], d[N];
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) {
    a[n] = WHITEN ? x[n][0] ^ t.k[0] : x[n][0];
    b[n] = WHITEN ? x[n][1] ^ t.k[1] : x[n][1];
    c[n] = WHITEN ? x[n][2] ^ t.k[2] : x[n][2];
    d[n] = WHITEN ? x[n][3] ^ t.k[3] : x[n][3];
  }
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    // Each pass performs two of the sixteen rounds and uses four subkeys: words 8 to 11 for r = 0,
    // words 36 to 39 for r = 7.
    const u32* rk = t.k + 8 + 4 * r;
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      const u32 t0 = t.g0(a[n]), t1 = t.g1(b[n]);
      // With t0 added below, the round outputs are t0 + t1 + rk[0] and t0 + 2 * t1 + rk[1], modulo
      // 2^32.
      const u32 f0 = t1 + rk[0], f1 = 2 * t1 + rk[1];
      c[n] = rotr32(c[n] ^ (t0 + f0), 1);
      d[n] = rotl32(d[n], 1) ^ (t0 + f1);
    }
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      // The second round swaps the roles of the two halves instead of moving the words, so c and d
      // are now the inputs.
      const u32 t0 = t.g0(c[n]), t1 = t.g1(d[n]);
      const u32 f0 = t1 + rk[2], f1 = 2 * t1 + rk[3];
      a[n] = rotr32(a[n] ^ (t0 + f0), 1);
      b[n] = rotl32(b[n], 1) ^ (t0 + f1);
    }
  }
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) {
    // The halves leave crossed over, c and d first, because the last round is not followed by a
    // swap. decryptN() loads them in this same order.
    x[n][0] = WHITEN ? c[n] ^ t.k[4] : c[n];
    x[n][1] = WHITEN ? d[n] ^ t.k[5] : d[n];
    x[n][2] = WHITEN ? a[n] ^ t.k[6] : a[n];
    x[n][3] = WHITEN ? b[n] ^ t.k[7] : b[n];
  }
}

template <int N>
inline __attribute__((always_inline)) void decryptN(const Tables& t, u32 (&x)[N][4]) {
  u32 a[N], b[N], c[N], d[N];
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) {
    c[n] = x[n][0] ^ t.k[4];
    d[n] = x[n][1] ^ t.k[5];
    a[n] = x[n][2] ^ t.k[6];
    b[n] = x[n][3] ^ t.k[7];
  }
#pragma GCC unroll 8
  // Runs the rounds backwards, and within each pass the second round is undone first, hence rk[2]
  // and rk[3] before rk[0] and rk[1].
  for (int r = 7; r >= 0; --r) {
    const u32* rk = t.k + 8 + 4 * r;
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      const u32 t0 = t.g0(c[n]), t1 = t.g1(d[n]);
      // c and d were not changed by the round being undone, so t0 and t1 come out as in
      // encryption. Encryption combined a and then rotated right, so here the left rotation comes
      // first; b is the opposite case.
      a[n] = rotl32(a[n], 1) ^ (t0 + t1 + rk[2]);
      b[n] = rotr32(b[n] ^ (t0 + 2 * t1 + rk[3]), 1);
    }
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      const u32 t0 = t.g0(a[n]), t1 = t.g1(b[n]);
      c[n] = rotl32(c[n], 1) ^ (t0 + t1 + rk[0]);
      d[n] = rotr32(d[n] ^ (t0 + 2 * t1 + rk[1]), 1);
    }
  }
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) {
    x[n][0] = a[n] ^ t.k[0];
    x[n][1] = b[n] ^ t.k[1];
    x[n][2] = c[n] ^ t.k[2];
    x[n][3] = d[n] ^ t.k[3];
  }
}

// First cipher word only, for CFB1: the last half round feeds only the
// other words and is left out.
template <int N>
inline __attribute__((always_inline)) void firstWordN(const Tables& t, const u32 (&x)[N][4], u32 (&out)[N]) {
  u32 a[N], b[N], c[N], d[N];
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) {
    a[n] = x[n][0] ^ t.k[0];
    b[n] = x[n][1] ^ t.k[1];
    c[n] = x[n][2] ^ t.k[2];
    d[n] = x[n][3] ^ t.k[3];
  }
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const u32* rk = t.k + 8 + 4 * r;
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      const u32 t0 = t.g0(a[n]), t1 = t.g1(b[n]);
      const u32 f0 = t1 + rk[0], f1 = 2 * t1 + rk[1];
      c[n] = rotr32(c[n] ^ (t0 + f0), 1);
      d[n] = rotl32(d[n], 1) ^ (t0 + f1);
    }
    // The output needs only c, which is final at this point. The skipped step would change a and b
    // alone.
    if (r == 7) break;
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      const u32 t0 = t.g0(c[n]), t1 = t.g1(d[n]);
      const u32 f0 = t1 + rk[2], f1 = 2 * t1 + rk[3];
      a[n] = rotr32(a[n] ^ (t0 + f0), 1);
      b[n] = rotl32(b[n], 1) ^ (t0 + f1);
    }
  }
#pragma GCC unroll 4
  // Matches word 0 of encryptN(), which is c whitened with subkey 4.
  for (int n = 0; n < N; ++n) out[n] = c[n] ^ t.k[4];
}

template <int N>
inline void loadN(u32 (&x)[N][4], const BYTE* p) {
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n)
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) x[n][i] = load32le(p + 16 * n + 4 * i);
}

template <int N>
inline void storeN(BYTE* p, const u32 (&x)[N][4]) {
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n)
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) store32le(p + 16 * n + 4 * i, x[n][i]);
}

template <bool DEC>
__attribute__((noinline)) void ecb(const keyInstance& key, const BYTE* in, BYTE* out, std::size_t blocks) {
  const Tables t(key);
  // Both blocks are loaded before either is stored, so in and out may be the same buffer.
  for (; blocks >= 2; blocks -= 2, in += 32, out += 32) {
    u32 x[2][4];
    loadN(x, in);
    DEC ? decryptN(t, x) : encryptN(t, x);
    storeN(out, x);
  }
  if (blocks) {
    u32 x[1][4];
    loadN(x, in);
    DEC ? decryptN(t, x) : encryptN(t, x);
    storeN(out, x);
  }
}

__attribute__((noinline)) void cbcEncrypt(const keyInstance& key, BYTE* iv, const BYTE* in, BYTE* out, std::size_t blocks) {
  const Tables t(key);
  // r: the previous block before output whitening. The next input is
  // r ^ outKey ^ plain ^ inKey; all but r is known early, so the chain from
  // block to block carries one exclusive or per word.
  u32 merged[4], r[1][4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    merged[i] = t.k[i] ^ t.k[4 + i];
    // The IV is put in the form of an unwhitened previous block. For the first block the output
    // key cancels against the one inside merged, leaving IV ^ plain ^ input key.
    r[0][i] = load32le(iv + 4 * i) ^ t.k[4 + i];
  }
  for (; blocks; --blocks, in += 16, out += 16) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) r[0][i] ^= load32le(in + 4 * i) ^ merged[i];
    encryptN<1, false>(t, r);
#pragma GCC unroll 4
    // Whitening is applied only to the stored copy; r must stay unwhitened for the next block.
    for (int i = 0; i < 4; ++i) store32le(out + 4 * i, r[0][i] ^ t.k[4 + i]);
  }
#pragma GCC unroll 4
  // Restores the output whitening, so iv receives the last cipher block and a later call can
  // continue the chain.
  for (int i = 0; i < 4; ++i) store32le(iv + 4 * i, r[0][i] ^ t.k[4 + i]);
}

__attribute__((noinline)) void cbcDecrypt(const keyInstance& key, BYTE* iv, const BYTE* in, BYTE* out, std::size_t blocks) {
  const Tables t(key);
  u32 prev[1][4];
  loadN(prev, iv);
  for (; blocks >= 2; blocks -= 2, in += 32, out += 32) {
    // p is decrypted in place while c keeps the cipher text. The chaining needs it afterwards,
    // when out may already have replaced in.
    u32 c[2][4], p[2][4];
    loadN(c, in);
    for (int n = 0; n < 2; ++n)
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) p[n][i] = c[n][i];
    decryptN(t, p);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      // Block 0 is combined with the cipher block before this pair, block 1 with block 0's cipher
      // text. prev must be used before it is replaced by the pair's second block.
      p[0][i] ^= prev[0][i];
      p[1][i] ^= c[0][i];
      prev[0][i] = c[1][i];
    }
    storeN(out, p);
  }
  if (blocks) {
    u32 c[1][4], p[1][4];
    loadN(c, in);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) p[0][i] = c[0][i];
    decryptN(t, p);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      p[0][i] ^= prev[0][i];
      prev[0][i] = c[0][i];
    }
    storeN(out, p);
  }
  storeN(iv, prev);
}

// CFB1 register: 128 bits, byte 0 most significant, held as two big-endian
// halves so that the one-bit shift is cheap.
struct Register {
  u64 hi, lo;
  // Gives the words load32le() would read from the register's 16 bytes. If hi starts with bytes 00
  // 11 22 33, w[0] is 0x33221100.
  void words(u32 (&w)[4]) const {
    w[0] = __builtin_bswap32(u32(hi >> 32));
    w[1] = __builtin_bswap32(u32(hi));
    w[2] = __builtin_bswap32(u32(lo >> 32));
    w[3] = __builtin_bswap32(u32(lo));
  }
  // Drops the oldest bit from the top of hi and enters the new one at the bottom of lo. bit must
  // be 0 or 1, or it would overwrite shifted bits.
  void push(u32 bit) {
    hi = (hi << 1) | (lo >> 63);
    lo = (lo << 1) | bit;
  }
};

inline u32 keystreamBit(const Tables& t, const Register& r) {
  u32 x[1][4], w[1];
  r.words(x[0]);
  firstWordN(t, x, w);
  return (w[0] >> 7) & 1;  // most significant bit of cipher byte 0
}

// Handles the 1 to 7 bits left after the whole bytes, starting from the most significant bit.
void cfb1Bits(const Tables& t, Register& reg, const BYTE* in, BYTE* out, std::size_t byte, int nbits, bool decrypt) {
  const u32 x = in[byte];
  // The existing output byte is read so that the bits outside the message survive: with nbits = 3,
  // bits 7 to 5 are replaced and bits 4 to 0 keep their value.
  u32 y = out[byte];
  for (int i = 0; i < nbits; ++i) {
    const int bit = 7 - i;
    const u32 inBit = (x >> bit) & 1;
    const u32 outBit = inBit ^ keystreamBit(t, reg);
    // The register takes the cipher-text bit in both directions: the input when decrypting, the
    // output when encrypting.
    reg.push(decrypt ? inBit : outBit);
    y = (y & ~(1u << bit)) | (outBit << bit);
  }
  out[byte] = static_cast<BYTE>(y);
}

__attribute__((noinline)) void cfb1Encrypt(const keyInstance& key, BYTE* regBytes, const BYTE* in, BYTE* out, std::size_t bitsTotal) {
  const Tables t(key);
  Register reg{load64be(regBytes), load64be(regBytes + 8)};
  const std::size_t bytes = bitsTotal / 8;
  for (std::size_t n = 0; n < bytes; ++n) {
    const u32 x = in[n];
    u32 y = 0;
    for (int bit = 7; bit >= 0; --bit) {
      // Each key-stream bit depends on the cipher bit before it, so the eight block encryptions
      // for a byte have to run one after another.
      const u32 c = ((x >> bit) & 1) ^ keystreamBit(t, reg);
      reg.push(c);
      y |= c << bit;
    }
    out[n] = static_cast<BYTE>(y);
  }
  // For 19 bits, two whole bytes are done above and three bits of byte 2 here. The register moves
  // by exactly the bits processed.
  if (bitsTotal % 8) cfb1Bits(t, reg, in, out, bytes, static_cast<int>(bitsTotal % 8), false);
  store64be(regBytes, reg.hi);
  store64be(regBytes + 8, reg.lo);
}

// Decryption knows the registers of a whole byte in advance (they are cipher
// text), so its eight encryptions run two at a time.
__attribute__((noinline)) void cfb1Decrypt(const keyInstance& key, BYTE* regBytes, const BYTE* in, BYTE* out, std::size_t bitsTotal) {
  const Tables t(key);
  Register reg{load64be(regBytes), load64be(regBytes + 8)};
  const std::size_t bytes = bitsTotal / 8;
  for (std::size_t n = 0; n < bytes; ++n) {
    const u32 c = in[n];
    u32 ks = 0;
    for (int bit = 7; bit >= 0; bit -= 2) {
      // r1 is the register one bit later, found without waiting for the first encryption because
      // the cipher bit is already in c.
      Register r1 = reg;
      r1.push((c >> bit) & 1);
      u32 x[2][4], w[2];
      reg.words(x[0]);
      r1.words(x[1]);
      firstWordN(t, x, w);
      // The first result belongs to this bit and the second to the one below; bit takes the values
      // 7, 5, 3 and 1, so the pairs cover the byte.
      ks |= ((w[0] >> 7) & 1) << bit | ((w[1] >> 7) & 1) << (bit - 1);
      reg = r1;
      reg.push((c >> (bit - 1)) & 1);
    }
    out[n] = static_cast<BYTE>(c ^ ks);
  }
  if (bitsTotal % 8) cfb1Bits(t, reg, in, out, bytes, static_cast<int>(bitsTotal % 8), true);
  store64be(regBytes, reg.hi);
  store64be(regBytes + 8, reg.lo);
}

// Tests the cipher first, then the key, then the length, so the first failure decides the code
// returned. Null buffers are accepted when the length is zero.
int checkCall(const cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
              const BYTE* outBuffer) {
  if (!cipher || !cipher->valid) return BAD_CIPHER_STATE;
  if (!key || !key->valid) return BAD_KEY_INSTANCE;
  if (inputLen < 0) return BAD_INPUT_LEN;
  if (inputLen > 0 && (!input || !outBuffer)) return BAD_INPUT_LEN;
  return TRUE;
}

// Lengths are in bits. CFB1 processes all of them, while ECB and CBC leave out a partial last
// block and show this by a smaller return value.
int run(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen, BYTE* out, bool decrypt) {
  if (int rc = checkCall(cipher, key, input, inputLen, out); rc != TRUE) return rc;
  if (cipher->mode == MODE_CFB1) {
    if (inputLen)
      decrypt ? cfb1Decrypt(*key, cipher->IV, input, out, static_cast<std::size_t>(inputLen))
              : cfb1Encrypt(*key, cipher->IV, input, out, static_cast<std::size_t>(inputLen));
    return inputLen;
  }
  const std::size_t blocks = static_cast<std::size_t>(inputLen / BLOCK_SIZE);
  // Returns before the mode functions run, so the IV stays unchanged.
  if (!blocks) return 0;
  if (cipher->mode == MODE_ECB)
    decrypt ? ecb<true>(*key, input, out, blocks) : ecb<false>(*key, input, out, blocks);
  else if (decrypt)
    cbcDecrypt(*key, cipher->IV, input, out, blocks);
  else
    cbcEncrypt(*key, cipher->IV, input, out, blocks);
  return static_cast<int>(blocks * BLOCK_SIZE);
}

}  // namespace

int makeKey(keyInstance* key, BYTE direction, int keyLen, const BYTE* keyMaterial) noexcept {
  if (!key) return BAD_KEY_INSTANCE;
  // Cleared before the arguments are checked, so a failed call leaves an instance that checkCall()
  // rejects, even if it held a good key before.
  key->valid = 0;
  if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT) return BAD_KEY_DIR;
  if (keyLen != 128 && keyLen != 192 && keyLen != 256) return BAD_KEY_MAT;
  // Recorded, but run() does not consult it: both directions use the same subkeys and tables.
  key->direction = direction;
  key->keyLen = keyLen;
  schedule(*key, keyMaterial, keyLen);
  key->valid = 1;
  return TRUE;
}

// Call this again to start a new message in CBC or CFB1, since each run leaves the advanced
// chaining state in IV.
int cipherInit(cipherInstance* cipher, BYTE mode, const BYTE* IV) noexcept {
  if (!cipher) return BAD_CIPHER_STATE;
  cipher->valid = 0;
  if (mode != MODE_ECB && mode != MODE_CBC && mode != MODE_CFB1) return BAD_CIPHER_MODE;
  cipher->mode = mode;
  // A null IV means zeros, and ECB stores zeros whatever is passed.
  for (int i = 0; i < 16; ++i) cipher->IV[i] = (IV && mode != MODE_ECB) ? IV[i] : 0;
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

bool VectorKeyingAvailable() noexcept { return vectorKeyingSupported(); }

// Returns the state in effect, not the one requested: switching on returns false where the
// processor lacks the instructions. It affects later makeKey() calls only; tables already built
// stay valid.
bool SetUseVectorKeying(bool on) noexcept {
  gVectorKeying.store(on, std::memory_order_relaxed);
  return UsingVectorKeying();
}

bool UsingVectorKeying() noexcept { return vectorKeyingSupported() && gVectorKeying.load(std::memory_order_relaxed); }

// Clears the whole instance, including valid, so the key must be set again with makeKey() before
// further use. Null is ignored.
void wipe(keyInstance* key) noexcept {
  if (key) detail::secureZero(key, sizeof *key);
}

// Clears the chaining state and valid together; cipherInit() is needed before the next call.
void wipe(cipherInstance* cipher) noexcept {
  if (cipher) detail::secureZero(cipher, sizeof *cipher);
}

}  // namespace ov::aescand::twofish
