// Key values as hexadecimal text: the big numbers of the key classes
// (ov_c_RSAKey, ov_c_DSAKey and ov_c_DHKey expose every component this way)
// with the property get and put steps built on that form, and the byte
// strings (digests, raw operands) their methods take.
//
// Nothing here throws; every failure is a status code, reported with the
// caller's error source.
#ifndef OV_KEYS_HEX_TEXT_H
#define OV_KEYS_HEX_TEXT_H

#include <openssl/bn.h>

#include <string_view>

#include "frame/ossl_ptr.h"
#include "frame/secret.h"
#include "ovplatform.h"

namespace ov {

// --- Big numbers as hexadecimal text --------------------------------------------
//
// Output: upper-case digits, most significant first, two per byte counted
// from the highest non-zero byte (five reads 05); zero reads 0; a negative
// value has a leading minus sign; an absent component reads as the empty
// string. Input: the text in the system code page, then an optional minus
// sign and the longest leading run of hexadecimal digits in either case;
// everything after is ignored and a text without a leading digit is zero.

// HexToBignum parses text by the input rule. Returns null for a null or
// empty text, and when allocation fails; otherwise a new big number the
// caller owns.
OsslPtr<BIGNUM> HexToBignum(BSTR text);
OsslPtr<BIGNUM> HexToBignum(std::u16string_view text);

// BignumToHex returns a new string with the text form of value (an empty
// string for a null value), or null when conversion or allocation fails.
// The caller must release the result with SysFreeString.
BSTR BignumToHex(const BIGNUM* value);

// GetBignumProperty is the body of every hex property getter: E_OUTOFMEMORY
// when the structure is absent, E_INVALIDARG for a null out, E_FAIL when the
// text cannot be made; each reported with source.
[[nodiscard]] HRESULT GetBignumProperty(bool structure_present, const BIGNUM* component, BSTR* out, const char* source);

// ParseBignumProperty runs the checks of every hex property setter and
// parses text into *value: E_OUTOFMEMORY when the structure is absent,
// 0xC2050303 when HexToBignum gives nothing; each reported with source. The
// caller stores *value in place of the old component (see ReplaceBignum).
[[nodiscard]] HRESULT ParseBignumProperty(bool structure_present, BSTR text, OsslPtr<BIGNUM>* value, const char* source);

// WipeBignum clears the digits of a component that a setter is about to
// release through an OpenSSL set0 function (which frees public components
// without clearing them). Accepts null.
void WipeBignum(const BIGNUM* value);

// --- Byte strings as hexadecimal text ---------------------------------------------

// CheckHexInput is the first check of a method's hexadecimal byte input:
// empty_code for an absent or empty text, odd_code for an odd number of
// digits; each reported with source.
[[nodiscard]] HRESULT CheckHexInput(BSTR hex, HRESULT empty_code, HRESULT odd_code, const char* source);

// DecodeHexHalf decodes hex to half its length in characters (see
// HexDecodeWide), into a buffer wiped on release.
SecretBytes DecodeHexHalf(BSTR hex);

}  // namespace ov

#endif  // OV_KEYS_HEX_TEXT_H
