/*
 * Wipes runtime strings and byte arrays over their own stored length before releasing them, and
 * widens narrow text directly into a new string.
 */
#include "frame/secret.h"

#include <climits>

#include "frame/variant_arrays.h"

namespace ov {

void WipeAndFree(BSTR s) {
  // The length is in bytes, so both bytes of each character go.
  if (s != nullptr) OPENSSL_cleanse(s, SysStringByteLen(s));
  SysFreeString(s);
}

BSTR AsciiToBstr(std::string_view text) {
  if (text.size() > UINT_MAX / 2) return nullptr;
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (out == nullptr) return nullptr;
  // Through unsigned char, byte 0xE9 becomes 0x00E9; a signed char would extend to 0xFFE9.
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

void WipeAndDestroy(SAFEARRAY* array) {
  if (array == nullptr) return;
  LONG lower = 0, upper = -1;
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(array, 1, &upper)) &&
      ElementCount(lower, upper) > 0 && SUCCEEDED(SafeArrayAccessData(array, &data))) {
    OPENSSL_cleanse(data, ElementCount(lower, upper));
    SafeArrayUnaccessData(array);
  }
  SafeArrayDestroy(array);
}

}  // namespace ov
