// The runtime's one allocator: every block it hands out on behalf of a
// caller (strings, arrays, task memory, error objects) comes from here, so
// the allocation hook of api.h sees them all. Not installed; nothing
// outside runtime/src includes it.
#ifndef OVRT_SRC_MEMORY_INTERNAL_H
#define OVRT_SRC_MEMORY_INTERNAL_H

#include <cstddef>
#include <new>

namespace ovrt {

// As malloc, calloc and realloc; null on failure (also when the hook says
// so). MemRealloc with a null block allocates; a failed MemRealloc leaves
// the block (of old_bytes) as it was. Release with MemFree (null is ignored).
void* MemAlloc(size_t bytes);
void* MemCalloc(size_t count, size_t size);
void* MemRealloc(void* block, size_t old_bytes, size_t bytes);
void MemFree(void* block);
// True while an allocation hook is set: then blocks are not kept for reuse.
bool HookInstalled();

// A base for runtime objects handed to callers: their storage comes from
// the allocator above. Construct with new (std::nothrow).
struct MemObject {
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return MemAlloc(bytes); }
  static void operator delete(void* block) noexcept { MemFree(block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { MemFree(block); }
};

}  // namespace ovrt

#endif  // OVRT_SRC_MEMORY_INTERNAL_H
