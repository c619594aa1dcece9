// GUID constants and their registry text form.
#include "ovrt/api.h"
#include "ovrt/dispatch.h"

namespace {

// Defines the GUID constants and converts GUIDs to and from their braced text of 38 characters.
// Standard builds the ids that differ only in their first field. Parsing checks the whole shape
// first and then reads each field at a fixed offset, while StringFromGUID2 writes the same layout
// in upper case.
constexpr GUID Standard(uint32_t data1) { return {data1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

// The terminator is no hex digit either, so it gives -1 and stops a reader there.
int HexValue(OLECHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each digit shifts the earlier ones up four bits: "1F" gives 1, then 1 * 16 + 15 = 31. On a bad
// digit value is left alone.
bool ReadHex(LPCOLESTR s, int digits, uint64_t* value) {
  uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int h = HexValue(s[i]);
    if (h < 0) return false;
    v = v << 4 | static_cast<uint64_t>(h);
  }
  *value = v;
  return true;
}

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", either case.
bool ParseBraced(LPCOLESTR s, GUID* out) {
  // Checking each character before the next is read never runs past a
  // shorter string's terminator.
  static const char kShape[] = "{########-####-####-####-############}";
  for (int i = 0; kShape[i]; ++i) {
    if (!s[i]) return false;
    if (kShape[i] == '#' ? HexValue(s[i]) < 0 : s[i] != static_cast<OLECHAR>(kShape[i])) return false;
  }
  // The shape fills indexes 0 to 37, all found non-zero by now, so index 38 can be read; text
  // after the closing brace is refused.
  if (s[38] != 0) return false;
  uint64_t v = 0;
  GUID g;
  // The results of ReadHex can be ignored, as the loop above found a hex digit at each position
  // read.
  ReadHex(s + 1, 8, &v);
  g.Data1 = static_cast<uint32_t>(v);
  ReadHex(s + 10, 4, &v);
  g.Data2 = static_cast<uint16_t>(v);
  ReadHex(s + 15, 4, &v);
  g.Data3 = static_cast<uint16_t>(v);
  // Where each byte's two digits start: 20 and 22 are the fourth group, 24 is a dash, and the last
  // group runs from 25.
  static const int kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    ReadHex(s + kByteAt[i], 2, &v);
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *out = g;
  return true;
}

}  // namespace

extern "C" {

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = Standard(0x00000000);
const IID IID_IClassFactory = Standard(0x00000001);
const IID IID_IMarshal = Standard(0x00000003);
const IID IID_IStream = Standard(0x0000000C);
const IID IID_IDispatch = Standard(0x00020400);
const IID IID_ITypeInfo = Standard(0x00020401);
const IID IID_ITypeLib = Standard(0x00020402);
const IID IID_IOvSlotDispatch = {0x5C1E7A93, 0x2D84, 0x4B6F, {0x9A, 0x31, 0xE7, 0x0C, 0x4D, 0x58, 0xB2, 0x16}};
const IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A,
                                           {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnectionPoints = {0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnections = {0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IObjectSafety = {0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax) {
  constexpr int kChars = 39;  // with the terminator
  if (!lpsz || cchMax < kChars) return 0;
  static const char kDigits[] = "0123456789ABCDEF";
  int k = 0;
  auto put_hex = [&](uint64_t v, int digits) {
    // Highest digit first: 0x1A with two digits writes '1' from the shift by 4, then 'A' from the
    // shift by 0.
    for (int i = digits - 1; i >= 0; --i) lpsz[k++] = static_cast<OLECHAR>(kDigits[(v >> (4 * i)) & 0xF]);
  };
  lpsz[k++] = '{';
  put_hex(rguid.Data1, 8);
  lpsz[k++] = '-';
  put_hex(rguid.Data2, 4);
  lpsz[k++] = '-';
  put_hex(rguid.Data3, 4);
  lpsz[k++] = '-';
  put_hex(rguid.Data4[0], 2);
  put_hex(rguid.Data4[1], 2);
  lpsz[k++] = '-';
  // Data4 is written byte by byte, so its text does not depend on the machine's byte order.
  for (int i = 2; i < 8; ++i) put_hex(rguid.Data4[i], 2);
  lpsz[k++] = '}';
  lpsz[k++] = 0;
  return kChars;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz) {  // the platform reads a null string as the null GUID
    *pclsid = GUID_NULL;
    return S_OK;
  }
  // A failed parse leaves the null GUID in the output, not a half-read one.
  if (!ParseBraced(lpsz, pclsid)) {
    *pclsid = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return CLSIDFromString(lpsz, lpiid); }

}  // extern "C"
