/*
 * Turns bytes into upper-case hexadecimal digits and hexadecimal text back into bytes. The
 * encoders share one template, WriteDigits, which copies ready-made digit pairs from a table built
 * at compile time, or computes each digit where the byte order or character width rules the table
 * out. The decoders meet in HexDecode, which builds each byte from two HexNibble results; wide
 * text is first narrowed into a temporary copy that is wiped after decoding.
 */
#include "frame/hex.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>

#include "frame/text.h"

namespace ov {

namespace {

// The two digits of every byte value, first digit in the low half.
struct DigitPairs {
  uint16_t narrow[256];
  uint32_t wide[256];
  constexpr DigitPairs() : narrow(), wide() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned hi = static_cast<unsigned char>(kDigits[b >> 4]), lo = static_cast<unsigned char>(kDigits[b & 0xF]);
      // Byte 0x4F gives 0x4634 here, which little-endian memory holds as 34 46, the text "4F"; its
      // wide form is 0x00460034, two UTF-16 units.
      narrow[b] = static_cast<uint16_t>(hi | lo << 8);
      wide[b] = hi | lo << 16;
    }
  }
};
constexpr DigitPairs kPairs;

// One store per byte where the code units' order in memory allows it (the
// digests' hex is on every hash call's path).
template <class Char>
void WriteDigits(std::span<const uint8_t> bytes, Char* out) {
  if constexpr (std::endian::native == std::endian::little && (sizeof(Char) == 1 || sizeof(Char) == 2)) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if constexpr (sizeof(Char) == 1)
        std::memcpy(out + 2 * i, &kPairs.narrow[bytes[i]], 2);
      else
        std::memcpy(out + 2 * i, &kPairs.wide[bytes[i]], 4);
    }
  } else {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < bytes.size(); ++i) {
      out[2 * i] = static_cast<Char>(kDigits[bytes[i] >> 4]);
      out[2 * i + 1] = static_cast<Char>(kDigits[bytes[i] & 0xF]);
    }
  }
}

}  // namespace

std::string HexEncode(std::span<const uint8_t> bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  WriteDigits(bytes, out.data());
  return out;
}

BSTR HexBstr(std::span<const uint8_t> bytes) {
  // A BSTR length is a UINT, so a doubled size above UINT_MAX would wrap and allocate less than
  // WriteDigits writes.
  if (bytes.size() > UINT_MAX / 2) return nullptr;
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(bytes.size() * 2));
  if (out != nullptr) WriteDigits(bytes, out);
  return out;
}

void WriteHexDigits(std::span<const uint8_t> bytes, OLECHAR* out) { WriteDigits(bytes, out); }

uint8_t HexNibble(uint32_t c) {
  uint32_t value;
  if (c >= '0' && c <= '9') {
    value = c - 0x30;
  } else {
    uint32_t upper = (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    // 'G' gives 71 - 55 = 16, which the mask turns into 0; a zero gives 0xFFFFFFC9, hence 9.
    value = upper - 55;  // unsigned wrap keeps the low four bits right
  }
  return static_cast<uint8_t>(value & 0xF);
}

std::vector<uint8_t> HexDecode(std::string_view narrow, size_t max) {
  narrow = TextBeforeNul(narrow);
  std::vector<uint8_t> out;
  const size_t n = narrow.size();
  out.reserve(max != 0 && max < (n + 1) / 2 ? max : (n + 1) / 2);
  for (size_t i = 0; i < n; i += 2) {
    if (max != 0 && out.size() >= max) break;
    uint8_t high = HexNibble(static_cast<uint8_t>(narrow[i]));
    // "ABC" decodes to AB C9, because the missing partner counts as a zero.
    uint8_t low = HexNibble(i + 1 < n ? static_cast<uint8_t>(narrow[i + 1]) : 0);
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

std::vector<uint8_t> HexDecodeWide(std::u16string_view s, size_t max) {
  std::string narrow = WideToAnsi(TextBeforeNul(s));
  std::vector<uint8_t> bytes = HexDecode(narrow, max);
  // A plain memset on a string about to be destroyed could be optimised away.
  OPENSSL_cleanse(narrow.data(), narrow.size());
  return bytes;
}

}  // namespace ov
