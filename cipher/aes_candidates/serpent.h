// Serpent, 128-bit block, 128/192/256-bit keys, bitsliced, behind the
// AES-candidate interface.
//
// Conventions: key and IV are hexadecimal text read as one number: the last
// eight digits form word 0, the eight before them word 1, and so on. A key
// shorter than 256 bits is completed by a single 1 bit above its most
// significant bit, then zeros. Data blocks are four 32-bit words taken
// little-endian, word 0 from bytes 0 to 3.
//
// ECB and CBC process whole blocks only; CFB1 processes whole bytes.
//
// CFB1: the register is four words, word 0 least significant (the IV to
// begin with). For each bit, least significant bit of the byte first, bit 0
// of word 0 of the register's encryption is combined with the data bit by
// exclusive or, and the register itself is shifted one bit toward its least
// significant end with the cipher-text bit entering at bit 31 of word 3.
// Shifting the register rather than its encryption keeps this ordinary 1-bit
// cipher feedback: every cipher-text bit depends on all bits before it and
// decryption needs only the encryption direction.
#pragma once

#include "aescand.h"

namespace ov::aescand::serpent {

using namespace ov::aescand::codes;

struct keyInstance {
  // Round keys for each direction. The S-box circuits compute S(x) ^ S(0);
  // the constants are folded into these keys.
  std::uint32_t enc[33][4];
  std::uint32_t dec[33][4];
  int keyLen;     // bits
  BYTE direction;
  BYTE valid;     // set by makeKey
};

struct cipherInstance {
  std::uint32_t IV[4];  // CBC: previous cipher block; CFB1: register; word 0 least significant
  BYTE mode;
  BYTE valid;           // set by cipherInit
};

// keyLen: 128, 192 or 256 bits; keyMaterial: keyLen / 4 hexadecimal digits
// (either case), or null for an all-zero key. The schedule serves both
// directions.
int makeKey(keyInstance* key, BYTE direction, int keyLen, const char* keyMaterial) noexcept;

// IV: 32 hexadecimal digits, or null for zeros; ignored by ECB.
int cipherInit(cipherInstance* cipher, BYTE mode, const char* IV) noexcept;

// inputLen in bits; returns the number of bits processed. input and
// outBuffer may be the same buffer.
int blockEncrypt(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
                 BYTE* outBuffer) noexcept;
int blockDecrypt(cipherInstance* cipher, const keyInstance* key, const BYTE* input, int inputLen,
                 BYTE* outBuffer) noexcept;

void wipe(keyInstance* key) noexcept;
void wipe(cipherInstance* cipher) noexcept;

// Writes bytes as the hexadecimal text these functions read: two upper-case
// digits per byte, byte 0 first, then a terminating zero (2 * n + 1 chars).
void toHexText(const BYTE* bytes, std::size_t n, char* text) noexcept;

}  // namespace ov::aescand::serpent
