// The reusable event source: a small object built on ComObject with one
// connection point, and hand-written sinks that record what they receive.
#include "frame/connection_point.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame/com_object.h"
#include "plain_dispatch.h"

namespace {

// {3C0B7A11-64E2-4F0A-B5D3-8E21C9A4F602}
const IID kEventsIid = {0x3C0B7A11, 0x64E2, 0x4F0A, {0xB5, 0xD3, 0x8E, 0x21, 0xC9, 0xA4, 0xF6, 0x02}};
// {9A4E02D7-1B63-4C8F-A0E5-7D3B2F6C1E90}
const IID kOtherIid = {0x9A4E02D7, 0x1B63, 0x4C8F, {0xA0, 0xE5, 0x7D, 0x3B, 0x2F, 0x6C, 0x1E, 0x90}};

constexpr DISPID kProgress = 1;

// The object under test is both container and owner: clients reach events through
// FindConnectionPoint, while the tests call Fire on the member directly.
class Source final : public ov::ComObject<Source, ov::RefCounting::kAtomic, IDispatch, IConnectionPointContainer> {
 public:
  // The returned span refers to a function-local static, so it stays valid after the call and for
  // every Source object.
  static std::span<const ov::InterfaceEntry> InterfaceMap() {
    static const ov::InterfaceEntry kMap[] = {
        OV_INTERFACE(Source, IDispatch),
        OV_INTERFACE(Source, IConnectionPointContainer),
    };
    return kMap;
  }
  static const ovrt::DispInterfaceInfo* DispInfo() {
    static const ovrt::DispInterfaceInfo kInfo = {&IID_IDispatch, u"ISource", nullptr, 0};
    return &kInfo;
  }
  static std::span<const IID* const> ErrorInfoIids() { return {}; }

  OV_SINGLE_CONNECTION_POINT_CONTAINER(events)

  ov::ConnectionPoint events{this, kEventsIid};
};

// One logged call. The defaulted equality lets a test compare the whole log with an expected
// vector, which checks order, number and values together.
struct Delivery {
  int sink;
  DISPID id;
  LONG value;
  bool operator==(const Delivery&) const = default;
};

// A sink that checks the call's form and logs it. It answers the events
// interface and/or IDispatch as configured.
class Sink final : public IDispatch {
 public:
  // The new sink starts with one reference, owned by whoever called new. The log is borrowed and
  // must outlive the sink.
  Sink(int tag, std::vector<Delivery>* log, bool answers_events = true, bool answers_dispatch = true)
      : tag_(tag), log_(log), answers_events_(answers_events), answers_dispatch_(answers_dispatch) {}

  std::function<void(Sink*)> on_event;  // runs inside Invoke
  HRESULT status = S_OK;                // what Invoke returns
  // Set just before the sink deletes itself, so a test can see the destruction without touching
  // freed memory. The flag it points to must outlive the sink.
  bool* destroyed = nullptr;
  // Advise writes the connection's cookie here, so a hook that gets only the sink can disconnect
  // it.
  DWORD cookie = 0;

  ULONG refs() const { return refs_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // IUnknown is answered whatever the two flags say, so a sink built with both false is still a
    // valid COM object that merely offers nothing Advise can use.
    const bool ok = IsEqualIID(riid, IID_IUnknown) || (answers_events_ && IsEqualIID(riid, kEventsIid)) ||
                    (answers_dispatch_ && IsEqualIID(riid, IID_IDispatch));
    if (!ok) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is copied to a local because refs_ no longer exists after delete this, and the
    // return still needs the value.
    const ULONG left = --refs_;
    if (left == 0) {
      if (destroyed) *destroyed = true;
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // The expectations pin down the form of the call: a plain method call with one positional VT_I4
  // argument and room for a result. The sink then logs the delivery, runs its hook and returns the
  // configured status.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* dp, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argerr) override {
    EXPECT_TRUE(IsEqualIID(riid, IID_NULL));
    EXPECT_EQ(lcid, 0x400u);
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(dp->cArgs, 1u);
    EXPECT_EQ(dp->cNamedArgs, 0u);
    EXPECT_EQ(dp->rgvarg[0].vt, VT_I4);
    // With no EXCEPINFO supplied, a sink that returns DISP_E_EXCEPTION has nowhere to put details;
    // the source sees just the code.
    EXPECT_EQ(excep, nullptr);
    EXPECT_EQ(argerr, nullptr);
    EXPECT_NE(result, nullptr);
    // EXPECT_NE does not stop the function, so the pointer is tested again before it is used.
    if (result != nullptr) {
      EXPECT_EQ(result->vt, VT_EMPTY);
      // The source must clear this; LeakSanitizer notices if it does not.
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(u"ignored");
    }
    // Logged before the hook runs, so the delivery is on record whatever the hook does to the
    // connections.
    log_->push_back({tag_, id, dp->rgvarg[0].lVal});
    if (on_event) on_event(this);
    return status;
  }

 private:
  // Private, so a Sink can only live on the heap and only end through Release.
  ~Sink() = default;
  // A plain counter, so a Sink belongs in single-threaded tests; the two-thread test uses a class
  // of its own.
  ULONG refs_ = 1;
  int tag_;
  std::vector<Delivery>* log_;
  bool answers_events_;
  bool answers_dispatch_;
};

// Each test starts with one owner reference and one point reference. The log is a fixture member
// and is destroyed after TearDown, so sinks still connected at that time never outlive it.
class ConnectionPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = Source::CreateOwned();
    ASSERT_NE(source_, nullptr);
    ASSERT_EQ(source_->FindConnectionPoint(kEventsIid, &point_), S_OK);
  }
  void TearDown() override {
    // The null checks serve tests that release these pointers themselves and clear them, and a
    // SetUp that stopped early, since TearDown runs then too.
    if (point_) point_->Release();
    if (source_) source_->Release();
  }

