// The event source of an object: one connection point for one outgoing
// dispatch interface, and the answers of a container that has exactly that
// point.
//
// An object that fires events embeds a ConnectionPoint, constructed with its
// own IConnectionPointContainer and the events interface id, and forwards
// its container methods to it:
//
//   class Cov_c_RSAKey : public ComObject<..., IConnectionPointContainer, ...> {
//     OV_SINGLE_CONNECTION_POINT_CONTAINER(events_)
//     ConnectionPoint events_{this, DIID__Iov_c_RSAKeyEvents};
//   };
//
// and calls events_.Fire(dispid, value) to deliver an event. The point lives
// inside its owner: its AddRef and Release are the owner's, so a client
// holding the point keeps the object alive. Sinks are released when the
// owner is destroyed.
//
// Only the platform's names are used here, so the same code serves the
// project's runtime and the real platform.
#ifndef OV_FRAME_CONNECTION_POINT_H
#define OV_FRAME_CONNECTION_POINT_H

#include <mutex>
#include <vector>

#include "ovplatform.h"

namespace ov {

class ConnectionPoint final : public IConnectionPoint {
 public:
  // container is the owning object's container interface (not AddRef'd: the
  // point is part of that object); events_iid the outgoing interface.
  ConnectionPoint(IConnectionPointContainer* container, REFIID events_iid);
  // Releases every connected sink.
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // Calls member id of every connected sink with one VT_I4 argument, value,
  // through IDispatch::Invoke, in the order of their places. The places are
  // counted once at the start; each sink is held for its call and the list
  // is not locked meanwhile, so a sink may connect or disconnect sinks
  // (itself included) while it runs. Sink failures are ignored.
  void Fire(DISPID id, LONG value);

  // The number of connected sinks.
  size_t SinkCount();

  // --- Answers of a container with this point as its only one ---

  // The point for events_iid; for any other id *ppCP is cleared and
  // CONNECT_E_NOCONNECTION returned. E_POINTER when ppCP is null.
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP);
  // An enumerator over this one point (caller releases). E_POINTER when
  // ppEnum is null.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum);

  // --- IUnknown: identity of its own, lifetime of the owner ---
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // --- IConnectionPoint ---
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
  // AddRefs the owner.
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  // Queries the sink for the events interface, else IDispatch
  // (CONNECT_E_CANNOTCONNECT when it has neither), and stores it in the
  // first empty place. The cookie is the place's index + 1.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  // Empties the cookie's place and releases its sink;
  // CONNECT_E_NOCONNECTION when the cookie names no connected sink.
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
  // Not offered: E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

 private:
  IConnectionPointContainer* const container_;
  const IID events_iid_;
  std::mutex lock_;                 // guards places_ only; never held during a sink call
  std::vector<IDispatch*> places_;  // null: an empty place
};

}  // namespace ov

// Defines an object's IConnectionPointContainer methods as the answers of
// point, a ConnectionPoint member, the object's only connection point.
#define OV_SINGLE_CONNECTION_POINT_CONTAINER(point)                                              \
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {      \
    return (point).EnumConnectionPoints(ppEnum);                                                 \
  }                                                                                              \
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override { \
    return (point).FindConnectionPoint(riid, ppCP);                                              \
  }

#endif  // OV_FRAME_CONNECTION_POINT_H
