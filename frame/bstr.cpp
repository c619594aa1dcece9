/*
 * Reads runtime strings as views of their own memory and allocates new ones from wide or narrow
 * text. The length always comes from the BSTR's prefix, and the builds differ only in the casts
 * their OLECHAR type needs.
 */
#include "frame/bstr.h"

#include <bit>
#include <limits>

#include "frame/text.h"

namespace ov {

static_assert(std::endian::native == std::endian::little,
              "raw code units are the BSTR's memory only on a little-endian host");

std::u16string_view WideView(BSTR s) {
  if (s == nullptr) return {};
#if defined(_WIN32)
  return std::u16string_view(reinterpret_cast<const char16_t*>(s), SysStringLen(s));
#else
  return std::u16string_view(s, SysStringLen(s));
#endif
}

bool IsAbsentOrEmpty(BSTR s) { return s == nullptr || SysStringLen(s) == 0; }

std::span<const uint8_t> RawCodeUnitBytes(BSTR s) {
  if (s == nullptr) return {};
  // Widened to size_t before doubling, so the byte count is not computed in 32 bits. Three code
  // units give 6 bytes.
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s), size_t{SysStringLen(s)} * 2);
}

BSTR AllocBstr(std::u16string_view s) {
  // A BSTR's length prefix counts bytes in 32 bits, which allows half as many code units.
  if (s.size() > std::numeric_limits<UINT>::max() / 2) return nullptr;
  // An empty view may have a null data pointer; this gives the allocation a real one.
  static const OLECHAR kEmpty[1] = {0};
#if defined(_WIN32)
  return SysAllocStringLen(s.empty() ? kEmpty : reinterpret_cast<const OLECHAR*>(s.data()),
                           static_cast<UINT>(s.size()));
#else
  return SysAllocStringLen(s.empty() ? kEmpty : s.data(), static_cast<UINT>(s.size()));
#endif
}

BSTR AnsiToBstr(std::string_view s) { return AllocBstr(AnsiToWide(s)); }

}  // namespace ov
