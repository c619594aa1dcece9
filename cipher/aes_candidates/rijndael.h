// Rijndael with a 128-bit block (AES), 128/192/256-bit keys, behind the
// AES-candidate interface.
//
// Conventions: key material and IV are binary, in AES byte order. ECB, CBC
// and CFB1 process whole 16-byte blocks only (a shorter tail is left alone
// and the returned bit count says so). CFB1 is 1-bit cipher feedback over a
// 16-byte register, most significant bit of each byte first, exactly as
// AES-CFB1.
//
// Two implementations share the key schedule: the AES instructions (used
// when the processor has them) and lookup tables; they give identical
// results and may be switched at any time.
#pragma once

#include "aescand.h"

namespace ov::aescand::rijndael {

using namespace ov::aescand::codes;

inline constexpr int MAX_ROUNDS = 14;

struct keyInstance {
  // Round keys as 32-bit words holding four state bytes each, byte 0 in the
  // low bits: in memory on a little-endian host they are the AES round key
  // bytes, which the instruction path loads directly.
  alignas(16) std::uint32_t ek[4 * (MAX_ROUNDS + 1)];  // encryption
  alignas(16) std::uint32_t dk[4 * (MAX_ROUNDS + 1)];  // equivalent inverse cipher
  int rounds;     // 10, 12 or 14
  int keyLen;     // bits
  BYTE direction;
  BYTE valid;     // set by makeKey
};

struct cipherInstance {
  alignas(16) BYTE IV[16];  // CBC: previous cipher block; CFB1: feedback register
  BYTE mode;
  BYTE valid;     // set by cipherInit
};

// keyLen: 128, 192 or 256 bits; keyMaterial: keyLen / 8 bytes (null: all
// zero). The encryption schedule is always built (CFB1 uses it both ways);
// the decryption schedule only for DIR_DECRYPT.
int makeKey(keyInstance* key, BYTE direction, int keyLen, const BYTE* keyMaterial) noexcept;

// IV: 16 bytes, or null for zeros; ignored by ECB.
int cipherInit(cipherInstance* cipher, BYTE mode, const BYTE* IV) noexcept;

// inputLen in bits; returns the number of bits processed (whole blocks).
// input and outBuffer may be the same buffer.
int blockEncrypt(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
                 BYTE* outBuffer) noexcept;
int blockDecrypt(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
                 BYTE* outBuffer) noexcept;

void wipe(keyInstance* key) noexcept;
void wipe(cipherInstance* cipher) noexcept;

// Implementation choice, process-wide. SetUseHardware(true) takes effect
// only where the processor has the AES instructions; it returns whether
// they are in use afterwards.
bool HardwareAvailable() noexcept;
bool SetUseHardware(bool on) noexcept;
bool UsingHardware() noexcept;
// Within the instruction path: the 512-bit instructions (VAES) for ECB and
// CBC decryption of 32 blocks or more, on by default where the processor
// has them. Same contract as SetUseHardware.
bool WideAvailable() noexcept;
bool SetUseWide(bool on) noexcept;

}  // namespace ov::aescand::rijndael
