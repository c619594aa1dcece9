// SAFEARRAY: a descriptor with the bounds, preceded by a 16-byte header that
// holds what the platform keeps there: the interface id of interface arrays
// (all 16 bytes) or the element type (the 4 bytes just before the
// descriptor). Element data is one block in index order, dimension 1
// varying fastest. Data blocks are wiped before they are freed, since byte
// arrays carry keys and plain text.
#include <atomic>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#include <unordered_map>

#include "memory_internal.h"
#include "ovrt/api.h"
#include "value_size_internal.h"

namespace {

constexpr size_t kHeader = 16;
constexpr ULONG kMaxLocks = 0xFFFF;
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFu;  // sizes are 32-bit on the platform
constexpr USHORT kNotCopiedFeatures = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE;
constexpr USHORT kCallerOwnedData = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

ULONG ElementSize(VARTYPE vt) {
  if (vt == VT_VARIANT) return sizeof(VARIANT);
  if (vt == VT_DECIMAL) return sizeof(DECIMAL);
  return static_cast<ULONG>(ovrt::InPlaceValueSize(vt));
}

uint8_t* HeaderOf(SAFEARRAY* psa) { return reinterpret_cast<uint8_t*>(psa) - kHeader; }

void SetHiddenVartype(SAFEARRAY* psa, VARTYPE vt) {
  const DWORD value = vt;
  std::memcpy(reinterpret_cast<uint8_t*>(psa) - sizeof(DWORD), &value, sizeof value);
}

DWORD HiddenVartype(SAFEARRAY* psa) {
  DWORD value;
  std::memcpy(&value, reinterpret_cast<uint8_t*>(psa) - sizeof(DWORD), sizeof value);
  return value;
}

void SetHiddenIid(SAFEARRAY* psa, REFIID iid) { std::memcpy(HeaderOf(psa), &iid, sizeof(IID)); }

// Number of elements, or false when it does not fit the platform's sizes.
bool CellCount(const SAFEARRAY* psa, uint64_t* count) {
  uint64_t n = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    n *= psa->rgsabound[i].cElements;
    if (n > kMaxDataBytes) return false;
  }
  *count = n;
  return true;
}

bool DataBytes(const SAFEARRAY* psa, size_t* bytes) {
  uint64_t n;
  if (!CellCount(psa, &n)) return false;
  const uint64_t total = n * psa->cbElements;
  if (psa->cbElements && total / psa->cbElements != n) return false;
  if (total > kMaxDataBytes) return false;
  *bytes = static_cast<size_t>(total);
  return true;
}

constexpr USHORT kOwningFeatures = FADF_BSTR | FADF_VARIANT | FADF_UNKNOWN | FADF_DISPATCH;

// Releases the owned contents of cells [first, last): strings, variants and
// interfaces. Arrays of plain values own nothing and are not walked.
void ReleaseOwnedCells(SAFEARRAY* psa, uint64_t first, uint64_t last) {
  if (!psa->pvData || first >= last || (psa->fFeatures & kOwningFeatures) == 0) return;
  uint8_t* base = static_cast<uint8_t*>(psa->pvData);
  const ULONG size = psa->cbElements;
  for (uint64_t i = first; i < last; ++i) {
    uint8_t* cell = base + i * size;
    if (psa->fFeatures & FADF_BSTR) {
      BSTR s;
      std::memcpy(&s, cell, sizeof s);
      SysFreeString(s);
    } else if (psa->fFeatures & FADF_VARIANT) {
      VariantClear(reinterpret_cast<VARIANT*>(cell));
    } else {
      IUnknown* p;
      std::memcpy(&p, cell, sizeof p);
      if (p) p->Release();
    }
  }
}

// Releases the owned contents of cells [first, last) and zeroes them.
void ReleaseCells(SAFEARRAY* psa, uint64_t first, uint64_t last) {
  if (!psa->pvData || first >= last) return;
  ReleaseOwnedCells(psa, first, last);
  explicit_bzero(static_cast<uint8_t*>(psa->pvData) + first * psa->cbElements,
                 static_cast<size_t>((last - first) * psa->cbElements));
}