  // Connects a new sink; the test keeps its own reference unless drop_ref.
  Sink* Connect(int tag, bool drop_ref = false) {
    // The count is 1 after new and 2 after Advise. With drop_ref it falls back to 1, held by the
    // point, and the returned pointer is good only while the sink stays connected.
    Sink* sink = new Sink(tag, &log_);
    EXPECT_EQ(point_->Advise(sink, &sink->cookie), S_OK);
    if (drop_ref) sink->Release();
    return sink;
  }

  Source* source_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  std::vector<Delivery> log_;
};

TEST_F(ConnectionPointTest, EverySinkReceivesEveryEventInPlaceOrder) {
  Sink* a = Connect(1);
  Sink* b = Connect(2);
  EXPECT_EQ(a->cookie, 1u);
  EXPECT_EQ(b->cookie, 2u);
  // The steps repeat 3 and go back to 1, so a source that skipped equal or falling values would
  // fail. Six events to two sinks give twelve entries, sink 1 before sink 2 for each event.
  for (LONG step : {0, 1, 2, 3, 3, 1}) source_->events.Fire(kProgress, step);
  std::vector<Delivery> expected;
  for (LONG step : {0, 1, 2, 3, 3, 1}) {
    expected.push_back({1, kProgress, step});
    expected.push_back({2, kProgress, step});
  }
  EXPECT_EQ(log_, expected);
  // Each sink is held only for its call.
  EXPECT_EQ(a->refs(), 2u);
  // One reference is the test's and one the point's. A reference leaked per call would show as 8
  // after six events.
  EXPECT_EQ(b->refs(), 2u);
  a->Release();
  b->Release();
}

TEST_F(ConnectionPointTest, FiringWithoutSinksDoesNothing) {
  source_->events.Fire(kProgress, 2);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(source_->events.SinkCount(), 0u);
}

TEST_F(ConnectionPointTest, SinkUnadvisingItselfDuringFireIsReleasedAfterItsCall) {
  bool destroyed = false;
  Sink* a = Connect(1, /*drop_ref=*/true);  // only the point holds it
  a->destroyed = &destroyed;
  Sink* b = Connect(2);
  // Unadvise gives up the point's reference, the last one apart from that taken for the call in
  // progress. The sink must therefore survive until Invoke returns and be gone when Fire does.
  a->on_event = [this](Sink* self) {
    EXPECT_EQ(point_->Unadvise(self->cookie), S_OK);
    self->on_event = nullptr;  // the sink is still alive here: the source holds it for the call
  };
  source_->events.Fire(kProgress, 7);
  EXPECT_TRUE(destroyed);
  source_->events.Fire(kProgress, 8);
  // Event 7 reaches both sinks, so removing the first during its own call does not make the source
  // skip the second. Event 8 reaches sink 2 alone.
  const std::vector<Delivery> expected = {{1, kProgress, 7}, {2, kProgress, 7}, {2, kProgress, 8}};
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(source_->events.SinkCount(), 1u);
  b->Release();
}

