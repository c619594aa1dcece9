// Byte arrays: the byte arrays the library creates for its clients.
//
// Every byte array the library creates for a client (a one-dimensional
// VT_UI1 safe array) has the array start index as its lower bound. The
// index is one process-wide value, 0 at load, that any thread may read or
// write at any time; it has no effect on input arrays.
#ifndef OV_FRAME_BYTE_ARRAYS_H
#define OV_FRAME_BYTE_ARRAYS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ovplatform.h"

namespace ov {

// ArrayStartIndex returns the current array start index.
int32_t ArrayStartIndex();

// SetArrayStartIndex sets the array start index; any value is accepted.
void SetArrayStartIndex(int32_t index);

// NewByteArray creates a byte array of count zeroed elements whose lower
// bound is the array start index at this moment, and stores it in *out
// (cleared first). Returns S_OK; E_POINTER for a null out; E_INVALIDARG when
// count, or the upper bound it gives, does not fit a LONG; E_OUTOFMEMORY when
// the runtime cannot allocate. The caller must release the array with
// SafeArrayDestroy (or hand it to the client).
HRESULT NewByteArray(size_t count, SAFEARRAY** out);

// A byte array sized before its result is known (room elements, cut to the
// result with FinishScratchByteArray). Its lower bound is the array start
// index, moved down as far as needed for room elements to fit the index
// range, so that only a result that itself does not fit is refused. Returns
// what NewByteArray returns.
HRESULT NewScratchByteArray(size_t room, SAFEARRAY** out);

// Cuts a scratch byte array to its first count elements and gives it the
// array start index as its lower bound. Returns DISP_E_OVERFLOW, leaving the array
// as it was, when count elements from that index do not fit a LONG, else
// what ShrinkByteArray returns.
HRESULT FinishScratchByteArray(SAFEARRAY* array, size_t count);

// ShrinkByteArray cuts a byte array to its first count elements, keeping
// its lower bound. Returns S_OK, E_INVALIDARG when count exceeds the current
// length, or the runtime's failure code.
HRESULT ShrinkByteArray(SAFEARRAY* array, size_t count);

// ByteArrayFromBytes creates a byte array as NewByteArray does, filled with
// bytes. On failure *out is null and nothing is left allocated.
HRESULT ByteArrayFromBytes(std::span<const uint8_t> bytes, SAFEARRAY** out);

// SafeArrayPtr owns one safe array and destroys it with SafeArrayDestroy.
struct SafeArrayDeleter {
  void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using SafeArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

}  // namespace ov

#endif  // OV_FRAME_BYTE_ARRAYS_H