// Large data blocks are mapped by the runtime itself, not taken from the
// allocator's heap, and a few freed ones are kept wiped for the next array
// of about their size: the next call would otherwise fault every page in
// afresh. Kept out of the heap, they neither pin it nor change how the
// allocator trims it, so the host's own large buffers behave as they would
// without the library. Off while an allocation hook is set, so that its
// tests see every block.
#if defined(__GLIBC__)
#define OV_REUSE_BLOCKS 1
#endif

#if OV_REUSE_BLOCKS
class BlockCache {
 public:
  static constexpr size_t kMinBytes = size_t{1} << 20;
  static constexpr size_t kMaxKept = size_t{256} << 20;

  // Unmaps the kept blocks (the runtime's unload step).
  void ReleaseKept() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : kept_) {
      if (!e.block) continue;
      live_.erase(e.block);
      munmap(e.block, e.capacity);
      kept_total_ -= e.capacity;
      e = Entry{};
    }
  }

  // A zeroed mapped block of at least bytes, or null (the caller then
  // allocates from the heap).
  void* Take(size_t bytes) {
    if (bytes < kMinBytes || ovrt::HookInstalled()) return nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Entry& e : kept_) {
        if (e.block && e.capacity >= bytes && e.capacity / 2 <= bytes) {
          void* block = e.block;
          kept_total_ -= e.capacity;
          e = Entry{};
          return block;  // still in live_
        }
      }
    }
    const size_t capacity = PageRound(bytes);
    void* block = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      live_.emplace(block, capacity);
    } catch (...) {
      munmap(block, capacity);
      return nullptr;
    }
    return block;
  }

  // The capacity of a block Take handed out, or 0 for any other block.
  size_t CapacityOf(void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(block);
    return it == live_.end() ? 0 : it->second;
  }

  // Cuts a mapped block to keep bytes (at least kMinBytes), unless the cut
  // would give back under 1/64 of it: padding taken off a result leaves the
  // block whole, so that it still serves the next array of the same size.
  void Shrink(void* block, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(block);
    if (it == live_.end()) return;
    const size_t capacity = PageRound(bytes);
    if (it->second - capacity <= capacity / 64) return;
    if (munmap(static_cast<uint8_t*>(block) + capacity, it->second - capacity) == 0) it->second = capacity;
  }

  // Takes back a block whose contents are wiped: kept, or unmapped when the
  // cache is full or a hook is set. False for a block Take did not hand out.
  bool Give(void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(block);
    if (it == live_.end()) return false;
    const size_t capacity = it->second;
    if (ovrt::HookInstalled() || capacity > kMaxKept) {
      live_.erase(it);
      munmap(block, capacity);
      return true;
    }
    Entry* slot = nullptr;
    for (Entry& e : kept_)
      if (!e.block) slot = &e;
    // Full: the oldest (first) block makes room.
    for (Entry& e : kept_) {
      if (slot && kept_total_ + capacity <= kMaxKept) break;
      if (!e.block) continue;
      live_.erase(e.block);
      munmap(e.block, e.capacity);
      kept_total_ -= e.capacity;
      e = Entry{};
      slot = &e;
    }
    *slot = Entry{block, capacity};
    kept_total_ += capacity;
    return true;
  }

 private:
  struct Entry {
    void* block = nullptr;
    size_t capacity = 0;
  };
  static size_t PageRound(size_t bytes) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }
  std::mutex mutex_;
  std::unordered_map<void*, size_t> live_;  // every mapped block, kept or in use
  Entry kept_[4];
  size_t kept_total_ = 0;
};

// Never destroyed: an array freed by a static destructor that runs after
// this file's still needs to know whether its block is mapped.
BlockCache& Blocks() {
  static BlockCache* const cache = new BlockCache;
  return *cache;
}

__attribute__((destructor)) void ReleaseKeptBlocks() { Blocks().ReleaseKept(); }
#endif

// A zero-filled data block of bytes (one at least).
void* NewData(size_t bytes) {
#if OV_REUSE_BLOCKS
  if (void* mapped = Blocks().Take(bytes)) return mapped;
#endif
  return ovrt::MemCalloc(1, bytes ? bytes : 1);
}

