#include "frame/module_state.h"

#include <atomic>

#include "runtime/os/os.h"

namespace ov {

namespace {

std::atomic<LONG> g_object_count{0};

// Function-local, so it is ready whenever the load hook runs: a global
// with a constructor might be initialised after that hook.
std::string& ModulePathStorage() {
  static std::string path;
  return path;
}

}  // namespace

void ModuleAddRef() { g_object_count.fetch_add(1, std::memory_order_relaxed); }
void ModuleRelease() { g_object_count.fetch_sub(1, std::memory_order_acq_rel); }
LONG ModuleObjectCount() { return g_object_count.load(std::memory_order_acquire); }

std::string ModulePath() { return ModulePathStorage(); }

void RememberModulePath() {
  ModulePathStorage() = ovos::ModuleFullPathOf(reinterpret_cast<const void*>(&RememberModulePath));
}

#if defined(_WIN32)
namespace {

// The module's own type library, loaded when a client first asks for a type
// description.
std::atomic<ITypeLib*> g_type_library{nullptr};

}  // namespace

HRESULT ModuleTypeInfo(REFIID iid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  ITypeLib* lib = g_type_library.load(std::memory_order_acquire);
  if (lib == nullptr) {
    const std::wstring path = ovos::ModuleWidePathOf(reinterpret_cast<const void*>(&ModuleTypeInfo));
    if (path.empty()) return E_UNEXPECTED;
    ITypeLib* loaded = nullptr;
    // REGKIND_NONE: loading for dispatch registers nothing.
    const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &loaded);
    if (FAILED(hr)) return hr;
    if (g_type_library.compare_exchange_strong(lib, loaded, std::memory_order_acq_rel)) {
      lib = loaded;
    } else {
      loaded->Release();  // another thread was first; lib holds its library
    }
  }
  return lib->GetTypeInfoOfGuid(iid, info);
}

void ReleaseModuleTypeLibrary() {
  if (ITypeLib* lib = g_type_library.exchange(nullptr, std::memory_order_acq_rel)) lib->Release();
}
#endif

}  // namespace ov
