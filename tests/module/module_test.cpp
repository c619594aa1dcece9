// The module's entry points, class objects, object count, aggregation and
// the standard interfaces, exercised on the loaded module as a client would.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "OrvaneLib.h"
#include "module/class_table.h"
#include "test_support.h"

using ovtest::CallResult;
using ovtest::Module;
using ovtest::Object;
using ovtest::Var;

namespace {

TEST(ModuleTest, ClassObjectsAreFoundByClassIdAndShared) {
  Module& module = Module::Get();
  // The out pointer starts as 1 rather than null, so the null check after the refused call proves
  // that the module cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(module.GetClassObject(CLSID_ov_c_Hash, IID_IClassFactory, nullptr), E_POINTER);
  // An interface ID stands in the class ID's place here, so the lookup finds no class and must say
  // so instead of returning a factory.
  EXPECT_EQ(module.GetClassObject(IID_Iov_c_Hash, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  IClassFactory* first = nullptr;
  IClassFactory* second = nullptr;
  ASSERT_EQ(module.GetClassObject(CLSID_ov_c_Hash, IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
  // The second request asks for IUnknown, yet it must reach the same class object as the first.
  // Both pointers are compared as IUnknown, and since each successful call hands out a reference
  // of its own, each pointer is released once.
  ASSERT_EQ(module.GetClassObject(CLSID_ov_c_Hash, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(first), static_cast<IUnknown*>(second));
  EXPECT_EQ(first->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
  first->Release();
  second->Release();
}

// The eleven classes with their default interfaces, listed here rather than
// read from the class table, so that a class missing from it fails.
TEST(ModuleTest, EveryClassIsCreatableAndAnswersItsDefaultInterface) {
  const struct {
    const char* coclass;
    const CLSID* clsid;
    const IID* default_iid;
  } classes[] = {
      {"ov_c_Library", &CLSID_ov_c_Library, &IID_Iov_c_Library},
      {"ov_c_Hash", &CLSID_ov_c_Hash, &IID_Iov_c_Hash},
      {"ov_c_Cipher", &CLSID_ov_c_Cipher, &IID_Iov_c_Cipher},
      {"ov_c_IncrementalCipher", &CLSID_ov_c_IncrementalCipher, &IID_Iov_c_IncrementalCipher},
      {"ov_c_IncrementalHash", &CLSID_ov_c_IncrementalHash, &IID_Iov_c_IncrementalHash},
      {"ov_c_PRNGenerator", &CLSID_ov_c_PRNGenerator, &IID_Iov_c_PRNGenerator},
      {"ov_c_DHKey", &CLSID_ov_c_DHKey, &IID_Iov_c_DHKey},
      {"ov_c_Stream", &CLSID_ov_c_Stream, &IID_Iov_c_Stream},
      {"ov_c_DSAKey", &CLSID_ov_c_DSAKey, &IID_Iov_c_DSAKey},
      {"ov_c_RSAKey", &CLSID_ov_c_RSAKey, &IID_Iov_c_RSAKey},
      {"ov_c_Certificate", &CLSID_ov_c_Certificate, &IID_Iov_c_Certificate},
  };
  // The size check covers the opposite direction from the lookups below: a class added to the
  // table but not to this list fails here. Adding a class therefore means extending both.
  EXPECT_EQ(ov::ClassTableSize(), std::size(classes));
  for (const auto& c : classes) {
    SCOPED_TRACE(c.coclass);
    const ov::ClassEntry* entry = ov::FindClass(*c.clsid);
    // A failed ASSERT ends the whole test and not just this round of the loop, so classes after it
    // go unchecked; the trace set above names the one that failed.
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->coclass, c.coclass);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(Module::Get().CreateRaw(*c.clsid, nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    ASSERT_NE(dispatch, nullptr);
    for (const IID* iid : {c.default_iid, &IID_ISupportErrorInfo}) {
      IUnknown* itf = nullptr;
      EXPECT_EQ(dispatch->QueryInterface(*iid, reinterpret_cast<void**>(&itf)), S_OK);
      if (itf) itf->Release();
    }
    // The count starts at 9 so that the expected 1 can come from nothing but the call.
    UINT count = 9;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    dispatch->Release();
  }
}

// A class that cannot be created, and any use of the object it did not
// give, fail the test that meets them rather than crash the suite.
TEST(ModuleTest, HelpersFailTheTestOnAnObjectNeverMade) {
  // EXPECT_NONFATAL_FAILURE passes when its statement produces exactly one nonfatal failure
  // containing the given text. The interface ID matches no class, so Create reports that failure
  // and returns an empty object; the inner EXPECT_FALSE holds and adds no second one.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(Module::Get().Create(IID_Iov_c_Hash)), "cannot create the class {");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(Object().Call("HashString", {Var::I4(1), Var::Str(u"a")}).hr, E_POINTER),
                          "HashString called on an object that was never made");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(Object().Get("ArrayStartIndex").hr, E_POINTER), "never made");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(Object().Put("ArrayStartIndex", Var::I4(1)).hr, E_POINTER), "never made");
  // Unlike Call, Get and Put, get() has no result that could carry E_POINTER, so it throws.
  EXPECT_THROW(Object().get(), std::logic_error);
}

TEST(ModuleTest, ObjectsAndLocksKeepTheModuleLoaded) {
  Module& module = Module::Get();
  // The count covers the whole process, so this test needs a start with no live object or lock. A
  // reference leaked by an earlier test shows up here.
  ASSERT_EQ(module.CanUnloadNow(), S_OK);
  {
    Object hash = module.Create(CLSID_ov_c_Hash);
    ASSERT_TRUE(hash);
    // S_FALSE is a success code as well, so the answers are compared exactly; a SUCCEEDED check
    // could not tell the two apart.
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(module.GetClassObject(CLSID_ov_c_Stream, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // The factory pointer is still held at this point, so a reference to a class object does not by
  // itself keep the module loaded; the lock did.
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
  factory->Release();
}

// An outer object that counts the references its inner object hands it.
struct Outer : public IUnknown {
  // The count starts at 1 for the test's own reference. The object lives on the stack, so Release
  // just counts and deletes nothing, even at zero.
  std::atomic<ULONG> refs{1};
  IUnknown* inner = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    // Requests other than IUnknown go to the inner object, and the interface it returns counts its
    // references on this object. IUnknown is answered above, which makes the outer object the
    // identity of the pair.
    return inner->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(ModuleTest, ClassesCanBeAggregated) {
  Outer outer;
  void* out = nullptr;
  // COM lets an aggregated object be created with a request for IUnknown alone, because the outer
  // object needs the inner one's own IUnknown to control its life. Asking for IDispatch must fail
  // and leave the pointer null.
  EXPECT_EQ(Module::Get().CreateRaw(CLSID_ov_c_Hash, &outer, IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(Module::Get().CreateRaw(CLSID_ov_c_Hash, &outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  Iov_c_Hash* hash = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_Iov_c_Hash, reinterpret_cast<void**>(&hash)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the inner object's interface counts on the outer object
  IUnknown* identity = nullptr;
  // The question is put to the inner object's interface, but the answer must be the outer object.
  // The outer count goes from 1 to 2 with hash, to 3 with identity, and back to 1 as both are
  // released.
  ASSERT_EQ(hash->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  BSTR text = SysAllocString(u"abc");
  BSTR digest = nullptr;
  EXPECT_EQ(hash->HashString(ORVANE_HASH_ALGORITHM_SHA1, text, &digest), S_OK);
  // A SHA-1 digest has 20 bytes, and two hex digits for each make 40 characters.
  EXPECT_EQ(SysStringLen(digest), 40u);
  SysFreeString(digest);
  SysFreeString(text);
  hash->Release();
  EXPECT_EQ(outer.refs, 1u);
  // This pointer is the inner object's own IUnknown, so the release works on the inner count and
  // leaves outer.refs alone. Reaching 0 destroys the inner object, which the unload check then
  // confirms.
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(Module::Get().CanUnloadNow(), S_OK);
}

TEST(StreamTest, EveryMethodSucceedsWithoutEffect) {
  Object stream = Module::Get().Create(CLSID_ov_c_Stream);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream.Call("Close", {}).hr, S_OK);
  EXPECT_EQ(stream.Call("OpenFile", {Var::I4(12345), Var::NullStr(), Var::Str(u""),
                                     Var::Str(u"/no/such/dir/file"), Var::I4(77)}).hr,
            S_OK);
  EXPECT_EQ(stream.Call("Open", {Var::I4(-1), Var::Str(u"p"), Var::NullStr(), Var::I4(ORVANE_STREAM_MODE_WRITE)}).hr,
            S_OK);
  EXPECT_EQ(stream.Call("Write", {Var::StrArray({u"x"})}).hr, S_OK);
  EXPECT_EQ(stream.Call("Flush", {}).hr, S_OK);
  // The reference points into target's own variant, so target must outlive ref. The arguments go
  // in as pointers to let the test look afterwards at the very variables it passed.
  Var target = Var::Str(u"unchanged");
  Var ref = Var::RefTo(target.get());
  CallResult read = stream.Call("Read", std::vector<Var*>{&ref});
  EXPECT_EQ(read.hr, S_OK);
  EXPECT_EQ(target.str(), "unchanged");
  Var plain = Var::I4(7);
  EXPECT_EQ(stream.Call("Read", std::vector<Var*>{&plain}).hr, S_OK);
  EXPECT_EQ(plain.get()->lVal, 7);
}

TEST(StreamTest, AnswersMarshalAndNoConnectionPoints) {
  Object stream = Module::Get().Create(CLSID_ov_c_Stream);
  IMarshal* marshal = nullptr;
  ASSERT_EQ(stream.get()->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)), S_OK);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  marshal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  stream.get()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a, b);  // the marshaler is aggregated: one identity
  a->Release();
  b->Release();
  marshal->Release();

  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(stream.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(container->FindConnectionPoint(DIID__Iov_c_StreamEvents, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point, nullptr);
  container->Release();
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(stream.get()->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_Iov_c_Stream), S_OK);
  support->Release();
}

TEST(StreamTest, OneObjectServesManyThreadsAtOnce) {
  Object stream = Module::Get().Create(CLSID_ov_c_Stream);
  IDispatch* shared = stream.get();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // The AddRef on the next line pays for the reference that view gives up when the thread
      // ends. The outer stream holds the object until after the join, so it stays alive while view
      // is set up.
      Object view(shared);
      shared->AddRef();
      for (int i = 0; i < 500; ++i) {
        // The threads count failures in an atomic and the test checks the sum once, after 8 x 500
        // x 2 = 8000 calls.
        if (view.Call("Write", {Var::I4(i)}).hr != S_OK) ++failures;
        if (view.Call("Flush", {}).hr != S_OK) ++failures;
      }
    });
  }
  // The threads use locals of this test by reference, so they must end before the sum is read and
  // the locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
