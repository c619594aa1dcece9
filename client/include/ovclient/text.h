// Text conversions at the automation boundary: automation text is UTF-16
// (BSTR), a client's is UTF-8. Both directions take any input: an invalid
// UTF-8 byte becomes U+FFFD, an unpaired surrogate is written as its own
// three-byte form, so nothing is ever cut short.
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
