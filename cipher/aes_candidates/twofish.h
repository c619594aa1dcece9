// Twofish, 128-bit block, 128/192/256-bit keys with full keying, behind the
// AES-candidate interface.
//
// Conventions: key material is binary; key word i is bytes 4i..4i+3 taken
// little-endian, and data blocks and CBC chaining words likewise. The IV is
// 16 binary bytes (CBC: the four chaining words, little-endian; CFB1: the
// feedback register, byte 0 first). ECB and CBC process whole blocks only;
// CFB1 processes any number of bits, the most significant bit of each byte
// first (a final partial byte sets its leading bits and leaves the others
// of that output byte as they were).
#pragma once

#include "aescand.h"

namespace ov::aescand::twofish {

using namespace ov::aescand::codes;

struct keyInstance {
  // g() with the key folded in: each table is one key-dependent S-box
  // followed by its column of the MDS matrix (4 KiB per key).
  std::uint32_t sbox[4][256];
  std::uint32_t subKeys[40];  // 8 whitening words, then two per round
  int keyLen;                 // bits
  BYTE direction;
  BYTE valid;                 // set by makeKey
};

struct cipherInstance {
  BYTE IV[16];  // CBC: previous cipher block; CFB1: feedback register
  BYTE mode;
  BYTE valid;   // set by cipherInit
};

// keyLen: 128, 192 or 256 bits; keyMaterial: keyLen / 8 bytes, or null for
// an all-zero key. The schedule serves both directions.
int makeKey(keyInstance* key, BYTE direction, int keyLen, const BYTE* keyMaterial) noexcept;

// IV: 16 bytes, or null for zeros; ignored by ECB.
int cipherInit(cipherInstance* cipher, BYTE mode, const BYTE* IV) noexcept;

// inputLen in bits; returns the number of bits processed. input and
// outBuffer may be the same buffer.
int blockEncrypt(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
                 BYTE* outBuffer) noexcept;
int blockDecrypt(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
                 BYTE* outBuffer) noexcept;

// Key set-up's implementation, process-wide: the S-box tables built with
// byte-permute vector instructions where the processor has them (the
// default), else entry by entry. Both give the same tables; the setter
// returns whether the vector path is in use afterwards.
bool VectorKeyingAvailable() noexcept;
bool SetUseVectorKeying(bool on) noexcept;
bool UsingVectorKeying() noexcept;

void wipe(keyInstance* key) noexcept;
void wipe(cipherInstance* cipher) noexcept;

}  // namespace ov::aescand::twofish
