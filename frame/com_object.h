// The component object base: reference counting, aggregation, the interface
// map, and the standard interfaces every class answers the same way.
//
// A class derives from ComObject<Class, counting, MainInterface, Others...>
// and supplies, as static members:
//   InterfaceMap()    the interface ids it answers and the cast to each;
//   DispInfo()        the dispatch description of its main (dual) interface;
//   ErrorInfoIids()   the interfaces for which ISupportErrorInfo says S_OK.
// It may also define FinalConstruct() (second-phase construction; a failure
// fails the creation) and QueryExtra() (interfaces reached through an
// aggregated object, e.g. the free-threaded marshaler).
//
// IDispatch, ISupportErrorInfo, IObjectSafety and a container without
// connection points are implemented here once; a class overrides only what
// it does differently (the key classes bring their own connection points).
#ifndef OV_FRAME_COM_OBJECT_H
#define OV_FRAME_COM_OBJECT_H

#include <atomic>
#include <new>
#include <span>
#include <type_traits>

#include "frame/crypto_init.h"
#include "frame/module_state.h"
#include "ovplatform.h"

namespace ov {

// --- Interface map ----------------------------------------------------------------

struct InterfaceEntry {
  const IID* iid;
  void* (*cast)(void* self);  // self is the implementation object
};

template <class Class, class Itf>
void* CastTo(void* self) {
  return static_cast<Itf*>(static_cast<Class*>(self));
}

// An entry answering IID_<Itf> with the object's Itf; OV_INTERFACE_AS answers
// another id (IDispatch, a base interface) with the interface given.
#define OV_INTERFACE(Class, Itf) ::ov::InterfaceEntry{&IID_##Itf, &::ov::CastTo<Class, Itf>}
#define OV_INTERFACE_AS(Class, iid, Itf) ::ov::InterfaceEntry{&(iid), &::ov::CastTo<Class, Itf>}

enum class RefCounting { kAtomic, kPlain };

template <class Derived, RefCounting kCounting, class Main, class... Others>
class ComObject : public Main, public Others... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Class-factory creation: with an outer object riid must be IID_IUnknown
  // and the inner (non-delegating) unknown is returned.
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    Derived* object = new (std::nothrow) Derived();
    if (object == nullptr) return E_OUTOFMEMORY;
    object->outer_ = outer;
    object->InnerAddRef();  // keeps the object alive through FinalConstruct
    HRESULT hr = object->FinalConstruct();
    if (SUCCEEDED(hr)) {
      if (outer != nullptr) {
        *ppv = static_cast<IUnknown*>(&object->inner_);
        object->InnerAddRef();
        hr = S_OK;
      } else {
        hr = object->InnerQueryInterface(riid, ppv);
      }
    }
    object->InnerRelease();
    return hr;
  }

  // Creates an object for the library's own use (not aggregated) and returns
  // it with one reference held by the caller, or null.
  static Derived* CreateOwned() {
    Derived* object = new (std::nothrow) Derived();
    if (object == nullptr) return nullptr;
    object->InnerAddRef();
    if (FAILED(object->FinalConstruct())) {
      object->InnerRelease();
      return nullptr;
    }
    return object;
  }

  // --- IUnknown: delegates to the outer object when aggregated ---
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return outer_ != nullptr ? outer_->QueryInterface(riid, ppv) : InnerQueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_ != nullptr ? outer_->AddRef() : InnerAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_ != nullptr ? outer_->Release() : InnerRelease(); }

  // --- IDispatch of the main interface, driven by its dispatch description ---
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) return E_INVALIDARG;
    *pctinfo = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo == nullptr) return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
#if !defined(_WIN32)
    // One description per class, built over its dispatch table on first use
    // and released when the module is unloaded. A Windows build answers from
    // the registered type library instead (LoadRegTypeLib, then
    // GetTypeInfoOfGuid with the main interface's id).
    struct Cache {
      std::atomic<ITypeInfo*> info{nullptr};
      ~Cache() {
        if (ITypeInfo* held = info.load(std::memory_order_acquire)) held->Release();
      }
    };
    static Cache cache;
    ITypeInfo* info = cache.info.load(std::memory_order_acquire);
    if (info == nullptr) {
      ITypeInfo* made = nullptr;
      HRESULT hr = OvCreateDispTypeInfo(Derived::DispInfo(), &made);
      if (FAILED(hr)) return hr;
      if (cache.info.compare_exchange_strong(info, made, std::memory_order_acq_rel)) {
        info = made;
      } else {
        made->Release();  // another thread was first; info holds its description
      }
    }
    info->AddRef();
    *ppTInfo = info;
    return S_OK;
#else
    return ModuleTypeInfo(__uuidof(Main), ppTInfo);
