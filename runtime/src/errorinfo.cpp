// Error objects and the per-thread error slot.
#include <atomic>
#include <new>

#include "memory_internal.h"
#include "ovrt/api.h"

namespace {

// Implements the COM error object and the slot that passes one between calls on the same thread.
// CreateErrorInfo returns an object holding one reference; its setters store copies of the strings
// and its getters hand out fresh copies, so a caller frees what it gets without touching the
// object. SetErrorInfo adds a reference and parks the object in the thread-local slot.
// GetErrorInfo moves that reference out and leaves the slot empty.
BSTR CopyBstr(BSTR s) {
  return s ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s)) : nullptr;
}

class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo, public ovrt::MemObject {
 public:
  ~ErrorInfo() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(help_file_);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown is answered with the IErrorInfo base every time, since COM identity needs one
    // stable pointer per object.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo)
      *ppv = static_cast<IErrorInfo*>(this);
    else if (riid == IID_ICreateErrorInfo)
      *ppv = static_cast<ICreateErrorInfo*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    // MemObject's operator delete sends the storage back through MemFree, matching the nothrow new
    // in CreateErrorInfo.
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
    if (!pGUID) return E_INVALIDARG;
    *pGUID = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* p) override { return Get(source_, p); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* p) override { return Get(description_, p); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* p) override { return Get(help_file_, p); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* p) override {
    if (!p) return E_INVALIDARG;
    *p = help_context_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
    guid_ = rguid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR s) override { return Set(&source_, s); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR s) override { return Set(&description_, s); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR s) override { return Set(&help_file_, s); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD c) override {
    help_context_ = c;
    return S_OK;
  }

 private:
  static HRESULT Get(BSTR value, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = CopyBstr(value);
    // An unset field gives a null string and S_OK; only a failed copy of a set one counts as out
    // of memory.
    return value && !*out ? E_OUTOFMEMORY : S_OK;
  }
  static HRESULT Set(BSTR* field, LPOLESTR s) {
    // The copy is made before the old string is freed, so a failed allocation leaves the field as
    // it was.
    BSTR fresh = SysAllocString(s);  // null clears the field
    if (s && !fresh) return E_OUTOFMEMORY;
    SysFreeString(*field);
    *field = fresh;
    return S_OK;
  }

  // Starts at 1, the reference CreateErrorInfo hands to its caller.
  std::atomic<ULONG> refs_{1};
  GUID guid_{};
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR help_file_ = nullptr;
  DWORD help_context_ = 0;
};

// The thread's error object; released when the thread ends.
struct ThreadErrorSlot {
  IErrorInfo* info = nullptr;
  ~ThreadErrorSlot() {
    if (info) info->Release();
  }
};
thread_local ThreadErrorSlot t_error;

}  // namespace

extern "C" {

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = new (std::nothrow) ErrorInfo();
  return *pperrinfo ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  // Taken before the old object is released, so setting the object already in the slot cannot
  // destroy it.
  if (perrinfo) perrinfo->AddRef();
  IErrorInfo* old = t_error.info;
  t_error.info = perrinfo;
  // Released last: its destructor may itself touch the slot.
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = t_error.info;
  // The slot's reference passes to the caller, hence no AddRef; a second call gives S_FALSE until
  // an error is set again.
  t_error.info = nullptr;
  return *pperrinfo ? S_OK : S_FALSE;
}

}  // extern "C"
