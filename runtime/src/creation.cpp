// Creation by name: ProgID and CLSID lookups in the registry, and class
// objects of the in-process servers that InprocServer32 names.
//
// Each module path is loaded once and kept in a process-wide table until
// CoFreeUnusedLibraries finds that the module agrees to go (DllCanUnloadNow).
// A module taking part in a CoCreateInstance or CoGetClassObject call is
// never unloaded during that call. As on the platform, a class object that
// a caller keeps from CoGetClassObject does not keep its module loaded:
// the caller locks the server (IClassFactory::LockServer) for that.
//
// What the registry said of a ProgID (its CLSID) and of a CLSID (its
// server's path) is kept for the process while the stores' change stamp
// stays the same: any registration, by this process or another, makes the
// next creation read the registry again.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "os.h"
#include "ovrt/api.h"
#include "registry_internal.h"

namespace {

using ovrt::Utf16FromUtf8;
using ovrt::reg::SetErrorText;

typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*CanUnloadNowFn)();

struct LoadedModule {
  std::string path;
  ovos::Module module;
  GetClassObjectFn get_class_object = nullptr;
  CanUnloadNowFn can_unload_now = nullptr;  // without it the module stays
  int busy = 0;                             // calls in progress
};

// Recursive: a module's load hook may itself create objects by name.
std::recursive_mutex& TableLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// Never destroyed: modules still loaded at exit stay mapped, as on the
// platform, so that no module is unloaded under a late caller.
std::vector<std::unique_ptr<LoadedModule>>& Table() {
  static auto* table = new std::vector<std::unique_ptr<LoadedModule>>;
  return *table;
}

std::string GuidText(REFGUID guid) {
  OLECHAR text[40];
  StringFromGUID2(guid, text, 40);
  return ovrt::Utf8FromUtf16(text);
}

// The default value of HKCR\path; a missing key or value gives `missing`.
HRESULT ReadDefault(const std::string& path, HRESULT missing, std::string* value) {
  const LONG err = ovrt::reg::ReadString(HKEY_CLASSES_ROOT, path.c_str(), nullptr, value);
  if (err == ERROR_SUCCESS) return S_OK;
  if (err == ERROR_FILE_NOT_FOUND) return missing;
  return REGDB_E_READREGDB;
}

// Look-ups by name and by class, valid for one change stamp.
class LookupCache {
 public:
  // Starts a look-up: the stamp to check and keep with what is read. An
  // empty stamp (a batch open, a store unreadable) matches nothing.
  static std::string Stamp() {
    std::string stamp;
    ovrt::reg::ChangeStamp(&stamp);
    return stamp;
  }

  bool Find(const std::string& key, const std::string& stamp, std::string* value) {
    if (stamp.empty()) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    if (stamp != stamp_) return false;
    auto found = entries_.find(key);
    if (found == entries_.end()) return false;
    *value = found->second;
    return true;
  }

  void Keep(const std::string& key, const std::string& stamp, const std::string& value) {
    if (stamp.empty()) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (stamp != stamp_) {
      entries_.clear();
      stamp_ = stamp;
    }
    entries_[key] = value;
  }

 private:
  std::mutex mutex_;
  std::string stamp_;
  std::unordered_map<std::string, std::string> entries_;  // "P"+ProgID -> CLSID text, "C"+CLSID -> path
};

// Never destroyed, as the module table.
LookupCache& Lookups() {
  static auto* cache = new LookupCache;
  return *cache;
}

// The server path of clsid, from the cache or the registry.
HRESULT ServerPath(REFCLSID clsid, std::string* path) {
  const std::string stamp = LookupCache::Stamp();
  std::string key = "C";
  key.append(reinterpret_cast<const char*>(&clsid), sizeof clsid);
  if (Lookups().Find(key, stamp, path)) return S_OK;
  HRESULT hr = ReadDefault("CLSID\\" + GuidText(clsid) + "\\InprocServer32", REGDB_E_CLASSNOTREG, path);
  if (SUCCEEDED(hr)) Lookups().Keep(key, stamp, *path);
  return hr;
}

