// Common part of the AES-candidate programming interface shared by the
// Twofish, Rijndael and Serpent cores: directions, modes, return codes.
//
// Every core offers, in its own namespace (ov::aescand::twofish,
// ov::aescand::rijndael, ov::aescand::serpent):
//   makeKey(key, direction, keyLen bits, keyMaterial)   -> TRUE or BAD_...
//   cipherInit(cipher, mode, IV)                          -> TRUE or BAD_...
//   blockEncrypt(cipher, key, input, inputLen bits, out)  -> bits processed or BAD_...
//   blockDecrypt(cipher, key, input, inputLen bits, out)  -> likewise
//   wipe(key), wipe(cipher)                               -> zero the instance
// The instances are plain data: they may be copied, and they hold no pointers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ov::aescand {

using BYTE = std::uint8_t;

inline namespace codes {

inline constexpr BYTE DIR_ENCRYPT = 0;
inline constexpr BYTE DIR_DECRYPT = 1;

inline constexpr BYTE MODE_ECB = 1;
inline constexpr BYTE MODE_CBC = 2;
inline constexpr BYTE MODE_CFB1 = 3;

// The platform headers may already define TRUE and FALSE as the plain
// values 1 and 0; the interface uses the same values either way.
#ifndef TRUE
inline constexpr int TRUE = 1;
#endif
#ifndef FALSE
inline constexpr int FALSE = 0;
#endif

inline constexpr int BAD_KEY_DIR = -1;          // direction unknown, or key built for the other one
inline constexpr int BAD_KEY_MAT = -2;          // key length or key material invalid
inline constexpr int BAD_KEY_INSTANCE = -3;     // key instance absent or not set up
inline constexpr int BAD_CIPHER_MODE = -4;      // mode unknown
inline constexpr int BAD_CIPHER_STATE = -5;     // cipher instance absent or not initialised
inline constexpr int BAD_INPUT_LEN = -6;        // negative length, or data absent
inline constexpr int BAD_CIPHER_INSTANCE = -7;  // reserved for instance mix-ups
inline constexpr int BAD_IV_MAT = -8;           // IV text invalid

inline constexpr int BLOCK_SIZE = 128;  // bits, all three ciphers

}  // namespace codes

namespace detail {

// Overwrites memory in a way the optimiser cannot drop, for key material.
inline void secureZero(void* p, std::size_t n) noexcept {
  __builtin_memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

inline std::uint32_t load32le(const BYTE* p) noexcept {
  std::uint32_t v;
  __builtin_memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void store32le(BYTE* p, std::uint32_t v) noexcept {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  __builtin_memcpy(p, &v, 4);
}

inline std::uint64_t load64be(const BYTE* p) noexcept {
  std::uint64_t v;
  __builtin_memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void store64be(BYTE* p, std::uint64_t v) noexcept {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  __builtin_memcpy(p, &v, 8);
}

inline constexpr std::uint32_t rotl32(std::uint32_t x, int n) noexcept {
  return (x << n) | (x >> ((32 - n) & 31));
}

inline constexpr std::uint32_t rotr32(std::uint32_t x, int n) noexcept {
  return (x >> n) | (x << ((32 - n) & 31));
}

}  // namespace detail

}  // namespace ov::aescand
