#include "keys/hex_text.h"

#include <cstring>
#include <string>

#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/bstr.h"
#include "frame/hex.h"
#include "frame/text.h"

namespace ov {

namespace {

constexpr HRESULT kInvalidBigNumber = CatalogueCode(0xC2050303);

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// --- Big numbers ------------------------------------------------------------------------

OsslPtr<BIGNUM> HexToBignum(BSTR text) {
  if (IsAbsentOrEmpty(text)) return nullptr;
  return HexToBignum(WideView(text));
}

OsslPtr<BIGNUM> HexToBignum(std::u16string_view text) {
  if (text.empty()) return nullptr;
  std::string narrow = WideToAnsi(text);
  WipeOnExit wipe_narrow(narrow);
  std::string_view s = narrow;
  size_t start = s.starts_with('-') ? 1 : 0;
  size_t end = start;
  while (end < s.size() && IsHexDigit(s[end])) ++end;
  if (end == start) {
    // No leading digit: the value zero (BN_hex2bn refuses such text).
    return OsslPtr<BIGNUM>(BN_new());
  }
  // BN_hex2bn reads the same leading run; the copy ends it with a
  // terminator, whatever follows in the text (a zero byte included).
  std::string run(s.substr(0, end));
  WipeOnExit wipe_run(run);
  BIGNUM* value = nullptr;
  if (BN_hex2bn(&value, run.c_str()) == 0) return nullptr;
  return OsslPtr<BIGNUM>(value);
}

BSTR BignumToHex(const BIGNUM* value) {
  if (value == nullptr) return AllocBstr(std::u16string_view());
  char* text = BN_bn2hex(value);
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  BSTR result = AsciiToBstr(std::string_view(text, length));
  OPENSSL_clear_free(text, length + 1);
  return result;
}

HRESULT GetBignumProperty(bool structure_present, const BIGNUM* component, BSTR* out, const char* source) {
  if (!structure_present) return ReportCatalogueError(E_OUTOFMEMORY, source);
  if (out == nullptr) return ReportCatalogueError(E_INVALIDARG, source);
  *out = BignumToHex(component);
  if (*out == nullptr) return ReportCatalogueError(E_FAIL, source);
  return S_OK;
}

HRESULT ParseBignumProperty(bool structure_present, BSTR text, OsslPtr<BIGNUM>* value, const char* source) {
  if (!structure_present) return ReportCatalogueError(E_OUTOFMEMORY, source);
  *value = HexToBignum(text);
  if (*value == nullptr) return ReportCatalogueError(kInvalidBigNumber, source);
  return S_OK;
}

void WipeBignum(const BIGNUM* value) {
  // The component belongs to a structure that is about to release it;
  // clearing its digits first is the BN_clear_free the set0 functions skip.
  if (value != nullptr) BN_clear(const_cast<BIGNUM*>(value));
}

// --- Byte strings ------------------------------------------------------------------------

HRESULT CheckHexInput(BSTR hex, HRESULT empty_code, HRESULT odd_code, const char* source) {
  UINT length = SysStringLen(hex);
  if (length == 0) return ReportCatalogueError(empty_code, source);
  if (length % 2 != 0) return ReportCatalogueError(odd_code, source);
  return S_OK;
}

SecretBytes DecodeHexHalf(BSTR hex) { return SecretBytes(HexDecodeWide(hex, SysStringLen(hex) / 2)); }

}  // namespace ov
