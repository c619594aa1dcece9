/*
 * Creates, fills and cuts the byte arrays handed to clients, numbering them from one process-wide
 * start index. A result of known size goes through NewByteArray or ByteArrayFromBytes. One of
 * unknown size is written into a scratch array and then cut by FinishScratchByteArray, which
 * applies the start index in force at that moment.
 */
#include "frame/byte_arrays.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "frame/variant_arrays.h"

namespace ov {

namespace {

// The process-wide array start index. Relaxed ordering gives it the
// semantics of a plain value shared between threads, without a data race.
std::atomic<int32_t> g_array_start_index{0};

}  // namespace

int32_t ArrayStartIndex() { return g_array_start_index.load(std::memory_order_relaxed); }

void SetArrayStartIndex(int32_t index) { g_array_start_index.store(index, std::memory_order_relaxed); }

namespace {

constexpr int64_t kLongMax = std::numeric_limits<LONG>::max();

// True when count elements from lower stay within the LONG index range.
bool FitsFrom(int32_t lower, size_t count) {
  // The first test keeps the casts and the sum within int64_t. From lower 2147483647 one element
  // fits and two do not; a count of 0 fits from any lower.
  return count <= static_cast<size_t>(kLongMax) &&
         static_cast<int64_t>(lower) + static_cast<int64_t>(count) - 1 <= kLongMax;
}

HRESULT NewByteArrayFrom(int32_t lower, size_t count, SAFEARRAY** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!FitsFrom(lower, count)) return E_INVALIDARG;
  SAFEARRAYBOUND bound;
  bound.cElements = static_cast<ULONG>(count);
  bound.lLbound = lower;
  SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
  if (array == nullptr) return E_OUTOFMEMORY;
  *out = array;
  return S_OK;
}

// Cuts array to count elements from new_lower.
HRESULT ResizeByteArray(SAFEARRAY* array, size_t count, LONG new_lower, bool keep_lower) {
  if (array == nullptr) return E_INVALIDARG;
  LONG lower = 0, upper = 0;
  HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
  if (FAILED(hr)) return hr;
  hr = SafeArrayGetUBound(array, 1, &upper);
  if (FAILED(hr)) return hr;
  const uint32_t current = ElementCount(lower, upper);
  // Only shrinking is allowed, so no element appears that was never written.
  if (count > current) return E_INVALIDARG;
  SAFEARRAYBOUND bound;
  bound.cElements = static_cast<ULONG>(count);
  bound.lLbound = keep_lower ? lower : new_lower;
  // Redim replaces count and lower bound together while the leading bytes stay in place. Cutting
  // 100 elements from 0 to 16 from 1 makes the old element 0 the new element 1.
  return SafeArrayRedim(array, &bound);
}

}  // namespace

HRESULT NewByteArray(size_t count, SAFEARRAY** out) { return NewByteArrayFrom(ArrayStartIndex(), count, out); }

HRESULT NewScratchByteArray(size_t room, SAFEARRAY** out) {
  int32_t lower = ArrayStartIndex();
  // Moves the lower bound down just far enough: start index 2147483640 with room 100 gives
  // 2147483548, whose last element is 2147483647. A room beyond the LONG range is left for
  // NewByteArrayFrom to refuse.
  if (room != 0 && room <= static_cast<size_t>(kLongMax) && !FitsFrom(lower, room))
    lower = static_cast<int32_t>(kLongMax - static_cast<int64_t>(room) + 1);
  return NewByteArrayFrom(lower, room, out);
}

HRESULT FinishScratchByteArray(SAFEARRAY* array, size_t count) {
  // Read afresh, since another thread may have changed the index after the scratch array was made.
  const int32_t lower = ArrayStartIndex();
  if (!FitsFrom(lower, count)) return DISP_E_OVERFLOW;
  return ResizeByteArray(array, count, lower, false);
}

HRESULT ShrinkByteArray(SAFEARRAY* array, size_t count) { return ResizeByteArray(array, count, 0, true); }

HRESULT ByteArrayFromBytes(std::span<const uint8_t> bytes, SAFEARRAY** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  SAFEARRAY* raw = nullptr;
  HRESULT hr = NewByteArray(bytes.size(), &raw);
  if (FAILED(hr)) return hr;
  // From here on the early return destroys the array, until release hands it to the caller.
  SafeArrayPtr array(raw);
  if (!bytes.empty()) {
    void* data = nullptr;
    hr = SafeArrayAccessData(array.get(), &data);
    if (FAILED(hr)) return hr;
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array.get());
  }
  *out = array.release();
  return S_OK;
}

}  // namespace ov
