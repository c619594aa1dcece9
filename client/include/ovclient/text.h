// Text conversions at the automation boundary: automation text is UTF-16
// (BSTR), a client's is UTF-8. Both directions take any input, by the
// runtime's codec here (each maximal ill-formed UTF-8 subsequence and each
// unpaired surrogate becomes one U+FFFD, utf/utf_codec.h) and by the
// platform's converter in the Windows programs, as the library's own Windows
// build converts its texts.
#ifndef OVCLIENT_TEXT_H
#define OVCLIENT_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace ovclient {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Overwrites n bytes at data with zeros in a way the compiler keeps: for
// buffers that held a secret.
void Wipe(void* data, size_t n);

}  // namespace ovclient

#endif  // OVCLIENT_TEXT_H
