// Internal: the Serpent paths that run eight or sixteen blocks at once on 256-bit
// vector instructions. Callers check wideSupported() first.
#pragma once

#include "serpent.h"

namespace ov::aescand::serpent::wide {

// True when the processor has the instructions and the path is not held
// back by limitWidth().
bool wideSupported() noexcept;

// Test hook: the widest path the dispatcher may use, in blocks per vector:
// 16 (the default: 512-bit vectors where the processor has them), 8
// (256-bit), 4 (128-bit) or 1.
void limitWidth(int blocks) noexcept;
int widthLimit() noexcept;

// Whole groups of eight blocks (CBC decryption takes them two at a time
// where it can).
void ecbEncrypt8(const keyInstance& k, const BYTE* in, BYTE* out, std::size_t groups) noexcept;
void ecbDecrypt8(const keyInstance& k, const BYTE* in, BYTE* out, std::size_t groups) noexcept;
void cbcDecrypt8(const keyInstance& k, std::uint32_t* iv, const BYTE* in, BYTE* out, std::size_t groups) noexcept;
// Any number of bytes.
void cfb1Decrypt(const keyInstance& k, std::uint32_t* reg, const BYTE* in, BYTE* out, std::size_t bytes) noexcept;

}  // namespace ov::aescand::serpent::wide
