// Base64: the library's Base64 text of bytes, both ways.
//
// Both directions run OpenSSL's Base64 filter (BIO_f_base64, default flags)
// over a memory stream (BIO_s_mem). The text uses the standard alphabet with
// '=' padding, in lines of 64 characters, each line (the last, shorter one
// too) ended by a line feed. Wide text goes through the system code page
// (text.h). The memory streams are cleansed before they are freed: the text
// may be key material on its way in or out.
#ifndef OV_FRAME_BASE64_H
#define OV_FRAME_BASE64_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/bstr.h"
#include "ovplatform.h"

namespace ov {

// The ways a Base64 conversion can fail, for callers to map to their codes.
enum class Base64Status {
  kOk,
  kMemoryStream,  // BIO_new(BIO_s_mem()) failed
  kFilter,        // BIO_new(BIO_f_base64()) failed
  kTooLong,       // the input exceeds what one stream call takes (INT_MAX bytes)
  kWriteShort,    // BIO_write accepted fewer bytes than given
  kFlush,         // BIO_flush failed
  kReadShort,     // the memory stream holds fewer bytes than it reports written
  kReadFailed,    // decoding: BIO_read gave 0 or fewer bytes
};

// Base64Encode writes the encoding of bytes to *text. Empty input gives an
// empty text and kOk. On failure *text is empty.
Base64Status Base64Encode(std::span<const uint8_t> bytes, std::string* text);

// Base64Decode decodes narrow text, expected in the encoder's layout,
// reading through the filter until it gives no more, at most read_limit
// bytes (SIZE_MAX: text.size()). On failure *bytes is empty. Empty or
// undecodable text gives kReadFailed; so does a last line without its line
// feed, which the filter does not decode.
Base64Status Base64Decode(std::string_view text, std::vector<uint8_t>* bytes, size_t read_limit = SIZE_MAX);

// Base64DecodeWide converts s with WideToAnsi and decodes it, reading at
// most as many bytes as s has code units.
Base64Status Base64DecodeWide(std::u16string_view s, std::vector<uint8_t>* bytes);
inline Base64Status Base64DecodeWide(BSTR s, std::vector<uint8_t>* bytes) {
  return Base64DecodeWide(WideView(s), bytes);
}

}  // namespace ov

#endif  // OV_FRAME_BASE64_H
