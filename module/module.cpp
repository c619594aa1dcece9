#include "module/module.h"

#include <atomic>
#include <mutex>

#include "frame/com_object.h"
#include "frame/crypto_init.h"
#include "frame/module_state.h"
#include "hash/digest.h"
#include "module/class_table.h"
#include "random/prng_state.h"

namespace ov {

namespace {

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
ClassFactory* g_factories[kMaxClasses] = {};

}  // namespace

void ModuleLoad() {
  // The class table is constant data; remember where the module lives.
  RememberModulePath();
  // OpenSSL 3 locks its shared state itself, so no lock table is installed;
  // the error strings, digests, ciphers and providers are prepared here.
  EnsureCryptoProviders();
  CallScope scope;  // the machine-state seed goes to the library's generator
  RandomOnLoad();
}

void ModuleUnload() {
  RandomOnUnload();
  ReleaseDigestContexts();
  ReleaseCryptoProviders();
#if defined(_WIN32)
  ReleaseModuleTypeLibrary();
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
