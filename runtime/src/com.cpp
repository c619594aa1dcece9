// Task memory, (no) apartments and the free-threaded marshaler.
#include <atomic>
#include <new>

#include "memory_internal.h"
#include "ovrt/api.h"

namespace {

// An aggregatable object answering IMarshal. Its non-delegating unknown
// (inner_) owns the reference count; IMarshal's IUnknown methods go to the
// controlling unknown, which is the outer object when aggregated.
class FreeThreadedMarshaler : public ovrt::MemObject {
 public:
  // With no outer object, outer_ points at inner_, so both interfaces end up on the one count in
  // refs_. A given outer is stored without AddRef: it normally holds this object, and a counted
  // pointer back would keep both alive for good.
  explicit FreeThreadedMarshaler(IUnknown* outer) : inner_(this), marshal_(this), outer_(outer ? outer : &inner_) {}
  IUnknown* inner() { return &inner_; }

 private:
  struct Inner final : IUnknown {
    explicit Inner(FreeThreadedMarshaler* o) : owner(o) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
      }
      if (riid == IID_IMarshal) {
        *ppv = &owner->marshal_;
        // Counted through marshal_, so under aggregation the reference lands on the outer object
        // and refs_ stays as it was. The caller's Release on the same pointer takes the same
        // route.
        owner->marshal_.AddRef();
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++owner->refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
      // The result is kept in a local because this Inner is a member of *owner: after the delete,
      // neither owner nor refs_ may be touched.
      const ULONG n = --owner->refs_;
      if (n == 0) delete owner;
      return n;
    }
    FreeThreadedMarshaler* owner;
  };

  struct Marshal final : IMarshal {
    explicit Marshal(FreeThreadedMarshaler* o) : owner(o) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      // Asking IMarshal for IUnknown must give the controlling unknown's pointer, so that an
      // aggregate shows one identity.
      return owner->outer_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner->outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner->outer_->Release(); }
    // No apartments, so nothing is ever marshaled.
    HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
      if (pCid) *pCid = GUID_NULL;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
      if (pSize) *pSize = 0;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE MarshalInterface(IStream*, REFIID, void*, DWORD, void*, DWORD) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream*, REFIID, void** ppv) override {
      if (ppv) *ppv = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD) override { return E_NOTIMPL; }
    FreeThreadedMarshaler* owner;
  };

  Inner inner_;
  Marshal marshal_;
  IUnknown* outer_;
  // Starts at 1 for the reference that CoCreateFreeThreadedMarshaler hands out through inner()
  // without an AddRef.
  std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" {

void* CoTaskMemAlloc(size_t cb) { return ovrt::MemAlloc(cb ? cb : 1); }

void CoTaskMemFree(void* pv) { ovrt::MemFree(pv); }

// No state is kept, so repeated calls also get S_OK and CoUninitialize has nothing to undo.
HRESULT CoInitialize(LPVOID) { return S_OK; }

HRESULT CoInitializeEx(LPVOID, DWORD) { return S_OK; }

void CoUninitialize() {}

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal) {
  if (!ppunkMarshal) return E_INVALIDARG;
  // The nothrow form gives null on failure, which becomes E_OUTOFMEMORY below rather than an
  // exception leaving a C function.
  auto* ftm = new (std::nothrow) FreeThreadedMarshaler(punkOuter);
  *ppunkMarshal = ftm ? ftm->inner() : nullptr;
  return ftm ? S_OK : E_OUTOFMEMORY;
}

}  // extern "C"
