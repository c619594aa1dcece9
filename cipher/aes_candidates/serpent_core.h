// Internal header of the Serpent translation units: the bitsliced rounds,
// written once for any word type (32-bit scalar, or a vector of 32-bit lanes
// holding the same word of several blocks). Everything here has internal
// linkage, so a unit compiled for wider vector instructions gets its own
// copy.
#pragma once

#include "aescand.h"
#include "serpent_sboxes.h"

namespace ov::aescand::serpent {
namespace {

using u32 = std::uint32_t;

template <typename T>
OV_SERPENT_INLINE T rotl(T x, int n) {
  return (x << n) | (x >> (32 - n));
}

template <typename T>
OV_SERPENT_INLINE T rotr(T x, int n) {
  return (x >> n) | (x << (32 - n));
}

template <typename T>
OV_SERPENT_INLINE void lt(T& a, T& b, T& c, T& d) {
  a = rotl(a, 13);
  c = rotl(c, 3);
  b = b ^ a ^ c;
  d = d ^ c ^ (a << 3);
  b = rotl(b, 1);
  d = rotl(d, 7);
  a = a ^ b ^ d;
  c = c ^ d ^ (b << 7);
  a = rotl(a, 5);
  c = rotl(c, 22);
}

template <typename T>
OV_SERPENT_INLINE void invLt(T& a, T& b, T& c, T& d) {
  c = rotr(c, 22);
  a = rotr(a, 5);
  c = c ^ d ^ (b << 7);
  a = a ^ b ^ d;
  d = rotr(d, 7);
  b = rotr(b, 1);
  d = d ^ c ^ (a << 3);
  b = b ^ a ^ c;
  c = rotr(c, 3);
  a = rotr(a, 13);
}

template <int S, typename T>
OV_SERPENT_INLINE void sbox(T& a, T& b, T& c, T& d) {
  if constexpr (S == 0) sbox0(a, b, c, d);
  else if constexpr (S == 1) sbox1(a, b, c, d);
  else if constexpr (S == 2) sbox2(a, b, c, d);
  else if constexpr (S == 3) sbox3(a, b, c, d);
  else if constexpr (S == 4) sbox4(a, b, c, d);
  else if constexpr (S == 5) sbox5(a, b, c, d);
  else if constexpr (S == 6) sbox6(a, b, c, d);
  else sbox7(a, b, c, d);
}

template <int S, typename T>
OV_SERPENT_INLINE void sboxLat(T& a, T& b, T& c, T& d) {
  if constexpr (S == 0) sboxLat0(a, b, c, d);
  else if constexpr (S == 1) sboxLat1(a, b, c, d);
  else if constexpr (S == 2) sboxLat2(a, b, c, d);
  else if constexpr (S == 3) sboxLat3(a, b, c, d);
  else if constexpr (S == 4) sboxLat4(a, b, c, d);
  else if constexpr (S == 5) sboxLat5(a, b, c, d);
  else if constexpr (S == 6) sboxLat6(a, b, c, d);
  else sboxLat7(a, b, c, d);
}

template <int S, typename T>
OV_SERPENT_INLINE void invSbox(T& a, T& b, T& c, T& d) {
  if constexpr (S == 0) invSbox0(a, b, c, d);
  else if constexpr (S == 1) invSbox1(a, b, c, d);
  else if constexpr (S == 2) invSbox2(a, b, c, d);
  else if constexpr (S == 3) invSbox3(a, b, c, d);
  else if constexpr (S == 4) invSbox4(a, b, c, d);
  else if constexpr (S == 5) invSbox5(a, b, c, d);
  else if constexpr (S == 6) invSbox6(a, b, c, d);
  else invSbox7(a, b, c, d);
}

// Round keys are scalars; for vector words they are broadcast.
template <typename T>
OV_SERPENT_INLINE void addKey(T& a, T& b, T& c, T& d, const u32* k) {
  a = a ^ k[0];
  b = b ^ k[1];
  c = c ^ k[2];
  d = d ^ k[3];
}

template <int I, typename T>
OV_SERPENT_INLINE void encryptRounds(const u32 (*k)[4], T& a, T& b, T& c, T& d) {
  addKey(a, b, c, d, k[I]);
  sbox<I & 7>(a, b, c, d);
  if constexpr (I == 31) {
    addKey(a, b, c, d, k[32]);
  } else {
    lt(a, b, c, d);
    encryptRounds<I + 1>(k, a, b, c, d);
  }
}

template <int I>
OV_SERPENT_INLINE void encryptRoundsShort(const u32 (*k)[4], u32& a, u32& b, u32& c, u32& d) {
  addKey(a, b, c, d, k[I]);
  sboxLat<I & 7>(a, b, c, d);
  if constexpr (I == 31) {
    addKey(a, b, c, d, k[32]);
  } else {
    lt(a, b, c, d);
    encryptRoundsShort<I + 1>(k, a, b, c, d);
  }
}

template <int I, typename T>
OV_SERPENT_INLINE void decryptRounds(const u32 (*k)[4], T& a, T& b, T& c, T& d) {
  if constexpr (I == 31)
    addKey(a, b, c, d, k[32]);
  else
    invLt(a, b, c, d);
  invSbox<I & 7>(a, b, c, d);
  addKey(a, b, c, d, k[I]);
  if constexpr (I > 0) decryptRounds<I - 1>(k, a, b, c, d);
}

template <typename T>
OV_SERPENT_INLINE void encryptBlock(const u32 (*k)[4], T& a, T& b, T& c, T& d) {
  encryptRounds<0>(k, a, b, c, d);
}

// One block on its own (CBC and CFB1 encryption chains): the circuits with
// the shorter critical path.
OV_SERPENT_INLINE void encryptBlockShort(const u32 (*k)[4], u32& a, u32& b, u32& c, u32& d) {
  encryptRoundsShort<0>(k, a, b, c, d);
}

template <typename T>
OV_SERPENT_INLINE void decryptBlock(const u32 (*k)[4], T& a, T& b, T& c, T& d) {
  decryptRounds<31>(k, a, b, c, d);
}

}  // namespace
}  // namespace ov::aescand::serpent
