// Client-side objects the library calls back: a plain IDispatch without
// type information or names, and an events sink built on it that hands
// every event to a callback.
//
// Both are reference counted and start with one reference, which their
// creator owns: make them with new and let go of them with Release().
#ifndef OVCLIENT_EVENT_SINK_H
#define OVCLIENT_EVENT_SINK_H

#include <functional>

#include "ovplatform.h"

namespace ovclient {

// Answers IUnknown, IDispatch and, when given, one more interface id (an
// events interface, which a connection point may ask its sink for). It has
// no type information (GetTypeInfoCount gives 0) and knows no names
// (GetIDsOfNames gives DISP_E_UNKNOWNNAME); a derived class gives Invoke.
class DispatchObject : public IDispatch {
 public:
  explicit DispatchObject(const IID* also = nullptr) : also_(also ? *also : IID_NULL), has_also_(also != nullptr) {}
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;

  // The references held now, the creator's included.
  ULONG references() const { return refs_; }

 protected:
  virtual ~DispatchObject() = default;

 private:
  IID also_;
  bool has_also_;
  ULONG refs_ = 1;
};

// A sink for one events interface: every Invoke goes to the handler, whose
// status Invoke returns. params is the caller's (arguments reversed).
class EventSink final : public DispatchObject {
 public:
  using Handler = std::function<HRESULT(DISPID id, WORD flags, DISPPARAMS* params)>;
  EventSink(const IID& events, Handler handler) : DispatchObject(&events), handler_(std::move(handler)) {}

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return handler_(id, flags, params);
  }

 private:
  Handler handler_;
};

}  // namespace ovclient

#endif  // OVCLIENT_EVENT_SINK_H