TEST_F(ConnectionPointTest, SinkUnadvisingALaterSinkDuringFireStopsItsDelivery) {
  bool destroyed = false;
  Sink* a = Connect(1);
  Sink* b = Connect(2, /*drop_ref=*/true);
  b->destroyed = &destroyed;
  // Copied while b is alive: Unadvise destroys b, so the hook must not depend on reading anything
  // from it.
  const DWORD b_cookie = b->cookie;
  a->on_event = [this, b_cookie](Sink* self) {
    EXPECT_EQ(point_->Unadvise(b_cookie), S_OK);
    self->on_event = nullptr;
  };
  source_->events.Fire(kProgress, 1);
  EXPECT_TRUE(destroyed);  // released at once, never called
  // Fire has to consult the current connections before each call. Had it walked a copy made at the
  // start, sink 2 would also appear here with value 1.
  const std::vector<Delivery> expected = {{1, kProgress, 1}};
  EXPECT_EQ(log_, expected);
  a->Release();
}

TEST_F(ConnectionPointTest, SinkUnadvisingAnEarlierSinkDuringFireHarmsNothing) {
  Sink* a = Connect(1, /*drop_ref=*/true);
  Sink* b = Connect(2);
  const DWORD a_cookie = a->cookie;
  // By the time b runs, a has had its call and is held by the point alone, so this Unadvise
  // destroys it. Event 1 is logged for both sinks and event 2 for b only.
  b->on_event = [this, a_cookie](Sink* self) {
    EXPECT_EQ(point_->Unadvise(a_cookie), S_OK);
    self->on_event = nullptr;
  };
  source_->events.Fire(kProgress, 1);
  source_->events.Fire(kProgress, 2);
  const std::vector<Delivery> expected = {{1, kProgress, 1}, {2, kProgress, 1}, {2, kProgress, 2}};
  EXPECT_EQ(log_, expected);
  b->Release();
}

TEST_F(ConnectionPointTest, SinkAdvisedDuringFireJoinsFromTheNextEvent) {
  Sink* a = Connect(1);
  Sink* added = nullptr;
  a->on_event = [this, &added](Sink* self) {
    added = new Sink(3, &log_);
    EXPECT_EQ(point_->Advise(added, &added->cookie), S_OK);
    self->on_event = nullptr;
  };
  source_->events.Fire(kProgress, 1);
  source_->events.Fire(kProgress, 2);
  // The pointer is set inside the hook, so it stays null if the first Fire never reached a; the
  // lines below dereference it.
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->cookie, 2u);
  // The new sink takes place 2, which lies ahead of the walk when it is added, yet event 1 must
  // not reach it. Its first entry is for event 2.
  const std::vector<Delivery> expected = {{1, kProgress, 1}, {1, kProgress, 2}, {3, kProgress, 2}};
  EXPECT_EQ(log_, expected);
  a->Release();
  added->Release();
}

TEST_F(ConnectionPointTest, FailingSinkDoesNotStopDelivery) {
  Sink* a = Connect(1);
  Sink* b = Connect(2);
  Sink* c = Connect(3);
  // Two different failures come before a healthy sink, so an early return on either one would lose
  // the delivery to sink 3.
  a->status = E_FAIL;
  b->status = DISP_E_EXCEPTION;
  source_->events.Fire(kProgress, 5);
  const std::vector<Delivery> expected = {{1, kProgress, 5}, {2, kProgress, 5}, {3, kProgress, 5}};
  EXPECT_EQ(log_, expected);
  for (Sink* s : {a, b, c}) s->Release();
}

TEST_F(ConnectionPointTest, CookiesReuseTheFirstEmptyPlace) {
  Sink* a = Connect(1);
  Sink* b = Connect(2);
  Sink* c = Connect(3);
  // Places 2 and 1 are freed in that order, yet the next sink gets 1: the lowest empty place wins,
  // not the one freed first. The one after gets 2, and the last gets 4 because c still holds 3.
  EXPECT_EQ(point_->Unadvise(b->cookie), S_OK);
  EXPECT_EQ(point_->Unadvise(a->cookie), S_OK);
  Sink* d = Connect(4);
  Sink* e = Connect(5);
  Sink* f = Connect(6);
  EXPECT_EQ(d->cookie, 1u);
  EXPECT_EQ(e->cookie, 2u);
  EXPECT_EQ(f->cookie, 4u);
  source_->events.Fire(kProgress, 0);
  // Delivery follows places, not the order of connecting: places 1 to 4 now hold tags 4, 5, 3 and
  // 6.
  const std::vector<Delivery> expected = {{4, kProgress, 0}, {5, kProgress, 0}, {3, kProgress, 0}, {6, kProgress, 0}};
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(a->refs(), 1u);  // Unadvise released the point's reference
  for (Sink* s : {a, b, c, d, e, f}) s->Release();
}

