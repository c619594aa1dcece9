// The hexadecimal decoders: HexDecode on narrow text, HexDecodeWide on
// UTF-16 text and the library object's HexToBLOB, under the lenient digit
// rule (every character decodes, an odd last character pairs with the
// terminator, the text ends at its first zero character).
//
// Input: one byte choosing the byte limit and the array start index, the
// rest the text (narrow as is, wide as UTF-16 code units, low byte first).
#include <cstdint>
#include <string_view>

#include "OrvaneLib.h"
#include "frame/bstr.h"
#include "frame/byte_arrays.h"
#include "frame/hex.h"
#include "frame/text.h"
#include "library/Cov_c_Library.h"
#include "support.h"

namespace {

// The digit rule, written out independently of the library.
uint8_t Nibble(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  const uint32_t upper = (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  return static_cast<uint8_t>((upper - 55) & 0xF);
}

const LONG kStartIndexes[] = {0, 1, -1, 7, INT32_MAX, INT32_MIN, INT32_MAX - 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovfuzz::Reader in(data, size);
  const uint8_t mode = in.U8();
  const size_t max = mode & 0x0F;  // 0: no limit
  const std::span<const uint8_t> rest = in.Rest();
  std::string_view narrow(reinterpret_cast<const char*>(rest.data()), rest.size());
  narrow = narrow.substr(0, narrow.find('\0'));

  const std::vector<uint8_t> bytes = ov::HexDecode(narrow, max);
  const size_t pairs = (narrow.size() + 1) / 2;
  OVFUZZ_CHECK(bytes.size() == (max != 0 && max < pairs ? max : pairs));
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t low = 2 * i + 1 < narrow.size() ? static_cast<uint8_t>(narrow[2 * i + 1]) : 0;
    OVFUZZ_CHECK(bytes[i] == (Nibble(static_cast<uint8_t>(narrow[2 * i])) << 4 | Nibble(low)));
  }

  const std::u16string all = ovfuzz::WideFromBytes(rest);
  OVFUZZ_CHECK(ov::HexDecodeWide(all, max) == ov::HexDecode(ov::WideToAnsi(all), max));
  const std::u16string wide = all.substr(0, all.find(u'\0'));

  // HexToBLOB pairs the code units themselves.
  const LONG start = kStartIndexes[(mode >> 4) % (sizeof kStartIndexes / sizeof kStartIndexes[0])];
  ov::SetArrayStartIndex(start);
  Iov_c_Library* library = nullptr;
  OVFUZZ_CHECK(ov::Cov_c_Library::CreateInstance(nullptr, IID_Iov_c_Library, reinterpret_cast<void**>(&library)) ==
               S_OK);
  ov::Bstr text(SysAllocStringLen(all.data(), static_cast<UINT>(all.size())));
  SAFEARRAY* array = nullptr;
  const HRESULT hr = library->HexToBLOB(text.get(), &array);
  const bool even = !wide.empty() && wide.size() % 2 == 0;
  const bool fits = static_cast<int64_t>(start) + static_cast<int64_t>(wide.size() / 2) - 1 <= INT32_MAX;
  if (even && fits) {
    OVFUZZ_CHECK(hr == S_OK && array != nullptr);
    std::vector<uint8_t> expected(wide.size() / 2);
    for (size_t i = 0; i < expected.size(); ++i)
      expected[i] = static_cast<uint8_t>(Nibble(wide[2 * i]) << 4 | Nibble(wide[2 * i + 1]));
    ovfuzz::CheckByteArray(array, start, expected);
  } else {
    OVFUZZ_CHECK(FAILED(hr) && array == nullptr);
  }
  SafeArrayDestroy(array);
  library->Release();
  ov::SetArrayStartIndex(0);
  SetErrorInfo(0, nullptr);
  return 0;
}
