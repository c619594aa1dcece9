// A module with one class, OrvaneTest.Object, for the Python client tests:
// it fires the RSA key's events interface on request (so the events tests
// connect to it the way they will connect to the key classes), echoes
// values, has a read/write string property and a method with [out]
// parameters, and counts its live objects. It is built on the library's
// own object base and connection point, and registers itself like the
// library does.
#include <string>
#include <thread>

#include <openssl/crypto.h>

#include "OrvaneLib.h"
#include "frame/com_object.h"
#include "frame/connection_point.h"
#include "frame/crypto_init.h"
#include "ovrt/registry.h"
#include "runtime/os/os.h"

namespace {

// {6F1D2C3A-9B7E-4D15-A2C8-3E5F70B19A42}
const CLSID kClsid = {0x6F1D2C3A, 0x9B7E, 0x4D15, {0xA2, 0xC8, 0x3E, 0x5F, 0x70, 0xB1, 0x9A, 0x42}};
// {0D7C51E4-2F3B-4A86-9C1D-5B8E6F204A17}
const IID kIid = {0x0D7C51E4, 0x2F3B, 0x4A86, {0x9C, 0x1D, 0x5B, 0x8E, 0x6F, 0x20, 0x4A, 0x17}};

// Deriving from IDispatch lets one pointer serve both direct calls and calls by name. A method
// added here also needs a thunk and a row in kMembers before it can be called by name.
struct ITestObject : public IDispatch {
  // Fires KeyGenerationProgress(step) once.
  virtual HRESULT STDMETHODCALLTYPE Fire(LONG step) = 0;
  // Fires KeyGenerationProgress(0), (1), ... (count - 1).
  virtual HRESULT STDMETHODCALLTYPE FireSequence(LONG count) = 0;
  // Fires KeyGenerationProgress(step) from a thread of its own and waits for it.
  virtual HRESULT STDMETHODCALLTYPE FireOnThread(LONG step) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SinkCount(LONG* count) = 0;
  // Live objects of this module.
  virtual HRESULT STDMETHODCALLTYPE get_LiveObjects(LONG* count) = 0;
  // A copy of value (by-reference forms followed).
  virtual HRESULT STDMETHODCALLTYPE Echo(VARIANT value, VARIANT* copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Tag(BSTR* tag) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Tag(BSTR tag) = 0;
  // head: the first character of text; rest: the others (VT_EMPTY when
  // none); returns the length. An empty or null text fails with
  // E_INVALIDARG and a description.
  virtual HRESULT STDMETHODCALLTYPE Split(BSTR text, BSTR* head, VARIANT* rest, LONG* length) = 0;
  // What the call sees of its scope: 1 if the thread's last error started
  // cleared, 2 if the module's OpenSSL context is the thread's default.
  virtual HRESULT STDMETHODCALLTYPE get_CallState(LONG* state) = 0;
  // Leaves the thread's last error set to value.
  virtual HRESULT STDMETHODCALLTYPE SetLastErrorTo(LONG value) = 0;
};

class TestObject final
    : public ov::ComObject<TestObject, ov::RefCounting::kAtomic, ITestObject, IConnectionPointContainer> {
 public:
  static std::span<const ov::InterfaceEntry> InterfaceMap() {
    // A query for IDispatch gets the ITestObject pointer, so calls by name and direct calls arrive
    // at the same interface.
    static const ov::InterfaceEntry kMap[] = {
        ov::InterfaceEntry{&kIid, &ov::CastTo<TestObject, ITestObject>},
        OV_INTERFACE_AS(TestObject, IID_IDispatch, ITestObject),
        OV_INTERFACE(TestObject, IConnectionPointContainer),
    };
    return kMap;
  }
  static const ovrt::DispInterfaceInfo* DispInfo();
  static std::span<const IID* const> ErrorInfoIids() { return {}; }

  // SysFreeString accepts null, so an object whose tag was not set needs no check.
  ~TestObject() { SysFreeString(tag_); }
  // The module's OpenSSL context exists before any call, so that every
  // call scope makes it the thread's default (see CallState).
  HRESULT FinalConstruct() { return ov::EnsureCryptoProviders() ? S_OK : E_FAIL; }

  OV_SINGLE_CONNECTION_POINT_CONTAINER(events_)

  HRESULT STDMETHODCALLTYPE Fire(LONG step) override {
    // 1 is the dispatch id of KeyGenerationProgress in the events interface that events_ is built
    // with.
    events_.Fire(1, step);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FireSequence(LONG count) override {
    // A count of 3 fires steps 0, 1 and 2; zero or a negative count fires nothing and still
    // succeeds.
    for (LONG i = 0; i < count; ++i) events_.Fire(1, i);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FireOnThread(LONG step) override {
    // The lambda holds a plain this without taking a reference. The join keeps that valid, as the
    // call does not return before the thread has ended. The caller is blocked meanwhile, so a sink
    // must not wait for the calling thread.
    std::thread other([this, step] { events_.Fire(1, step); });
    other.join();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SinkCount(LONG* count) override {
    *count = static_cast<LONG>(events_.SinkCount());
    return S_OK;
  }
  // Reads the same count that DllCanUnloadNow tests, so it covers the module and not just this
  // object.
  HRESULT STDMETHODCALLTYPE get_LiveObjects(LONG* count) override {
    *count = ov::ModuleObjectCount();
    return S_OK;
  }
  // VariantCopyInd frees what the destination holds before writing to it, so copy has to arrive as
  // an initialised VARIANT.
  HRESULT STDMETHODCALLTYPE Echo(VARIANT value, VARIANT* copy) override { return VariantCopyInd(copy, &value); }
  HRESULT STDMETHODCALLTYPE get_Tag(BSTR* tag) override {
    *tag = tag_ ? SysAllocStringLen(tag_, SysStringLen(tag_)) : nullptr;
    // A null result is an error only if there was a tag to copy; an unset tag is returned as null
    // with S_OK.
    return tag_ && !*tag ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Tag(BSTR tag) override {
    // The copy is made before the old tag is freed, so running out of memory leaves the property
    // as it was. Taking the length from SysStringLen keeps zero characters inside the text. A null
    // tag clears the property.
    BSTR copy = tag ? SysAllocStringLen(tag, SysStringLen(tag)) : nullptr;
    if (tag && !copy) return E_OUTOFMEMORY;
    SysFreeString(tag_);
    tag_ = copy;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Split(BSTR text, BSTR* head, VARIANT* rest, LONG* length) override {
    // SysStringLen gives 0 for a null BSTR as well, so one test covers null and empty text.
    const UINT n = SysStringLen(text);
    if (n == 0) return Fail(u"Split needs a text.");
    *head = SysAllocStringLen(text, 1);
    // "abc" gives head "a", rest "bc" and length 3. For "a" the rest is not written at all, so the
    // caller must pass it in as VT_EMPTY. Its old content is not cleared either.
    if (n > 1) {
      rest->vt = VT_BSTR;
      rest->bstrVal = SysAllocStringLen(text + 1, n - 1);
    }
    *length = static_cast<LONG>(n);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CallState(LONG* state) override {
    // Read before anything else in the call, since a later call could change the thread's last
    // error. The two results are separate bits: 3 means both hold, 0 neither.
    const bool cleared = ovos::LastError() == 0;
    // set0_default with null only reads the thread's default.
    const bool library_context = OSSL_LIB_CTX_set0_default(nullptr) == ov::CryptoLibContext();
    *state = (cleared ? 1 : 0) | (library_context ? 2 : 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetLastErrorTo(LONG value) override {
    // The cast keeps the bit pattern, so a value of -1 is stored as 0xFFFFFFFF.
    ovos::SetLastError(static_cast<uint32_t>(value));
    return S_OK;
  }

 private:
  // Attaches a description to the calling thread's error info and returns E_INVALIDARG. If the
  // error object cannot be created, the caller still gets the same code, just without a text.
  static HRESULT Fail(const char16_t* text) {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      create->SetDescription(const_cast<LPOLESTR>(text));
      create->SetSource(const_cast<LPOLESTR>(u"OrvaneTest.Object"));
      IErrorInfo* info = nullptr;
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        // SetErrorInfo takes a reference of its own, so both pointers obtained here are released
        // afterwards.
        SetErrorInfo(0, info);
        info->Release();
      }
      create->Release();
    }
    return E_INVALIDARG;
  }

  ov::ConnectionPoint events_{this, DIID__Iov_c_RSAKeyEvents};
  // Owned by the object; null until put_Tag stores a text.
  BSTR tag_ = nullptr;
};

// A cast from void* adjusts nothing, so itf must be the ITestObject pointer itself. A pointer to
// another base of TestObject would lead to the wrong function table.
ITestObject* Itf(void* itf) { return static_cast<ITestObject*>(itf); }
// In each thunk, s holds the arguments in the order of the member's parameter table: inputs are
// read from their slot, outputs get the address of a field in theirs. The thunks check no types,
// so the slots must already match the declared ones.
HRESULT ThunkFire(void* itf, VARIANT* s) { return Itf(itf)->Fire(s[0].lVal); }
HRESULT ThunkFireSequence(void* itf, VARIANT* s) { return Itf(itf)->FireSequence(s[0].lVal); }
HRESULT ThunkFireOnThread(void* itf, VARIANT* s) { return Itf(itf)->FireOnThread(s[0].lVal); }
HRESULT ThunkSinkCount(void* itf, VARIANT* s) { return Itf(itf)->get_SinkCount(&s[0].lVal); }
HRESULT ThunkLiveObjects(void* itf, VARIANT* s) { return Itf(itf)->get_LiveObjects(&s[0].lVal); }
HRESULT ThunkEcho(void* itf, VARIANT* s) { return Itf(itf)->Echo(s[0], &s[1]); }
HRESULT ThunkGetTag(void* itf, VARIANT* s) { return Itf(itf)->get_Tag(&s[0].bstrVal); }
HRESULT ThunkPutTag(void* itf, VARIANT* s) { return Itf(itf)->put_Tag(s[0].bstrVal); }
// Slots 0, 1 and 3 are used through the field for their declared type; rest is declared VT_VARIANT
// and therefore gets the whole slot 2. The return value comes last, in s[3].
HRESULT ThunkSplit(void* itf, VARIANT* s) { return Itf(itf)->Split(s[0].bstrVal, &s[1].bstrVal, &s[2], &s[3].lVal); }
HRESULT ThunkCallState(void* itf, VARIANT* s) { return Itf(itf)->get_CallState(&s[0].lVal); }
HRESULT ThunkSetLastErrorTo(void* itf, VARIANT* s) { return Itf(itf)->SetLastErrorTo(s[0].lVal); }

using ovrt::DISP_PARAM_IN;
using ovrt::DISP_PARAM_OUT;
using ovrt::DISP_PARAM_RETVAL;
// Entry i of a parameter table describes slot s[i] of the thunk, so the order here and the indexes
// there must change together.
const ovrt::DispParamInfo kStep[] = {{u"step", VT_I4, DISP_PARAM_IN, nullptr}};
const ovrt::DispParamInfo kCount[] = {{u"count", VT_I4, DISP_PARAM_IN, nullptr}};
// Shared by SinkCount, LiveObjects and CallState, which each return one LONG.
const ovrt::DispParamInfo kCountOut[] = {{u"count", VT_I4, DISP_PARAM_OUT | DISP_PARAM_RETVAL, nullptr}};
const ovrt::DispParamInfo kEcho[] = {{u"value", VT_VARIANT, DISP_PARAM_IN, nullptr},
                                     {u"copy", VT_VARIANT, DISP_PARAM_OUT | DISP_PARAM_RETVAL, nullptr}};
const ovrt::DispParamInfo kTagOut[] = {{u"tag", VT_BSTR, DISP_PARAM_OUT | DISP_PARAM_RETVAL, nullptr}};
const ovrt::DispParamInfo kTagIn[] = {{u"tag", VT_BSTR, DISP_PARAM_IN, nullptr}};
const ovrt::DispParamInfo kSplit[] = {{u"text", VT_BSTR, DISP_PARAM_IN, nullptr},
                                      {u"head", VT_BSTR, DISP_PARAM_OUT, nullptr},
                                      {u"rest", VT_VARIANT, DISP_PARAM_OUT, nullptr},
                                      {u"length", VT_I4, DISP_PARAM_OUT | DISP_PARAM_RETVAL, nullptr}};
// The fourth column is the number of entries in the parameter table beside it and has to be kept
// in step by hand. The two Tag rows share id 7, and their property-get and property-put flags tell
// them apart.
const ovrt::DispMemberInfo kMembers[] = {
    {u"Fire", 1, DISPATCH_METHOD, 1, kStep, ThunkFire},
    {u"FireSequence", 2, DISPATCH_METHOD, 1, kCount, ThunkFireSequence},
    {u"FireOnThread", 3, DISPATCH_METHOD, 1, kStep, ThunkFireOnThread},
    {u"SinkCount", 4, DISPATCH_PROPERTYGET, 1, kCountOut, ThunkSinkCount},
    {u"LiveObjects", 5, DISPATCH_PROPERTYGET, 1, kCountOut, ThunkLiveObjects},
    {u"Echo", 6, DISPATCH_METHOD, 2, kEcho, ThunkEcho},
    {u"Tag", 7, DISPATCH_PROPERTYGET, 1, kTagOut, ThunkGetTag},
    {u"Tag", 7, DISPATCH_PROPERTYPUT, 1, kTagIn, ThunkPutTag},
    {u"Split", 8, DISPATCH_METHOD, 4, kSplit, ThunkSplit},
    {u"CallState", 9, DISPATCH_PROPERTYGET, 1, kCountOut, ThunkCallState},
    {u"SetLastErrorTo", 10, DISPATCH_METHOD, 1, kCount, ThunkSetLastErrorTo},
};
// The member count is computed from the array, so a new row in kMembers needs no change here.
const ovrt::DispInterfaceInfo kInfo = {&kIid, u"ITestObject", kMembers, sizeof kMembers / sizeof kMembers[0]};

// Defined down here because kInfo needs the thunks, and these need ITestObject.
const ovrt::DispInterfaceInfo* TestObject::DispInfo() { return &kInfo; }

// The class factory exists once, as the static g_factory, and is not deleted through its reference
// count. AddRef and Release therefore return fixed values, and QueryInterface hands out this
// without counting.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return TestObject::CreateInstance(outer, riid, ppv);
  }
  // Calls with TRUE and FALSE have to balance, as each one adds or drops a module reference.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      ov::ModuleAddRef();
    else
      ov::ModuleRelease();
    return S_OK;
  }
};

Factory g_factory;

// The class id is spelled out twice here and must match kClsid. CLSID is marked NoRemove because
// other classes keep their keys under it. The class's own key is ForceRemove, so registering again
// starts from an empty key and unregistering takes its whole subtree.
const char kScript[] =
    "HKCR\n"
    "{\n"
    "  OrvaneTest.Object = s 'Object for the Python client tests'\n"
    "  {\n"
    "    CLSID = s '{6F1D2C3A-9B7E-4D15-A2C8-3E5F70B19A42}'\n"
    "  }\n"
    "  NoRemove CLSID\n"
    "  {\n"
    "    ForceRemove {6F1D2C3A-9B7E-4D15-A2C8-3E5F70B19A42} = s 'Object for the Python client tests'\n"
    "    {\n"
    "      ProgID = s 'OrvaneTest.Object'\n"
    "      InprocServer32 = s '%MODULE%'\n"
    "      {\n"
    "        val ThreadingModel = s 'Apartment'\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// Finds the path of this module through the address of a function inside it. The path lands
// between single quotes in the script, so quotes in it are doubled: /tmp/it's.so is inserted as
// /tmp/it''s.so and parsed back to the original.
HRESULT ApplyScript(BOOL do_register) {
  std::string path = ovos::ModulePathOf(reinterpret_cast<const void*>(&ApplyScript));
  std::string quoted;
  for (char c : path) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  // Holds a pointer into quoted, which must stay alive and unchanged until the script has been
  // applied.
  const OvRegistryReplacement replacement = {"MODULE", quoted.c_str()};
  return OvRegistryApplyScript(kScript, &replacement, 1, do_register);
}

}  // namespace

// C linkage keeps the plain names by which a loader looks up the entry points, and default
// visibility exports them even in a build that hides symbols.
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

TEST_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // One class is served. The caller's riid selects an interface of the factory, not of the object
  // it will create.
  if (!IsEqualCLSID(rclsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

// S_FALSE keeps the module loaded while its count is above zero.
TEST_EXPORT HRESULT DllCanUnloadNow() { return ov::ModuleObjectCount() == 0 ? S_OK : S_FALSE; }

TEST_EXPORT HRESULT DllRegisterServer() { return ApplyScript(TRUE); }

TEST_EXPORT HRESULT DllUnregisterServer() { return ApplyScript(FALSE); }