TEST_F(ConnectionPointTest, BadCookiesAreRefused) {
  Sink* a = Connect(1);
  // Only cookie 1 is in use. The list tries zero, the next place not yet given out, and values far
  // beyond the end, including the largest DWORD.
  for (DWORD cookie : {0u, 2u, 99u, 0xFFFFFFFFu}) EXPECT_EQ(point_->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point_->Unadvise(a->cookie), S_OK);
  EXPECT_EQ(point_->Unadvise(a->cookie), CONNECT_E_NOCONNECTION);  // twice
  a->Release();
}

TEST_F(ConnectionPointTest, AdviseTakesTheEventsInterfaceOrIDispatch) {
  Sink* dispatch_only = new Sink(1, &log_, /*answers_events=*/false, /*answers_dispatch=*/true);
  Sink* events_only = new Sink(2, &log_, /*answers_events=*/true, /*answers_dispatch=*/false);
  Sink* neither = new Sink(3, &log_, false, false);
  DWORD cookie = 77;
  EXPECT_EQ(point_->Advise(dispatch_only, &cookie), S_OK);
  EXPECT_EQ(point_->Advise(events_only, &cookie), S_OK);
  // The cookie gets a nonzero value again so that the check for 0 below proves the refused Advise
  // wrote to it.
  cookie = 77;
  EXPECT_EQ(point_->Advise(neither, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  // Still just the creator's reference: a refused sink must not be kept.
  EXPECT_EQ(neither->refs(), 1u);
  EXPECT_EQ(point_->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(point_->Advise(dispatch_only, nullptr), E_POINTER);
  source_->events.Fire(kProgress, 4);
  // Sink 1 appears once, so the Advise with a null cookie pointer did not connect it a second
  // time.
  const std::vector<Delivery> expected = {{1, kProgress, 4}, {2, kProgress, 4}};
  EXPECT_EQ(log_, expected);
  for (Sink* s : {dispatch_only, events_only, neither}) s->Release();
}

TEST_F(ConnectionPointTest, SinksAreReleasedWhenTheOwnerIsDestroyed) {
  bool a_gone = false, b_gone = false;
  Sink* a = Connect(1, /*drop_ref=*/true);
  Sink* b = Connect(2);
  a->destroyed = &a_gone;
  b->destroyed = &b_gone;
  point_->Release();
  // Cleared after the release, here and for source_ below, or TearDown would release the same
  // reference again.
  point_ = nullptr;
  source_->Release();
  source_ = nullptr;
  EXPECT_TRUE(a_gone);
  EXPECT_FALSE(b_gone);
  // The point returned its reference, and the test's own one keeps b alive until the release
  // below.
  EXPECT_EQ(b->refs(), 1u);
  b->Release();
  EXPECT_TRUE(b_gone);
}

TEST_F(ConnectionPointTest, ThePointKeepsItsOwnerAlive) {
  const LONG before = ov::ModuleObjectCount();
  // AddRef and the Release below cancel out; the reference merely passes from point_ to held,
  // leaving point_ null for TearDown.
  point_->AddRef();
  IConnectionPoint* held = point_;
  point_->Release();
  point_ = nullptr;
  source_->Release();
  source_ = nullptr;
  EXPECT_EQ(ov::ModuleObjectCount(), before);  // still alive through the point
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(held->GetConnectionPointContainer(&container), S_OK);
  // The container reference now keeps the owner alive alone, so the count must not drop yet.
  held->Release();
  EXPECT_EQ(ov::ModuleObjectCount(), before);
  container->Release();
  // The count falls by exactly one, so the point is not counted as a separate object beside its
  // owner.
  EXPECT_EQ(ov::ModuleObjectCount(), before - 1);
}

TEST_F(ConnectionPointTest, ContainerAnswersForItsOnePoint) {
  IID iid = kOtherIid;
  EXPECT_EQ(point_->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, kEventsIid));
  EXPECT_EQ(point_->GetConnectionInterface(nullptr), E_POINTER);

  // Any non-null value would do. It is never dereferenced and only shows that a failed lookup
  // overwrites the output with null.
  IConnectionPoint* other = reinterpret_cast<IConnectionPoint*>(this);
  EXPECT_EQ(source_->FindConnectionPoint(kOtherIid, &other), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(other, nullptr);
  // IDispatch is accepted from a sink in Advise, but it does not name a connection point.
  EXPECT_EQ(source_->FindConnectionPoint(IID_IDispatch, &other), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(source_->FindConnectionPoint(kEventsIid, nullptr), E_POINTER);

  // The container the point names is the owner's.
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(point_->GetConnectionPointContainer(&container), S_OK);
  void* a = nullptr;
  void* b = nullptr;
  // COM identity is defined by the IUnknown pointer. Two interface pointers of one object may
  // differ, so container and source_ are not compared directly.
  ASSERT_EQ(container->QueryInterface(IID_IUnknown, &a), S_OK);
  ASSERT_EQ(source_->QueryInterface(IID_IUnknown, &b), S_OK);
  EXPECT_EQ(a, b);
  static_cast<IUnknown*>(a)->Release();
  static_cast<IUnknown*>(b)->Release();
  container->Release();

  // The point is an object of its own: IUnknown and IConnectionPoint only.
  void* q = nullptr;
  EXPECT_EQ(point_->QueryInterface(IID_IConnectionPoint, &q), S_OK);
  EXPECT_EQ(q, point_);
  static_cast<IUnknown*>(q)->Release();
  // The owner supports IDispatch, so this would succeed if the point passed queries on to it.
  EXPECT_EQ(point_->QueryInterface(IID_IDispatch, &q), E_NOINTERFACE);
  EXPECT_EQ(q, nullptr);

  IEnumConnections* connections = reinterpret_cast<IEnumConnections*>(this);
  EXPECT_EQ(point_->EnumConnections(&connections), E_NOTIMPL);
  EXPECT_EQ(connections, nullptr);
}

TEST_F(ConnectionPointTest, EnumeratorListsTheOnePoint) {
  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(source_->EnumConnectionPoints(&points), S_OK);
  IConnectionPoint* got[2] = {nullptr, nullptr};
  ULONG fetched = 9;
  // Two are asked for and one exists, so the call returns S_FALSE but still hands over that one
  // with a reference the caller must release.
  EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], point_);
  EXPECT_EQ(got[1], nullptr);
  got[0]->Release();
  EXPECT_EQ(points->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  IEnumConnectionPoints* clone = nullptr;
  ASSERT_EQ(points->Clone(&clone), S_OK);
  // The count pointer may be null here because a single element is requested; the return code then
  // tells whether it was fetched.
  EXPECT_EQ(clone->Next(1, got, nullptr), S_FALSE);  // the clone keeps the position
  EXPECT_EQ(points->Reset(), S_OK);
  EXPECT_EQ(points->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0], point_);
  got[0]->Release();
  EXPECT_EQ(clone->Reset(), S_OK);
  // From the start, the first Skip passes the one point and succeeds; the second has nothing left
  // to pass.
  EXPECT_EQ(clone->Skip(1), S_OK);
  EXPECT_EQ(clone->Skip(1), S_FALSE);
  clone->Release();
  points->Release();
}

TEST_F(ConnectionPointTest, FireAndConnectionsFromTwoThreads) {
  // The list's lock is the only synchronisation; this runs under the
  // sanitizers in CI.
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  class Counter final : public ovtest::PlainDispatch<IDispatch> {
   public:
    explicit Counter(std::atomic<int>* calls) : calls_(calls) {}
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
      ++*calls_;
      return S_OK;
    }

   private:
    std::atomic<int>* calls_;
  };
  Counter* steady = new Counter(&calls);
  DWORD steady_cookie = 0;
  // Checked before the thread starts: a fatal assertion returns from the test, and destroying a
  // std::thread that is still joinable ends the process.
  ASSERT_EQ(point_->Advise(steady, &steady_cookie), S_OK);
  std::thread churn([&] {
    while (!stop) {
      Counter* c = new Counter(&calls);
      DWORD cookie = 0;
      if (point_->Advise(c, &cookie) == S_OK) point_->Unadvise(cookie);
      // If Fire is calling this sink at the moment, the reference it took for the call is the last
      // one, and the sink dies on the firing thread.
      c->Release();
    }
  });
  for (int i = 0; i < 20000; ++i) source_->events.Fire(kProgress, i);
  stop = true;
  churn.join();
  // The steady sink is connected throughout and accounts for 20000 calls. Sinks from the other
  // thread may add some, so the exact total is not fixed.
  EXPECT_GE(calls.load(), 20000);
  EXPECT_EQ(point_->Unadvise(steady_cookie), S_OK);
  steady->Release();
}

}  // namespace
