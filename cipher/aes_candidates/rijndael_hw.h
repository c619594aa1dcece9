// Internal: the AES-instruction path of the Rijndael core. Callers check
// hwSupported() first; every function handles whole blocks and in-place use.
#pragma once

#include "rijndael.h"

namespace ov::aescand::rijndael::hw {

bool hwSupported() noexcept;
// The 512-bit path inside this one (see SetUseWide).
bool wideAvailable() noexcept;
void setUseWide(bool on) noexcept;
bool usingWide() noexcept;

void ecbEncrypt(const keyInstance& k, const BYTE* in, BYTE* out, std::size_t blocks) noexcept;
void ecbDecrypt(const keyInstance& k, const BYTE* in, BYTE* out, std::size_t blocks) noexcept;
void cbcEncrypt(const keyInstance& k, BYTE* iv, const BYTE* in, BYTE* out, std::size_t blocks) noexcept;
void cbcDecrypt(const keyInstance& k, BYTE* iv, const BYTE* in, BYTE* out, std::size_t blocks) noexcept;
void cfb1Encrypt(const keyInstance& k, BYTE* reg, const BYTE* in, BYTE* out, std::size_t bytes) noexcept;
void cfb1Decrypt(const keyInstance& k, BYTE* reg, const BYTE* in, BYTE* out, std::size_t bytes) noexcept;

}  // namespace ov::aescand::rijndael::hw
