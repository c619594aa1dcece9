/*
 * Keeps the sinks connected to one object and calls them when it raises an event. Advise stores a
 * sink in a list of places, Unadvise empties its place, and Fire walks the list, sharing it under
 * one mutex that is released before a sink's code is called. The point counts no references
 * itself: they go to its container, so the enumerator, which holds the point, holds the whole
 * object too.
 */
#include "frame/connection_point.h"

#include <atomic>
#include <new>
#include <utility>

#include "frame/crypto_init.h"

namespace ov {

namespace {

// Cookies are place index + 1 and must fit a DWORD.
constexpr size_t kMaxPlaces = 0xFFFFFFFEu;

// Enumerates the single point of a container. Holding the point holds its
// owner, so the enumerator stays valid however long the client keeps it.
class SinglePointEnum final : public IEnumConnectionPoints {
 public:
  // The count starts at one, which is the reference handed to whoever asked for the enumerator;
  // the AddRef here is undone in the destructor.
  SinglePointEnum(IConnectionPoint* point, ULONG position) : point_(point), position_(position) { point_->AddRef(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumConnectionPoints)) {
      *ppv = static_cast<IEnumConnectionPoints*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Acquire-release ordering lets the thread that drops the last reference see the other
    // threads' writes before it deletes.
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) override {
    if (pcFetched != nullptr) *pcFetched = 0;
    if (cConnections == 0) return S_OK;
    if (ppCP == nullptr) return E_POINTER;
    // Without pcFetched a caller asking for several could not tell how many it got, so the null is
    // accepted for a single element only.
    if (cConnections > 1 && pcFetched == nullptr) return E_POINTER;
    ULONG fetched = 0;
    if (position_ == 0) {
      point_->AddRef();
      ppCP[0] = point_;
      position_ = 1;
      fetched = 1;
    }
    // Slots past the point are nulled: Next(3) from the start yields the point and two nulls,
    // fetched 1 and S_FALSE.
    for (ULONG i = fetched; i < cConnections; ++i) ppCP[i] = nullptr;
    if (pcFetched != nullptr) *pcFetched = fetched;
    return fetched == cConnections ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) override {
    if (cConnections == 0) return S_OK;
    // Only Skip(1) from the start succeeds in full; Skip(2) there returns S_FALSE, yet still moves
    // to the end.
    const bool enough = position_ == 0 && cConnections == 1;
    position_ = 1;
    return enough ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = new (std::nothrow) SinglePointEnum(point_, position_);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~SinglePointEnum() { point_->Release(); }

  std::atomic<ULONG> refs_{1};
  IConnectionPoint* point_;
  ULONG position_;  // 0 before the point, 1 after it
};

}  // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID events_iid)
    : container_(container), events_iid_(events_iid) {}

ConnectionPoint::~ConnectionPoint() {
  std::vector<IDispatch*> sinks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Taking the list out first lets the releases below run without the lock, since a sink's last
    // Release may run host code.
    sinks.swap(places_);
  }
  for (IDispatch* sink : sinks)
    if (sink != nullptr) sink->Release();
}

void ConnectionPoint::Fire(DISPID id, LONG value) {
  size_t count;
  {
    std::lock_guard<std::mutex> hold(lock_);
    count = places_.size();
  }
  for (size_t i = 0; i < count; ++i) {
    IDispatch* sink = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Places are read afresh each round. With count 3, a sink connected into empty place 2
      // during the call to place 0 is still called, while one appended as place 3 waits for the
      // next event.
      if (i < places_.size()) sink = places_[i];
      // The reference must be taken under the lock; otherwise an Unadvise on another thread could
      // drop the last one before Invoke.
      if (sink != nullptr) sink->AddRef();
    }
    if (sink == nullptr) continue;
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = value;
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    // Lasts to the end of the iteration, so clearing the result and releasing the sink, which may
    // also run host code, happen in the host's context too.
    HostCallScope host;  // the sink is the host's code
    sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&result);
    sink->Release();
  }
}

size_t ConnectionPoint::SinkCount() {
  std::lock_guard<std::mutex> hold(lock_);
  size_t n = 0;
  // Emptied places stay in the list, so its size can exceed the number of sinks.
  for (IDispatch* sink : places_)
    if (sink != nullptr) ++n;
  return n;
}

HRESULT ConnectionPoint::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (ppCP == nullptr) return E_POINTER;
  *ppCP = nullptr;
  if (!IsEqualIID(riid, events_iid_)) return CONNECT_E_NOCONNECTION;
  AddRef();
  *ppCP = this;
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) SinglePointEnum(this, 0);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    AddRef();
    *ppv = static_cast<IConnectionPoint*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ConnectionPoint::AddRef() { return container_->AddRef(); }

ULONG STDMETHODCALLTYPE ConnectionPoint::Release() { return container_->Release(); }

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (pIID == nullptr) return E_POINTER;
  *pIID = events_iid_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (ppCPC == nullptr) return E_POINTER;
  container_->AddRef();
  *ppCPC = container_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (pdwCookie == nullptr) return E_POINTER;
  *pdwCookie = 0;
  if (pUnkSink == nullptr) return E_POINTER;
  // The sink is queried outside the lock: it is foreign code.
  void* itf = nullptr;
  if (FAILED(pUnkSink->QueryInterface(events_iid_, &itf)) || itf == nullptr) {
    itf = nullptr;
    if (FAILED(pUnkSink->QueryInterface(IID_IDispatch, &itf)) || itf == nullptr) return CONNECT_E_CANNOTCONNECT;
  }
  // The cast relies on the events interface deriving from IDispatch. The reference QueryInterface
  // gave passes to the place, or is dropped below on failure.
  IDispatch* sink = static_cast<IDispatch*>(itf);
  HRESULT hr = S_OK;
  try {
    std::lock_guard<std::mutex> hold(lock_);
    // With places {A, null, C} the new sink takes index 1 and gets cookie 2, so a cookie's number
    // is used again after its sink has left.
    size_t place = 0;
    while (place < places_.size() && places_[place] != nullptr) ++place;
    if (place < kMaxPlaces) {
      // Growing is the step that can throw, and it comes before the sink and cookie are written,
      // so a failure leaves the list unchanged and the cookie 0.
      if (place == places_.size()) places_.push_back(nullptr);
      places_[place] = sink;
      *pdwCookie = static_cast<DWORD>(place + 1);
    } else {
      hr = CONNECT_E_ADVISELIMIT;
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) sink->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Unadvise(DWORD dwCookie) {
  IDispatch* sink = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Zero is refused first because subtracting one from it would wrap to a huge index.
    if (dwCookie == 0 || dwCookie > places_.size()) return CONNECT_E_NOCONNECTION;
    // Swapping in null rather than erasing keeps later indexes, and so the other sinks' cookies,
    // unchanged; a second Unadvise with this cookie finds null if the place was not refilled.
    std::swap(sink, places_[dwCookie - 1]);
  }
  if (sink == nullptr) return CONNECT_E_NOCONNECTION;
  sink->Release();  // outside the lock: the sink may call back
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  return E_NOTIMPL;
}

}  // namespace ov