#endif
  }
  // Both builds dispatch through the same tables, so that every member
  // accepts the same calls from script (a by-reference put, VT_BYREF |
  // VT_VARIANT arguments for typed [out] parameters) on Windows as here.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                          DISPID* rgDispId) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return OvDispGetIDsOfNames(Derived::DispInfo(), rgszNames, cNames, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // Every member call of both builds starts here, whichever dispatcher
    // then runs it: it works in the library's OpenSSL context and starts
    // with the thread's last error cleared.
    CallScope scope;
    Main* itf = static_cast<Main*>(static_cast<Derived*>(this));
    return OvDispInvoke(Derived::DispInfo(), itf, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo,
                        puArgErr);
  }

  // --- ISupportErrorInfo ---
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) {
    for (const IID* iid : Derived::ErrorInfoIids())
      if (IsEqualIID(riid, *iid)) return S_OK;
    return S_FALSE;
  }

  // --- IObjectSafety: safe for untrusted callers and data; options recorded only ---
  HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                                      DWORD* pdwEnabledOptions) {
    if (pdwSupportedOptions == nullptr || pdwEnabledOptions == nullptr) return E_POINTER;
    if (!Answers(riid)) {
      *pdwSupportedOptions = 0;
      *pdwEnabledOptions = 0;
      return E_NOINTERFACE;
    }
    *pdwSupportedOptions = kSafetyOptions;
    *pdwEnabledOptions = safety_options_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) {
    if (!Answers(riid)) return E_NOINTERFACE;
    if ((dwOptionSetMask & ~kSafetyOptions) != 0) return E_FAIL;
    safety_options_ = (safety_options_ & ~dwOptionSetMask) | (dwEnabledOptions & dwOptionSetMask);
    return S_OK;
  }

  // --- IConnectionPointContainer without connection points ---
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID, IConnectionPoint** ppCP) {
    if (ppCP == nullptr) return E_POINTER;
    *ppCP = nullptr;
    return CONNECT_E_NOCONNECTION;
  }

  // The controlling unknown: the outer object when aggregated, else this.
  IUnknown* ControllingUnknown() {
    return outer_ != nullptr ? outer_ : static_cast<IUnknown*>(static_cast<Main*>(static_cast<Derived*>(this)));
  }

 protected:
  ComObject() : inner_(this) { ModuleAddRef(); }
  ~ComObject() { ModuleRelease(); }

  HRESULT FinalConstruct() { return S_OK; }
  HRESULT QueryExtra(REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  static constexpr DWORD kSafetyOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

  struct Inner final : public IUnknown {
    explicit Inner(ComObject* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      return owner_->InnerQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->InnerAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->InnerRelease(); }
    ComObject* owner_;
  };

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    Derived* self = static_cast<Derived*>(this);
    if (IsEqualIID(riid, IID_IUnknown)) {
      IUnknown* unknown =
          outer_ != nullptr ? static_cast<IUnknown*>(&inner_) : static_cast<IUnknown*>(static_cast<Main*>(self));
      unknown->AddRef();
      *ppv = unknown;
      return S_OK;
    }
#if !defined(_WIN32)
    if (IsEqualIID(riid, IID_IOvSlotDispatch)) {
      slots_.AddRef();
      *ppv = static_cast<IOvSlotDispatch*>(&slots_);
      return S_OK;
    }
#endif
    for (const InterfaceEntry& entry : Derived::InterfaceMap()) {
      if (IsEqualIID(riid, *entry.iid)) {
        IUnknown* itf = static_cast<IUnknown*>(entry.cast(self));
        itf->AddRef();
        *ppv = itf;
        return S_OK;
      }
    }
    return self->QueryExtra(riid, ppv);
  }

#if !defined(_WIN32)
  // The slot path: the same scope and thunks as Invoke, without the
  // argument mapping and coercion the client has already done.
  struct Slots final : public IOvSlotDispatch {
    explicit Slots(ComObject* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      return owner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
    const ovrt::DispInterfaceInfo* STDMETHODCALLTYPE SlotInfo() override { return Derived::DispInfo(); }
    HRESULT STDMETHODCALLTYPE InvokeSlots(const ovrt::DispMemberInfo* member, VARIANT* slots) override {
      CallScope scope;
      Main* itf = static_cast<Main*>(static_cast<Derived*>(owner_));
      return OvDispInvokeSlots(Derived::DispInfo(), itf, member, slots);
    }
    ComObject* owner_;
  };
#endif

  bool Answers(REFIID riid) {
    void* itf = nullptr;
    if (FAILED(InnerQueryInterface(riid, &itf)) || itf == nullptr) return false;
    static_cast<IUnknown*>(itf)->Release();
    return true;
  }

  ULONG InnerAddRef() {
    if constexpr (kCounting == RefCounting::kAtomic) {
      return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    } else {
      return ++refs_;
    }
  }
  ULONG InnerRelease() {
    ULONG left;
    if constexpr (kCounting == RefCounting::kAtomic) {
      left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    } else {
      left = --refs_;
    }
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

  using Counter = std::conditional_t<kCounting == RefCounting::kAtomic, std::atomic<ULONG>, ULONG>;
  Counter refs_{0};
  IUnknown* outer_ = nullptr;
  Inner inner_;
#if !defined(_WIN32)
  Slots slots_{this};
#endif
  DWORD safety_options_ = 0;
};

}  // namespace ov

#endif  // OV_FRAME_COM_OBJECT_H