void FreeData(void* data, size_t bytes) {
  if (!data) return;
  explicit_bzero(data, bytes);
#if OV_REUSE_BLOCKS
  if (bytes >= BlockCache::kMinBytes && Blocks().Give(data)) return;
#endif
  ovrt::MemFree(data);
}

// Cuts a data block of old_bytes to new_bytes (fewer; the dropped tail
// already wiped). Returns the block, moved or not; null when a move failed
// (the old block is then still valid and whole).
void* CutData(void* data, size_t old_bytes, size_t new_bytes) {
#if OV_REUSE_BLOCKS
  if (old_bytes >= BlockCache::kMinBytes && Blocks().CapacityOf(data) != 0) {
    if (new_bytes >= BlockCache::kMinBytes) {
      Blocks().Shrink(data, new_bytes);
      return data;
    }
    // Too small to stay mapped: moved to the heap, so that only large
    // blocks are mapped.
    void* moved = ovrt::MemAlloc(new_bytes ? new_bytes : 1);
    if (!moved) return nullptr;
    std::memcpy(moved, data, new_bytes);
    FreeData(data, old_bytes);
    return moved;
  }
#endif
  return ovrt::MemRealloc(data, old_bytes, new_bytes ? new_bytes : 1);
}

// Offset in cells of the element at rgIndices (dimension 1 first).
HRESULT CellOffset(SAFEARRAY* psa, const LONG* rgIndices, uint64_t* offset) {
  uint64_t cell = 0;
  uint64_t stride = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
    const int64_t rel = static_cast<int64_t>(rgIndices[d]) - b.lLbound;
    if (rel < 0 || static_cast<uint64_t>(rel) >= b.cElements) return DISP_E_BADINDEX;
    cell += static_cast<uint64_t>(rel) * stride;
    stride *= b.cElements;
  }
  *offset = cell;
  return S_OK;
}

std::atomic_ref<ULONG> LockCount(SAFEARRAY* psa) { return std::atomic_ref<ULONG>(psa->cLocks); }

// Copies cells from src into the zeroed data block of dst, deeply.
HRESULT CopyCells(SAFEARRAY* src, SAFEARRAY* dst, uint64_t count) {
  const ULONG size = src->cbElements;
  auto* from = static_cast<uint8_t*>(src->pvData);
  auto* to = static_cast<uint8_t*>(dst->pvData);
  if (src->fFeatures & FADF_BSTR) {
    for (uint64_t i = 0; i < count; ++i) {
      BSTR s;
      std::memcpy(&s, from + i * size, sizeof s);
      BSTR copy = nullptr;
      if (s) {
        copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s));
        if (!copy) return E_OUTOFMEMORY;
      }
      std::memcpy(to + i * size, &copy, sizeof copy);
    }
  } else if (src->fFeatures & FADF_VARIANT) {
    for (uint64_t i = 0; i < count; ++i) {
      HRESULT hr = VariantCopy(reinterpret_cast<VARIANT*>(to + i * size), reinterpret_cast<VARIANT*>(from + i * size));
      if (FAILED(hr)) return hr;
    }
  } else {
    std::memcpy(to, from, static_cast<size_t>(count * size));
    if (src->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      for (uint64_t i = 0; i < count; ++i) {
        IUnknown* p;
        std::memcpy(&p, to + i * size, sizeof p);
        if (p) p->AddRef();
      }
    }
  }
  return S_OK;
}

}  // namespace

extern "C" {

HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_POINTER;
  *ppsaOut = nullptr;
  if (cDims == 0 || cDims > 0xFFFF) return E_INVALIDARG;
  const size_t bytes = kHeader + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<uint8_t*>(ovrt::MemCalloc(1, bytes));
  if (!block) return E_OUTOFMEMORY;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHeader);
  psa->cDims = static_cast<USHORT>(cDims);
  *ppsaOut = psa;
  return S_OK;
}

