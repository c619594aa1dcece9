// Hexadecimal: the library's hexadecimal text of bytes, both ways.
//
// The encoder writes upper-case digits; the decoders follow the lenient
// rule the library's hexadecimal inputs have always had (no character is
// refused), so callers that need even length or valid digits check them
// before decoding. Wide text goes through the system code page (text.h).
#ifndef OV_FRAME_HEX_H
#define OV_FRAME_HEX_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/bstr.h"
#include "ovplatform.h"

namespace ov {

// HexEncode returns two upper-case hexadecimal digits per byte, high nibble
// first, with no separators. Empty input gives an empty string.
std::string HexEncode(std::span<const uint8_t> bytes);

// WriteHexDigits writes HexEncode's 2 * bytes.size() digits at out, for
// text allocated beforehand.
void WriteHexDigits(std::span<const uint8_t> bytes, OLECHAR* out);

// HexBstr returns a new BSTR holding HexEncode's digits, written straight
// into it (hexadecimal digits are the same in every code page), or null
// when out of memory. Empty input gives an allocated empty BSTR. The caller
// frees the result with SysFreeString.
BSTR HexBstr(std::span<const uint8_t> bytes);

// HexNibble returns the digit value of the character or UTF-16 code unit c
// under the lenient rule of the decoders: c - '0' for the digits 0 to 9,
// otherwise the C locale's upper case of c minus 55 (only a to z change), in
// both cases reduced to its low four bits. So A-F and a-f give 10-15, a zero
// gives 9, and no character is refused.
uint8_t HexNibble(uint32_t c);

// HexDecode decodes narrow text two characters at a time with HexNibble,
// storing (high << 4 | low) for each pair; the text ends at its first zero
// byte. An odd last character is paired with the terminating zero (digit
// value 9). When max is not 0, at most max bytes are produced. Callers that
// need even length or valid digits check them before decoding.
std::vector<uint8_t> HexDecode(std::string_view narrow, size_t max);

// HexDecodeWide converts s up to its first U+0000 with WideToAnsi and
// decodes it with HexDecode. A null s decodes to no bytes.
std::vector<uint8_t> HexDecodeWide(std::u16string_view s, size_t max);
inline std::vector<uint8_t> HexDecodeWide(BSTR s, size_t max) { return HexDecodeWide(WideView(s), max); }

}  // namespace ov

#endif  // OV_FRAME_HEX_H
