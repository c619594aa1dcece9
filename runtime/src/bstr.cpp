// BSTR: a block of [32-bit byte length][code units][zero code unit], with
// the BSTR pointing just past the length. Freed strings are wiped first:
// pass phrases and plain texts travel through them.
#include <cstring>

#include "memory_internal.h"
#include "ovrt/api.h"

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
// The length prefix is 32 bits; stay well clear of wrapping it.
constexpr size_t kMaxBytes = 0x7FFFFFF0u;

uint8_t* BlockOf(BSTR s) { return reinterpret_cast<uint8_t*>(s) - kPrefix; }

uint32_t ByteLengthOf(BSTR s) {
  uint32_t len;
  std::memcpy(&len, BlockOf(s), sizeof len);
  return len;
}

// Allocates a string of `bytes` bytes, copied from data or zeroed.
BSTR AllocBytes(const void* data, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<uint8_t*>(ovrt::MemAlloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const uint32_t len = static_cast<uint32_t>(bytes);
  std::memcpy(block, &len, sizeof len);
  if (data)
    std::memcpy(block + kPrefix, data, bytes);
  else
    std::memset(block + kPrefix, 0, bytes);
  block[kPrefix + bytes] = 0;
  block[kPrefix + bytes + 1] = 0;
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  size_t n = 0;
  while (psz[n]) ++n;
  if (n > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(psz, n * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(strIn, static_cast<size_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  // psz may point into the old string: copy before freeing.
  BSTR fresh = SysAllocStringLen(psz, len);
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (!bstrString) return;
  uint8_t* block = BlockOf(bstrString);
  explicit_bzero(block, kPrefix + ByteLengthOf(bstrString) + sizeof(OLECHAR));
  ovrt::MemFree(block);
}

UINT SysStringLen(BSTR pbstr) { return pbstr ? ByteLengthOf(pbstr) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? ByteLengthOf(bstr) : 0; }

}  // extern "C"
