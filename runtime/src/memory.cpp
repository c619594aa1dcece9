// The runtime's allocator and its test hook.
#include <atomic>
#include <cstdlib>

#include "memory_internal.h"
#include "ovrt/api.h"

namespace {

// Read on every allocation: one atomic load when no hook is set.
std::atomic<const OvAllocationHook*> g_hook{nullptr};

const OvAllocationHook* Hook() { return g_hook.load(std::memory_order_acquire); }

// True when the hook asks this allocation to fail.
bool Refused(const OvAllocationHook* hook, size_t bytes) {
  return hook->fail_next != nullptr && hook->fail_next(bytes, hook->context) != 0;
}

void* Handed(const OvAllocationHook* hook, void* block, size_t bytes) {
  if (block != nullptr && hook->allocated != nullptr) hook->allocated(block, bytes, hook->context);
  return block;
}

}  // namespace

namespace ovrt {

void* MemAlloc(size_t bytes) {
  const OvAllocationHook* hook = Hook();
  if (hook == nullptr) return std::malloc(bytes);
  if (Refused(hook, bytes)) return nullptr;
  return Handed(hook, std::malloc(bytes), bytes);
}

void* MemCalloc(size_t count, size_t size) {
  const OvAllocationHook* hook = Hook();
  if (hook == nullptr) return std::calloc(count, size);
  if (Refused(hook, count * size)) return nullptr;
  return Handed(hook, std::calloc(count, size), count * size);
}

void* MemRealloc(void* block, size_t old_bytes, size_t bytes) {
  const OvAllocationHook* hook = Hook();
  if (hook == nullptr) return std::realloc(block, bytes);
  if (Refused(hook, bytes)) return nullptr;
  // Told before the call, while the old address still names a block.
  if (block != nullptr && hook->released != nullptr) hook->released(block, hook->context);
  void* moved = std::realloc(block, bytes);
  if (moved == nullptr) {
    Handed(hook, block, old_bytes);  // still the caller's
    return nullptr;
  }
  return Handed(hook, moved, bytes);
}

bool HookInstalled() { return Hook() != nullptr; }

void MemFree(void* block) {
  if (block == nullptr) return;
  const OvAllocationHook* hook = Hook();
  if (hook != nullptr && hook->released != nullptr) hook->released(block, hook->context);
  std::free(block);
}

}  // namespace ovrt

extern "C" {

void OvSetAllocationHook(const OvAllocationHook* hook) { g_hook.store(hook, std::memory_order_release); }

}  // extern "C"
