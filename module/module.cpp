#include "frame/module.h"

#include <atomic>
#include <mutex>

#include "frame/class_table.h"
#include "frame/com_object.h"
#include "frame/crypto_init.h"
#include "random/prng_state.h"
#include "runtime/os/os.h"

namespace ov {

namespace {

std::atomic<LONG> g_object_count{0};

// One class object per class, made on first request and kept until unload,
// so every request for a class gets the same object.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(const ClassEntry* entry) : entry_(entry) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The class object lives as long as the module; references do not count
  // towards unloading, locks do.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    return entry_->create(outer, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      ModuleAddRef();
    else
      ModuleRelease();
    return S_OK;
  }

 private:
  const ClassEntry* entry_;
};

std::mutex g_factories_lock;
ClassFactory* g_factories[16] = {};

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

void ModuleLoad() {
  // The class table is constant data; remember where the module lives.
  // Resolved now: a relative load path means the directory current at load.
  ModulePathStorage() = ovos::ModuleFullPathOf(reinterpret_cast<const void*>(&ModuleLoad));
  // OpenSSL 3 locks its shared state itself, so no lock table is installed;
  // the error strings, digests, ciphers and providers are prepared here.
  EnsureCryptoProviders();
  CallScope scope;  // the machine-state seed goes to the library's generator
  RandomOnLoad();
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
#endif

void ModuleUnload() {
  RandomOnUnload();
  ReleaseCryptoProviders();
#if defined(_WIN32)
  if (ITypeLib* lib = g_type_library.exchange(nullptr, std::memory_order_acq_rel)) lib->Release();
#endif
  std::lock_guard<std::mutex> hold(g_factories_lock);
  for (ClassFactory*& factory : g_factories) {
    delete factory;
    factory = nullptr;
  }
}

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  const ClassEntry* entry = FindClass(rclsid);
  if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  size_t index = static_cast<size_t>(entry - ClassTable());
  ClassFactory* factory;
  {
    std::lock_guard<std::mutex> hold(g_factories_lock);
    if (g_factories[index] == nullptr) {
      g_factories[index] = new (std::nothrow) ClassFactory(entry);
      if (g_factories[index] == nullptr) return E_OUTOFMEMORY;
    }
    factory = g_factories[index];
  }
  return factory->QueryInterface(riid, ppv);
}

HRESULT CanUnloadNow() { return ModuleObjectCount() == 0 ? S_OK : S_FALSE; }

}  // namespace ov
