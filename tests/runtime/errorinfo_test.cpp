// Error objects, the per-thread error slot, GUID text, task memory and the
// free-threaded marshaler.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ovplatform.h"

namespace {

std::u16string Text(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// Returns a reference that the caller must release. It checks with EXPECT because the fatal ASSERT
// macros need a function returning void.
ICreateErrorInfo* MakeError(const char16_t* description) {
  ICreateErrorInfo* c = nullptr;
  EXPECT_EQ(CreateErrorInfo(&c), S_OK);
  c->SetDescription(const_cast<LPOLESTR>(description));
  return c;
}

// Returns a second reference to the same object, so c and the result are released separately.
IErrorInfo* AsErrorInfo(ICreateErrorInfo* c) {
  IErrorInfo* e = nullptr;
  EXPECT_EQ(c->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&e)), S_OK);
  return e;
}

TEST(ErrorInfo, CarriesEveryFieldAndAnswersBothInterfaces) {
  ICreateErrorInfo* c = nullptr;
  ASSERT_EQ(CreateErrorInfo(&c), S_OK);
  // The parts all differ, so a swapped or dropped one would show in the comparison.
  const GUID g = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(c->SetGUID(g), S_OK);
  EXPECT_EQ(c->SetSource(const_cast<LPOLESTR>(u"Orvane.Test.1")), S_OK);
  EXPECT_EQ(c->SetDescription(const_cast<LPOLESTR>(u"It failed")), S_OK);
  EXPECT_EQ(c->SetHelpFile(const_cast<LPOLESTR>(u"help.chm")), S_OK);
  EXPECT_EQ(c->SetHelpContext(42), S_OK);
  IErrorInfo* e = AsErrorInfo(c);
  ASSERT_NE(e, nullptr);
  GUID got;
  ASSERT_EQ(e->GetGUID(&got), S_OK);
  EXPECT_TRUE(got == g);
  BSTR s = nullptr;
  ASSERT_EQ(e->GetSource(&s), S_OK);
  EXPECT_EQ(Text(s), u"Orvane.Test.1");
  SysFreeString(s);
  ASSERT_EQ(e->GetDescription(&s), S_OK);
  EXPECT_EQ(Text(s), u"It failed");
  SysFreeString(s);
  ASSERT_EQ(e->GetHelpFile(&s), S_OK);
  EXPECT_EQ(Text(s), u"help.chm");
  SysFreeString(s);
  DWORD ctx = 0;
  ASSERT_EQ(e->GetHelpContext(&ctx), S_OK);
  EXPECT_EQ(ctx, 42u);
  EXPECT_EQ(e->GetSource(nullptr), E_INVALIDARG);

  // Identity: both interfaces lead to the same IUnknown and back.
  IUnknown *u1 = nullptr, *u2 = nullptr;
  ASSERT_EQ(c->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
  ASSERT_EQ(e->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
  EXPECT_EQ(u1, u2);
  ICreateErrorInfo* back = nullptr;
  ASSERT_EQ(e->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, c);
  // Starts as a non-null junk value to prove that a failed query sets the pointer to null.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(e->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  back->Release();
  u1->Release();
  u2->Release();
  e->Release();
  // This is the last of five references: c, e, u1, u2 and back share one count.
  EXPECT_EQ(c->Release(), 0u);
}

TEST(ErrorInfo, UnsetFieldsAreNullStrings) {
  ICreateErrorInfo* c = nullptr;
  ASSERT_EQ(CreateErrorInfo(&c), S_OK);
  IErrorInfo* e = AsErrorInfo(c);
  // The junk start value shows that the getter really writes null, and does so while reporting
  // success.
  BSTR s = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(e->GetDescription(&s), S_OK);
  EXPECT_EQ(s, nullptr);
  e->Release();
  c->Release();
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, ThreadSlotHandsOverAndClears) {
  IErrorInfo* e = reinterpret_cast<IErrorInfo*>(1);
  // Earlier code on this thread may have left an error object, so the slot is emptied before its
  // empty state is tested.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(GetErrorInfo(0, &e), S_FALSE);
  EXPECT_EQ(e, nullptr);

  ICreateErrorInfo* c = MakeError(u"first");
  IErrorInfo* info = AsErrorInfo(c);
  // From here info holds the only reference, which the counts below rely on.
  c->Release();
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  EXPECT_EQ(info->AddRef(), 3u);  // ours + the slot's + this one
  info->Release();
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(got, info);
  EXPECT_EQ(GetErrorInfo(0, &e), S_FALSE);  // retrieval cleared the slot
  // got took over the slot's reference, so releasing it leaves info with just the test's own.
  got->Release();

  // Replacing releases the previous object.
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  ICreateErrorInfo* c2 = MakeError(u"second");
  IErrorInfo* info2 = AsErrorInfo(c2);
  c2->Release();
  ASSERT_EQ(SetErrorInfo(0, info2), S_OK);
  // A count of 0 proves that storing info2 released the slot's reference to the first object.
  EXPECT_EQ(info->Release(), 0u);  // the slot let go of it
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(info2->Release(), 0u);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, IsPerThread) {
  ICreateErrorInfo* c = MakeError(u"main thread");
  IErrorInfo* info = AsErrorInfo(c);
  c->Release();
  SetErrorInfo(0, info);
  // Both start as failures, so the checks after the join cannot pass unless the worker ran.
  HRESULT other_before = E_FAIL, other_after = E_FAIL;
  // The lambda writes to locals by reference, so the thread must be joined before they are read or
  // go out of scope.
  std::thread t([&] {
    IErrorInfo* seen = nullptr;
    // The main thread has already filled its own slot, and the worker must still find nothing.
    other_before = GetErrorInfo(0, &seen);
    ICreateErrorInfo* mine = MakeError(u"worker");
    IErrorInfo* mine_info = AsErrorInfo(mine);
    mine->Release();
    SetErrorInfo(0, mine_info);  // released when the thread ends
    mine_info->Release();
    other_after = S_OK;
  });
  t.join();
  EXPECT_EQ(other_before, S_FALSE);
  EXPECT_EQ(other_after, S_OK);
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  BSTR d = nullptr;
  got->GetDescription(&d);
  EXPECT_EQ(Text(d), u"main thread");
  SysFreeString(d);
  got->Release();
  // got returned the slot's reference above, so this is the last one; the worker's error object
  // did not disturb it.
  EXPECT_EQ(info->Release(), 0u);
}

TEST(Guid, RegistryFormRoundTrip) {
  // Every byte is different, which makes a wrong byte order visible. The first three groups are
  // printed as numbers and the last eight bytes in memory order, with the dash after the first two
  // of them.
  const GUID g = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
  // The text has 38 characters, and the terminator makes 39.
  OLECHAR buf[39];
  EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  // One unit too few for the terminator gives 0. The buffer must keep its earlier text, because it
  // is parsed next.
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
  GUID back{};
  ASSERT_EQ(CLSIDFromString(buf, &back), S_OK);
  EXPECT_TRUE(back == g);
  ASSERT_EQ(IIDFromString(u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", &back), S_OK);  // either case
  EXPECT_TRUE(back == g);
  ASSERT_EQ(StringFromGUID2(IID_IDispatch, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{00020400-0000-0000-C000-000000000046}");
}

TEST(Guid, JunkIsAClassStringError) {
  // Each entry breaks the form in its own way: nothing at all, no braces, one digit short, text
  // after the closing brace, a wrong separator, a digit that is not hexadecimal, and a lone brace.
  const char16_t* junk[] = {
      u"",
      u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x",
      u"{0A1B2C3D-4E5F-6071-8293_A4B5C6D7E8F9}",
      u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",
      u"{",
  };
  for (const char16_t* s : junk) {
    GUID g;
    EXPECT_EQ(CLSIDFromString(s, &g), CO_E_CLASSSTRING);
  }
  GUID g;
  // A null string is not junk: it succeeds and gives GUID_NULL, unlike the empty string in the
  // list.
  EXPECT_EQ(CLSIDFromString(nullptr, &g), S_OK);
  EXPECT_TRUE(g == GUID_NULL);
  EXPECT_EQ(CLSIDFromString(u"{00000000-0000-0000-0000-000000000000}", nullptr), E_INVALIDARG);
}

TEST(Guid, StandardInterfaceIds) {
  // Pairs each id constant with its text form, so a mistyped digit in a constant is caught by
  // parsing the text.
  struct {
    const IID* iid;
    const char16_t* text;
  } ids[] = {
      {&IID_IUnknown, u"{00000000-0000-0000-C000-000000000046}"},
      {&IID_IClassFactory, u"{00000001-0000-0000-C000-000000000046}"},
      {&IID_IMarshal, u"{00000003-0000-0000-C000-000000000046}"},
      {&IID_IStream, u"{0000000C-0000-0000-C000-000000000046}"},
      {&IID_IDispatch, u"{00020400-0000-0000-C000-000000000046}"},
      {&IID_ITypeInfo, u"{00020401-0000-0000-C000-000000000046}"},
      {&IID_ITypeLib, u"{00020402-0000-0000-C000-000000000046}"},
      {&IID_ISupportErrorInfo, u"{DF0B3D60-548F-101B-8E65-08002B2BD119}"},
      {&IID_IErrorInfo, u"{1CF2B120-547D-101B-8E65-08002B2BD119}"},
      {&IID_ICreateErrorInfo, u"{22F03340-547D-101B-8E65-08002B2BD119}"},
      {&IID_IConnectionPointContainer, u"{B196B284-BAB4-101A-B69C-00AA00341D07}"},
      {&IID_IEnumConnectionPoints, u"{B196B285-BAB4-101A-B69C-00AA00341D07}"},
      {&IID_IConnectionPoint, u"{B196B286-BAB4-101A-B69C-00AA00341D07}"},
      {&IID_IEnumConnections, u"{B196B287-BAB4-101A-B69C-00AA00341D07}"},
      {&IID_IObjectSafety, u"{CB5BDC81-93C1-11CF-8F20-00805F2CD064}"},
      {&GUID_NULL, u"{00000000-0000-0000-0000-000000000000}"},
  };
  for (auto& id : ids) {
    GUID parsed;
    ASSERT_EQ(CLSIDFromString(id.text, &parsed), S_OK);
    // The text is plain ASCII and 38 characters long, so it can be narrowed unit by unit for the
    // failure message.
    EXPECT_TRUE(parsed == *id.iid) << std::string(id.text, id.text + 38);
  }
}

TEST(Com, TaskMemoryAndInitialisation) {
  void* p = CoTaskMemAlloc(16);
  ASSERT_NE(p, nullptr);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // A repeated initialisation is also expected to return S_OK, and each one is paired with its own
  // CoUninitialize below.
  EXPECT_EQ(CoInitializeEx(nullptr, 0), S_OK);
  CoUninitialize();
  CoUninitialize();
}

// An outer object that aggregates the marshaler.
struct Outer : IUnknown {
  ULONG refs = 1;
  // Filled in by CoCreateFreeThreadedMarshaler and owned by this object. It must be set before
  // anyone asks for IMarshal, since QueryInterface uses it unchecked.
  IUnknown* inner = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    if (riid == IID_IMarshal) return inner->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Only counts, because the object lives on the test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(Com, FreeThreadedMarshalerAggregates) {
  Outer outer;
  ASSERT_EQ(CoCreateFreeThreadedMarshaler(&outer, &outer.inner), S_OK);
  IMarshal* m = nullptr;
  // The query passes through Outer to the inner unknown, which supplies the marshaler's interface.
  ASSERT_EQ(outer.QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&m)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the marshaler's AddRef went to the outer object
  IUnknown* via = nullptr;
  ASSERT_EQ(m->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&via)), S_OK);
  EXPECT_EQ(via, &outer);  // and so does its QueryInterface
  via->Release();
  CLSID cls;
  DWORD size;
  EXPECT_EQ(m->GetUnmarshalClass(IID_IUnknown, nullptr, 0, nullptr, 0, &cls), E_NOTIMPL);
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, &size), E_NOTIMPL);
  EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, 0, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(m->DisconnectObject(0), E_NOTIMPL);
  // This release also goes to the outer object and brings its count from 2 back to 1.
  m->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(outer.inner->Release(), 0u);  // the non-delegating unknown owns the object

  IUnknown* alone = nullptr;
  // Without an outer object the marshaler keeps its own count, so m2 and alone share it: releasing
  // m2 leaves 1, and releasing alone leaves 0.
  ASSERT_EQ(CoCreateFreeThreadedMarshaler(nullptr, &alone), S_OK);
  IMarshal* m2 = nullptr;
  ASSERT_EQ(alone->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&m2)), S_OK);
  void* none = nullptr;
  EXPECT_EQ(alone->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(m2->Release(), 1u);
  EXPECT_EQ(alone->Release(), 0u);
  EXPECT_EQ(CoCreateFreeThreadedMarshaler(nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