// Finds or loads the server of clsid and marks it busy.
HRESULT Acquire(REFCLSID clsid, LoadedModule** result) {
  std::string path;
  HRESULT hr = ServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  for (auto& entry : Table()) {
    if (entry->path == path) {
      ++entry->busy;
      *result = entry.get();
      return S_OK;
    }
  }
  auto entry = std::make_unique<LoadedModule>();
  entry->path = path;
  if (!entry->module.Load(path.c_str())) {
    SetErrorText("Cannot load " + path + ": " + ovos::Module::LastLoadError());
    return CO_E_DLLNOTFOUND;
  }
  entry->get_class_object = reinterpret_cast<GetClassObjectFn>(entry->module.Symbol("DllGetClassObject"));
  if (!entry->get_class_object) {
    SetErrorText(path + " has no DllGetClassObject: " + ovos::Module::LastLoadError());
    return CO_E_ERRORINDLL;
  }
  entry->can_unload_now = reinterpret_cast<CanUnloadNowFn>(entry->module.Symbol("DllCanUnloadNow"));
  entry->busy = 1;
  *result = entry.get();
  Table().push_back(std::move(entry));
  return S_OK;
}

void Done(LoadedModule* module) {
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  --module->busy;
}

}  // namespace

extern "C" {

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  std::string progid = ovrt::Utf8FromUtf16(lpszProgID);
  const std::string stamp = LookupCache::Stamp();
  const std::string key = "P" + progid;
  std::string known;
  if (Lookups().Find(key, stamp, &known)) {
    std::memcpy(lpclsid, known.data(), sizeof(CLSID));
    return S_OK;
  }
  // A version-independent ProgID names its class directly, or through the
  // current version's ProgID; a few steps bound a CurVer loop.
  for (int step = 0; step < 8; ++step) {
    if (progid.empty() || progid.find('\\') != std::string::npos) break;
    std::string text;
    HRESULT hr = ReadDefault(progid + "\\CLSID", S_FALSE, &text);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
      const std::u16string wide = Utf16FromUtf8(text);
      if (FAILED(CLSIDFromString(wide.c_str(), lpclsid))) return CO_E_CLASSSTRING;
      Lookups().Keep(key, stamp, std::string(reinterpret_cast<const char*>(lpclsid), sizeof(CLSID)));
      return S_OK;
    }
    hr = ReadDefault(progid + "\\CurVer", S_FALSE, &text);
    if (FAILED(hr)) return hr;
    if (hr != S_OK || text == progid) break;
    progid = text;
  }
  *lpclsid = GUID_NULL;
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::string text;
  const HRESULT hr = ReadDefault("CLSID\\" + GuidText(clsid) + "\\ProgID", REGDB_E_CLASSNOTREG, &text);
  if (FAILED(hr)) return hr;
  if (text.empty()) return REGDB_E_CLASSNOTREG;
  const std::u16string wide = Utf16FromUtf8(text);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (!copy) return E_OUTOFMEMORY;
  wide.copy(copy, wide.size());
  copy[wide.size()] = 0;
  *lplpszProgID = copy;
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  LoadedModule* module;
  HRESULT hr = Acquire(rclsid, &module);
  if (FAILED(hr)) return hr;
  hr = module->get_class_object(rclsid, riid, ppv);
  Done(module);
  return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  LoadedModule* module;
  HRESULT hr = Acquire(rclsid, &module);
  if (FAILED(hr)) return hr;
  IClassFactory* factory = nullptr;
  hr = module->get_class_object(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr) && factory) {
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
  } else if (SUCCEEDED(hr)) {
    hr = E_NOINTERFACE;
  }
  Done(module);
  return hr;
}

void CoFreeUnusedLibraries() {
  std::vector<std::unique_ptr<LoadedModule>> unused;
  {
    std::lock_guard<std::recursive_mutex> hold(TableLock());
    auto& table = Table();
    for (size_t i = 0; i < table.size();) {
      LoadedModule& entry = *table[i];
      if (entry.busy == 0 && entry.can_unload_now && entry.can_unload_now() == S_OK) {
        unused.push_back(std::move(table[i]));
        table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  // Unloading runs the module's unload hook, which may take a while: the
  // table is free meanwhile. A module loaded again in between is simply
  // loaded once more by the loader's count.
  for (auto& entry : unused) entry->module.Unload();
}

}  // extern "C"