HRESULT SafeArrayAllocData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->pvData) return E_INVALIDARG;
  size_t bytes;
  if (!DataBytes(psa, &bytes)) return E_OUTOFMEMORY;
  // An empty array still gets a data pointer, as on the platform.
  psa->pvData = NewData(bytes);
  return psa->pvData ? S_OK : E_OUTOFMEMORY;
}

HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (LockCount(psa).load() > 0) return DISP_E_ARRAYISLOCKED;
  ovrt::MemFree(HeaderOf(psa));
  return S_OK;
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (LockCount(psa).load() > 0) return DISP_E_ARRAYISLOCKED;
  if (!psa->pvData) return S_OK;
  uint64_t count = 0;
  size_t bytes = 0;
  if (!CellCount(psa, &count) || !DataBytes(psa, &bytes)) return E_UNEXPECTED;
  if (psa->fFeatures & kCallerOwnedData) {  // the caller's memory
    ReleaseCells(psa, 0, count);
    return S_OK;
  }
  ReleaseOwnedCells(psa, 0, count);
  FreeData(psa->pvData, bytes);  // wipes the block once
  psa->pvData = nullptr;
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (LockCount(psa).load() > 0) return DISP_E_ARRAYISLOCKED;
  HRESULT hr = SafeArrayDestroyData(psa);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(psa);
}

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_POINTER;
  *ppsaOut = nullptr;
  const ULONG size = ElementSize(vt);
  if (size == 0) return E_INVALIDARG;
  SAFEARRAY* psa = nullptr;
  HRESULT hr = SafeArrayAllocDescriptor(cDims, &psa);
  if (FAILED(hr)) return hr;
  psa->cbElements = size;
  switch (vt) {
    case VT_DISPATCH:
      psa->fFeatures = FADF_HAVEIID | FADF_DISPATCH;
      SetHiddenIid(psa, IID_IDispatch);
      break;
    case VT_UNKNOWN:
      psa->fFeatures = FADF_HAVEIID | FADF_UNKNOWN;
      SetHiddenIid(psa, IID_IUnknown);
      break;
    case VT_BSTR:
      psa->fFeatures = FADF_HAVEVARTYPE | FADF_BSTR;
      SetHiddenVartype(psa, vt);
      break;
    case VT_VARIANT:
      psa->fFeatures = FADF_HAVEVARTYPE | FADF_VARIANT;
      SetHiddenVartype(psa, vt);
      break;
    default:
      psa->fFeatures = FADF_HAVEVARTYPE;
      SetHiddenVartype(psa, vt);
      break;
  }
  *ppsaOut = psa;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  if (!rgsabound) return nullptr;
  SAFEARRAY* psa = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, cDims, &psa))) return nullptr;
  // The caller lists dimension 1 first; the descriptor keeps them reversed.
  for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
  if (FAILED(SafeArrayAllocData(psa))) {
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
  *plUbound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  if (psa->fFeatures & FADF_RECORD)
    *pvt = VT_RECORD;
  else if ((psa->fFeatures & (FADF_HAVEIID | FADF_DISPATCH)) == (FADF_HAVEIID | FADF_DISPATCH))
    *pvt = VT_DISPATCH;
  else if (psa->fFeatures & FADF_HAVEIID)
    *pvt = VT_UNKNOWN;
  else if (psa->fFeatures & FADF_HAVEVARTYPE)
    *pvt = static_cast<VARTYPE>(HiddenVartype(psa));
  else
    return E_INVALIDARG;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  auto locks = LockCount(psa);
  ULONG n = locks.load();
  do {
    if (n >= kMaxLocks) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(n, n + 1));
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  auto locks = LockCount(psa);
  ULONG n = locks.load();
  do {
    if (n == 0) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(n, n - 1));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
  if (!psa || !rgIndices || !ppvData) return E_INVALIDARG;
  *ppvData = nullptr;
  if (!psa->pvData) return E_INVALIDARG;
  uint64_t cell;
  HRESULT hr = CellOffset(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  *ppvData = static_cast<uint8_t*>(psa->pvData) + cell * psa->cbElements;
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  const bool pointer_cell = psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH);
  if (!pv && !pointer_cell) return E_INVALIDARG;
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  if (psa->fFeatures & FADF_VARIANT) {
    hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<VARIANT*>(pv));
  } else if (psa->fFeatures & FADF_BSTR) {
    BSTR src = static_cast<BSTR>(pv);
    BSTR copy = nullptr;
    if (src) copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src), SysStringByteLen(src));
    if (src && !copy) {
      hr = E_OUTOFMEMORY;
    } else {
      BSTR old;
      std::memcpy(&old, cell, sizeof old);
      std::memcpy(cell, &copy, sizeof copy);
      SysFreeString(old);
    }
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* fresh = static_cast<IUnknown*>(pv);
    if (fresh) fresh->AddRef();
    IUnknown* old;
    std::memcpy(&old, cell, sizeof old);
    std::memcpy(cell, &fresh, sizeof fresh);
    if (old) old->Release();
  } else {
    std::memcpy(cell, pv, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  if (psa->fFeatures & FADF_VARIANT) {
    VARIANT* out = static_cast<VARIANT*>(pv);
    VariantInit(out);
    hr = VariantCopy(out, static_cast<VARIANT*>(cell));
  } else if (psa->fFeatures & FADF_BSTR) {
    BSTR src;
    std::memcpy(&src, cell, sizeof src);
    BSTR copy = nullptr;
    if (src) {
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src), SysStringByteLen(src));
      if (!copy) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) *static_cast<BSTR*>(pv) = copy;
  } else {
    std::memcpy(pv, cell, psa->cbElements);
    if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      IUnknown* p = *static_cast<IUnknown**>(pv);
      if (p) p->AddRef();
    }
  }
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  SAFEARRAY* copy = nullptr;
  HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &copy);
  if (FAILED(hr)) return hr;
  std::memcpy(HeaderOf(copy), HeaderOf(psa), kHeader);
  copy->fFeatures = psa->fFeatures & ~kNotCopiedFeatures;
  copy->cbElements = psa->cbElements;
  std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
  if (psa->pvData) {
    uint64_t count = 0;
    hr = CellCount(psa, &count) ? SafeArrayAllocData(copy) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = CopyCells(psa, copy, count);
    if (FAILED(hr)) {
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew || (psa->fFeatures & FADF_FIXEDSIZE)) return E_INVALIDARG;
  if (LockCount(psa).load() > 0) return DISP_E_ARRAYISLOCKED;
  // The last dimension varies slowest, so resizing it keeps every other
  // element where it is: only the tail of the block changes.
  SAFEARRAYBOUND& last = psa->rgsabound[0];
  uint64_t old_count = 0;
  size_t old_bytes = 0;
  if (!CellCount(psa, &old_count) || !DataBytes(psa, &old_bytes)) return E_UNEXPECTED;
  const SAFEARRAYBOUND saved = last;
  last = *psaboundNew;
  uint64_t new_count = 0;
  size_t new_bytes = 0;
  if (!CellCount(psa, &new_count) || !DataBytes(psa, &new_bytes)) {
    last = saved;
    return E_OUTOFMEMORY;
  }
  if (!psa->pvData || new_bytes == old_bytes) return S_OK;
  if (psa->fFeatures & kCallerOwnedData) {
    last = saved;
    return E_INVALIDARG;  // the block is not ours to move
  }
  if (new_bytes < old_bytes) {
    // Shrinking: the dropped tail is released and wiped, then the block is
    // cut in place, so the kept bytes are never copied (and never left
    // behind in a freed copy).
    ReleaseCells(psa, new_count, old_count);
    void* cut = CutData(psa->pvData, old_bytes, new_bytes);
    if (cut) psa->pvData = cut;  // a failed cut keeps the larger block, still valid
    return S_OK;
  }
  void* fresh = NewData(new_bytes);
  if (!fresh) {
    last = saved;
    return E_OUTOFMEMORY;
  }
  std::memcpy(fresh, psa->pvData, old_bytes);
  FreeData(psa->pvData, old_bytes);
  psa->pvData = fresh;
  return S_OK;
}

}  // extern "C"
