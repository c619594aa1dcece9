// PlainDispatch<Interface>: the least a test's own COM object of a dispatch
// interface needs (an event sink, a stand-in for a client's object): an
// atomic reference count starting at one and freeing the object at zero,
// QueryInterface for IUnknown, IDispatch and the interface's id, and an
// IDispatch that binds nothing late (E_NOTIMPL). A test derives, implements
// the interface's own members and overrides Invoke where it counts calls.
#ifndef OV_TESTS_SUPPORT_PLAIN_DISPATCH_H
#define OV_TESTS_SUPPORT_PLAIN_DISPATCH_H

#include <atomic>

#include "ovplatform.h"

namespace ovtest {

template <class Interface>
class PlainDispatch : public Interface {
 public:
  explicit PlainDispatch(const IID& iid = IID_IDispatch) : iid_(iid) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, iid_))
      return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  virtual ~PlainDispatch() = default;

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_PLAIN_DISPATCH_H
