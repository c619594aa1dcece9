// Type descriptions over dispatch tables: what late-bound clients read
// from IDispatch::GetTypeInfo. Expected shapes are those the IDL declares.
#include "ovrt/typeinfo.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "test_support.h"

using ovtest::Module;
using ovtest::Object;
using ovtest::Var;

namespace {

// Exercises ITypeInfo objects built from dispatch tables, first straight from
// OvCreateDispTypeInfo, then as live objects return them from GetTypeInfo, and ends with calls
// through IOvSlotDispatch. Tests take a FUNCDESC from FindFunc, compare it through ExpectParams
// and give it back with ReleaseFuncDesc, while Names reads member and parameter names. TypeInfoPtr
// owns the one reference that a creating call writes into p and drops it at scope end, also when
// an ASSERT leaves the test early. Copying one would release the same reference twice, so it is
// used in place.
struct TypeInfoPtr {
  ITypeInfo* p = nullptr;
  ~TypeInfoPtr() {
    if (p) p->Release();
  }
  ITypeInfo* operator->() const { return p; }
};

// One parameter's type as a chain of up to three levels. VT_EMPTY ends the comparison at that
// level: a BSTR* is {VT_PTR, VT_BSTR, VT_EMPTY}, and a plain long is {VT_I4, VT_EMPTY, VT_EMPTY}.
struct ExpectedParam {
  VARTYPE outer;  // tdesc.vt
  VARTYPE inner;  // what VT_PTR / VT_SAFEARRAY point at, else VT_EMPTY
  // Looked at only when inner is set, because it is reached through inner's own lptdesc.
  VARTYPE innermost;
  // Compared for equality, so a surplus PARAMFLAG bit fails just as a missing one does.
  USHORT flags;
};

// The FUNCDESC for (memid, invkind), released by the caller.
FUNCDESC* FindFunc(ITypeInfo* ti, MEMBERID memid, INVOKEKIND kind) {
  TYPEATTR* attr = nullptr;
  if (FAILED(ti->GetTypeAttr(&attr))) return nullptr;
  // Copied out first, since attr must not be read once ReleaseTypeAttr has taken it back.
  const WORD n = attr->cFuncs;
  ti->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < n; ++i) {
    FUNCDESC* fd = nullptr;
    if (FAILED(ti->GetFuncDesc(i, &fd))) return nullptr;
    // The kind has to match too: a property's get and put share one memid, as 110 does below. The
    // match leaves without a release, which hands it to the caller; the others are released as the
    // loop passes them.
    if (fd->memid == memid && fd->invkind == kind) return fd;
    ti->ReleaseFuncDesc(fd);
  }
  // Not found and a failed call look the same to the caller, whose ASSERT_NE on the result catches
  // both.
  return nullptr;
}

// ASSERT macros need a void function and return only from it, so after a fatal mismatch here the
// calling test still goes on to release fd.
void ExpectParams(const FUNCDESC* fd, const std::vector<ExpectedParam>& expected) {
  // Fatal because the loop indexes lprgelemdescParam by the expected count; with fewer real
  // parameters it would read past the array.
  ASSERT_EQ(fd->cParams, static_cast<SHORT>(expected.size()));
  for (size_t k = 0; k < expected.size(); ++k) {
    const ELEMDESC& e = fd->lprgelemdescParam[k];
    SCOPED_TRACE("parameter " + std::to_string(k));
    EXPECT_EQ(e.paramdesc.wParamFlags, expected[k].flags);
    EXPECT_EQ(e.tdesc.vt, expected[k].outer);
    if (expected[k].inner != VT_EMPTY) {
      // For VT_PTR and VT_SAFEARRAY the union member in use is lptdesc, so it is checked before
      // being followed one level down.
      ASSERT_NE(e.tdesc.lptdesc, nullptr);
      EXPECT_EQ(e.tdesc.lptdesc->vt, expected[k].inner);
      if (expected[k].innermost != VT_EMPTY) {
        ASSERT_NE(e.tdesc.lptdesc->lptdesc, nullptr);
        EXPECT_EQ(e.tdesc.lptdesc->lptdesc->vt, expected[k].innermost);
      }
    }
  }
}

// GetNames puts the member's own name first and its parameters after it in declared order, at most
// max in all. A failed call gives an empty vector.
std::vector<std::u16string> Names(ITypeInfo* ti, MEMBERID memid, UINT max) {
  std::vector<BSTR> names(max, nullptr);
  UINT got = 0;
  std::vector<std::u16string> out;
  if (FAILED(ti->GetNames(memid, names.data(), max, &got))) return out;
  for (UINT i = 0; i < got; ++i) {
    // The length comes from the BSTR itself, not from a search for a terminator. Each string is
    // the caller's to free once it is copied.
    out.emplace_back(names[i], SysStringLen(names[i]));
    SysFreeString(names[i]);
  }
  return out;
}

TEST(DispTypeInfo, DescribesAMethodWithItsParameterDirections) {
  TypeInfoPtr ti;
  ASSERT_EQ(OvCreateDispTypeInfo(&OvDispInfo_Iov_c_Hash, &ti.p), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID_Iov_c_Hash));
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  // The two are HashBLOB (100) and HashString (101), both looked up below.
  EXPECT_EQ(attr->cFuncs, 2);
  EXPECT_EQ(attr->cVars, 0);
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL);
  ti->ReleaseTypeAttr(attr);

  // HashString([in] ORVANE_HASH_ALGORITHM, [in] BSTR, [out, retval] BSTR*), dispid 101.
  FUNCDESC* fd = FindFunc(ti.p, 101, INVOKE_FUNC);
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
  // The description keeps the shape of the COM method: the function returns HRESULT, and the
  // string result stays a third parameter marked FRETVAL.
  EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
  // The enum parameter is expected as plain VT_I4.
  ExpectParams(fd, {{VT_I4, VT_EMPTY, VT_EMPTY, PARAMFLAG_FIN},
                    {VT_BSTR, VT_EMPTY, VT_EMPTY, PARAMFLAG_FIN},
                    {VT_PTR, VT_BSTR, VT_EMPTY, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}});
  ti->ReleaseFuncDesc(fd);

  // HashBLOB takes a VARIANT.
  fd = FindFunc(ti.p, 100, INVOKE_FUNC);
  ASSERT_NE(fd, nullptr);
  // Index 1 is the second parameter, the one after the algorithm.
  EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.vt, VT_VARIANT);
  ti->ReleaseFuncDesc(fd);

  EXPECT_EQ(Names(ti.p, 101, 8), (std::vector<std::u16string>{u"HashString", u"algorithm", u"message", u"hash"}));
  // Too small a buffer shortens the list and still succeeds: of four names, the first two arrive.
  EXPECT_EQ(Names(ti.p, 101, 2), (std::vector<std::u16string>{u"HashString", u"algorithm"}));
  BSTR name = nullptr;
  // MEMBERID_NIL asks about the interface itself, and the outputs that are not wanted may be null.
  ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name, SysStringLen(name)), u"Iov_c_Hash");
  SysFreeString(name);
}

TEST(DispTypeInfo, DescribesOutParametersPropertiesAndArrays) {
  TypeInfoPtr cert;
  ASSERT_EQ(OvCreateDispTypeInfo(&OvDispInfo_Iov_c_Certificate, &cert.p), S_OK);
  // ExtGetAt([in] long, [out] BSTR*, [out] VARIANT*, [out, retval] long*), dispid 16.
  FUNCDESC* fd = FindFunc(cert.p, 16, INVOKE_FUNC);
  ASSERT_NE(fd, nullptr);
  ExpectParams(fd, {{VT_I4, VT_EMPTY, VT_EMPTY, PARAMFLAG_FIN},
                    {VT_PTR, VT_BSTR, VT_EMPTY, PARAMFLAG_FOUT},
                    {VT_PTR, VT_VARIANT, VT_EMPTY, PARAMFLAG_FOUT},
                    {VT_PTR, VT_I4, VT_EMPTY, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}});
  cert->ReleaseFuncDesc(fd);

  TypeInfoPtr lib;
  ASSERT_EQ(OvCreateDispTypeInfo(&OvDispInfo_Iov_c_Library, &lib.p), S_OK);
  // ArrayStartIndex: a get and a put under one dispid (110).
  fd = FindFunc(lib.p, 110, INVOKE_PROPERTYGET);
  ASSERT_NE(fd, nullptr);
  // The getter's value is an out pointer marked as the return value; the setter below takes the
  // same long by value as an input.
  ExpectParams(fd, {{VT_PTR, VT_I4, VT_EMPTY, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}});
  lib->ReleaseFuncDesc(fd);
  fd = FindFunc(lib.p, 110, INVOKE_PROPERTYPUT);
  ASSERT_NE(fd, nullptr);
  ExpectParams(fd, {{VT_I4, VT_EMPTY, VT_EMPTY, PARAMFLAG_FIN}});
  lib->ReleaseFuncDesc(fd);

  // A byte array result: [out, retval] SAFEARRAY(unsigned char)*.
  bool found_array = false;
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(lib->GetTypeAttr(&attr), S_OK);
  // Scans for the first function with a byte array result instead of naming one. The flag is
  // tested only between functions, so the one that matched is still released below.
  for (UINT i = 0; i < attr->cFuncs && !found_array; ++i) {
    ASSERT_EQ(lib->GetFuncDesc(i, &fd), S_OK);
    for (SHORT k = 0; k < fd->cParams; ++k) {
      const TYPEDESC& t = fd->lprgelemdescParam[k].tdesc;
      // The chain has three levels: VT_PTR, then VT_SAFEARRAY, whose own lptdesc gives the element
      // type.
      if (t.vt == VT_PTR && t.lptdesc->vt == VT_SAFEARRAY) {
        EXPECT_EQ(t.lptdesc->lptdesc->vt, VT_UI1);
        found_array = true;
      }
    }
    lib->ReleaseFuncDesc(fd);
  }
  lib->ReleaseTypeAttr(attr);
  // Without this the test would pass even if no array parameter turned up at all.
  EXPECT_TRUE(found_array);
}

TEST(DispTypeInfo, EventsInterfaceMembersReturnNothingAndCannotBeCalled) {
  TypeInfoPtr ti;
  ASSERT_EQ(OvCreateDispTypeInfo(&OvDispInfo__Iov_c_RSAKeyEvents, &ti.p), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, DIID__Iov_c_RSAKeyEvents));
  // Unlike Iov_c_Hash above, the events interface carries no TYPEFLAG_FDUAL, and its member
  // returns VT_VOID instead of HRESULT.
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDISPATCHABLE);
  EXPECT_EQ(attr->cFuncs, 1);
  ti->ReleaseTypeAttr(attr);
  FUNCDESC* fd = FindFunc(ti.p, 1, INVOKE_FUNC);
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_VOID);
  ExpectParams(fd, {{VT_I4, VT_EMPTY, VT_EMPTY, PARAMFLAG_FIN}});
  ti->ReleaseFuncDesc(fd);
  EXPECT_EQ(Names(ti.p, 1, 4), (std::vector<std::u16string>{u"KeyGenerationProgress", u"step"}));

  Var step = Var::I4(2);
  DISPPARAMS dp = {step.get(), nullptr, 1, 0};
  // Its address goes in as the instance although it is no COM object, so Invoke has to refuse the
  // member without calling through that pointer.
  int dummy = 0;
  EXPECT_EQ(ti->Invoke(&dummy, 1, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST(DispTypeInfo, RefusesWhatItDoesNotDescribe) {
  TypeInfoPtr ti;
  ASSERT_EQ(OvCreateDispTypeInfo(&OvDispInfo_Iov_c_Hash, &ti.p), S_OK);
  // The out pointers here start as non-null junk, so finding them null afterwards proves that the
  // failing call cleared them.
  FUNCDESC* fd = reinterpret_cast<FUNCDESC*>(&ti);
  // With two functions the valid indexes are 0 and 1, which makes 2 the first one past the end.
  EXPECT_EQ(ti->GetFuncDesc(2, &fd), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(fd, nullptr);
  VARDESC* vd = nullptr;
  EXPECT_EQ(ti->GetVarDesc(0, &vd), TYPE_E_ELEMENTNOTFOUND);
  // Starts at 7 so that the zero checked below must have been written by GetNames.
  UINT got = 7;
  BSTR names[2] = {};
  EXPECT_EQ(ti->GetNames(999, names, 2, &got), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(got, 0u);
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(&ti);
  UINT index = 5;
  EXPECT_EQ(ti->GetContainingTypeLib(&lib, &index), E_NOTIMPL);
  EXPECT_EQ(lib, nullptr);
  ITypeComp* comp = reinterpret_cast<ITypeComp*>(&ti);
  EXPECT_EQ(ti->GetTypeComp(&comp), E_NOTIMPL);
  EXPECT_EQ(comp, nullptr);
  void* q = nullptr;
  // A description is not the object it describes, so it does not answer for IDispatch.
  EXPECT_EQ(ti->QueryInterface(IID_IDispatch, &q), E_NOINTERFACE);
  ASSERT_EQ(ti->QueryInterface(IID_ITypeInfo, &q), S_OK);
  EXPECT_EQ(q, ti.p);
  // QueryInterface added a reference of its own; the one in ti is still released by its
  // destructor.
  static_cast<IUnknown*>(q)->Release();

  EXPECT_EQ(OvCreateDispTypeInfo(&OvDispInfo_Iov_c_Hash, nullptr), E_POINTER);
  ITypeInfo* none = reinterpret_cast<ITypeInfo*>(&ti);
  EXPECT_EQ(OvCreateDispTypeInfo(nullptr, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  // A null member table with a count of 3: the count promises entries that cannot be read, so
  // creation has to fail.
  const ovrt::DispInterfaceInfo broken = {&IID_IDispatch, u"Broken", nullptr, 3};
  EXPECT_EQ(OvCreateDispTypeInfo(&broken, &none), E_INVALIDARG);
}

TEST(DispTypeInfo, KeepsItsOwnCopyOfTheTable) {
  // A table in memory that goes away, as a module's does when it is unloaded.
  auto names = std::make_unique<std::u16string[]>(3);
  names[0] = u"Transient";
  names[1] = u"Frobnicate";
  names[2] = u"amount";
  auto params = std::make_unique<ovrt::DispParamInfo[]>(1);
  params[0] = {names[2].c_str(), VT_R8, ovrt::DISP_PARAM_IN, nullptr};
  auto members = std::make_unique<ovrt::DispMemberInfo[]>(1);
  // Dispid 42 with one parameter. The table states the kind as DISPATCH_METHOD and the FUNCDESC as
  // INVOKE_FUNC; both have the value 1.
  members[0] = {names[1].c_str(), 42, DISPATCH_METHOD, 1, params.get(), nullptr};
  auto iid = std::make_unique<IID>(IID_Iov_c_Stream);
  const ovrt::DispInterfaceInfo info = {iid.get(), names[0].c_str(), members.get(), 1};
  TypeInfoPtr ti;
  ASSERT_EQ(OvCreateDispTypeInfo(&info, &ti.p), S_OK);
  // After these four resets info itself still exists, but the pointers in it dangle. Whatever ti
  // answers from here on must come from its own copies.
  names.reset();
  params.reset();
  members.reset();
  iid.reset();

  EXPECT_EQ(Names(ti.p, 42, 4), (std::vector<std::u16string>{u"Frobnicate", u"amount"}));
  // Stored as Frobnicate and asked for in capitals: name lookup ignores case. The string is a
  // mutable local because LPOLESTR points to non-const characters.
  std::u16string upper = u"FROBNICATE";
  LPOLESTR query[1] = {upper.data()};
  MEMBERID id = 0;
  EXPECT_EQ(ti->GetIDsOfNames(query, 1, &id), S_OK);
  EXPECT_EQ(id, 42);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID_Iov_c_Stream));
  ti->ReleaseTypeAttr(attr);
  FUNCDESC* fd = FindFunc(ti.p, 42, INVOKE_FUNC);
  ASSERT_NE(fd, nullptr);
  ExpectParams(fd, {{VT_R8, VT_EMPTY, VT_EMPTY, PARAMFLAG_FIN}});
  ti->ReleaseFuncDesc(fd);
}

// The SHA-1 of the UTF-16LE bytes of text, upper-case hex, from OpenSSL.
std::string Sha1OfUtf16(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    // Low byte first: u"abc" becomes 61 00 62 00 63 00, the bytes a BSTR holds on a little-endian
    // machine.
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha1(), nullptr);
  // Only the n bytes the digest wrote are used, 20 for SHA-1; md has room for the largest digest.
  return ovtest::Hex(std::vector<uint8_t>(md, md + n));
}

TEST(ObjectTypeInfo, EveryObjectDescribesItsMainInterfaceOnce) {
  Object hash = Module::Get().Create(CLSID_ov_c_Hash);
  ASSERT_TRUE(hash);
  UINT count = 0;
  ASSERT_EQ(hash.get()->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(hash.get()->GetTypeInfoCount(nullptr), E_INVALIDARG);

  TypeInfoPtr first, second, third;
  // The locale differs from the call for second, yet both must yield the same description.
  ASSERT_EQ(hash.get()->GetTypeInfo(0, LOCALE_USER_DEFAULT, &first.p), S_OK);
  Object other = Module::Get().Create(CLSID_ov_c_Hash);
  ASSERT_EQ(other.get()->GetTypeInfo(0, 0, &second.p), S_OK);
  // Each holder has its own reference to the shared description, so both release it.
  EXPECT_EQ(first.p, second.p);  // one description per class
  ITypeInfo* bad = reinterpret_cast<ITypeInfo*>(&count);
  // The count is 1, so index 0 is the only valid one.
  EXPECT_EQ(hash.get()->GetTypeInfo(1, 0, &bad), DISP_E_BADINDEX);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(hash.get()->GetTypeInfo(0, 0, nullptr), E_INVALIDARG);

  Object stream = Module::Get().Create(CLSID_ov_c_Stream);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream.get()->GetTypeInfo(0, 0, &third.p), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(third->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID_Iov_c_Stream));
  third->ReleaseTypeAttr(attr);
  // Read again after the stream's description was fetched, to show that the shared description is
  // kept per class and not replaced by the latest.
  ASSERT_EQ(first->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID_Iov_c_Hash));
  first->ReleaseTypeAttr(attr);
}

TEST(ObjectTypeInfo, InvokeThroughTheDescriptionCallsTheObject) {
  Object hash = Module::Get().Create(CLSID_ov_c_Hash);
  ASSERT_TRUE(hash);
  TypeInfoPtr ti;
  ASSERT_EQ(hash.get()->GetTypeInfo(0, 0, &ti.p), S_OK);
  // Invoke is given the described interface itself as the instance, so it is queried by its IID
  // first.
  void* itf = nullptr;
  ASSERT_EQ(hash.get()->QueryInterface(IID_Iov_c_Hash, &itf), S_OK);

  std::u16string name = u"hashstring";
  LPOLESTR names[1] = {name.data()};
  MEMBERID id = 0;
  ASSERT_EQ(ti->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, 101);
  std::vector<VARIANT> args(2);
  Var text = Var::Str(u"abc");
  Var algorithm = Var::I4(1);
  // Copies the VARIANT structure and not the string behind it. The args stay uncleared, and text
  // has to outlive both Invoke calls.
  args[0] = *text.get();  // last parameter first
  args[1] = *algorithm.get();
  DISPPARAMS dp = {args.data(), nullptr, 2, 0};
  Var result;
  ASSERT_EQ(ti->Invoke(itf, id, DISPATCH_METHOD, &dp, result.get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(result.str(), Sha1OfUtf16(u"abc"));
  EXPECT_EQ(ti->Invoke(nullptr, id, DISPATCH_METHOD, &dp, result.get(), nullptr, nullptr), E_INVALIDARG);
  static_cast<IUnknown*>(itf)->Release();
}

}  // namespace

namespace {

// The slot path of a library object: the member found in its own table runs
// with the slots as Invoke builds them; anything not a member of that table
// is refused before any call.
TEST(SlotDispatch, RunsTheMembersOfItsOwnTableOnly) {
  Object hash = Module::Get().Create(CLSID_ov_c_Hash);
  ASSERT_TRUE(hash);
  IOvSlotDispatch* slots = nullptr;
  ASSERT_EQ(hash.get()->QueryInterface(IID_IOvSlotDispatch, reinterpret_cast<void**>(&slots)), S_OK);
  const ovrt::DispInterfaceInfo* info = slots->SlotInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(IsEqualGUID(*info->iid, IID_Iov_c_Hash));
  // The result points into the object's own table. InvokeSlots goes by that address, as the
  // refusals further down show.
  const ovrt::DispMemberInfo* member = OvDispFindMember(info, 101, DISPATCH_METHOD);
  ASSERT_NE(member, nullptr);

  struct Case {
    const char* what;
    LONG algorithm;
    HRESULT hr;
  };
  for (const Case& c : {Case{"SHA-1", 1, S_OK}, Case{"an unknown algorithm", 99, E_INVALIDARG}}) {
    SCOPED_TRACE(c.what);
    // Slots run in declared order, unlike DISPPARAMS: 0 is the algorithm, 1 the message, 2 the
    // result.
    VARIANT s[3] = {};
    s[0].vt = VT_I4;
    s[0].lVal = c.algorithm;
    s[1].vt = VT_BSTR;
    s[1].bstrVal = SysAllocString(u"abc");
    s[2].vt = VT_BSTR;  // the retval, empty
    // Empties the thread's error object first, so one found after the failing call was set by that
    // call.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(slots->InvokeSlots(member, s), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(ovtest::Utf8(std::u16string(s[2].bstrVal, SysStringLen(s[2].bstrVal))), Sha1OfUtf16(u"abc"));
    } else {
      IErrorInfo* error = nullptr;
      ASSERT_EQ(GetErrorInfo(0, &error), S_OK);  // as the member reported it
      error->Release();
    }
    // The slots stay the caller's, so both BSTRs are cleared on each pass; slot 0 holds a plain
    // integer and needs nothing.
    VariantClear(&s[1]);
    VariantClear(&s[2]);
  }

  // Another class's member, a pointer inside a member, and none at all.
  Object cipher = Module::Get().Create(CLSID_ov_c_Cipher);
  ASSERT_TRUE(cipher);
  IOvSlotDispatch* cipher_slots = nullptr;
  ASSERT_EQ(cipher.get()->QueryInterface(IID_IOvSlotDispatch, reinterpret_cast<void**>(&cipher_slots)), S_OK);
  const ovrt::DispMemberInfo* foreign = OvDispFindMember(cipher_slots->SlotInfo(), 1, DISPATCH_METHOD);
  cipher_slots->Release();
  ASSERT_NE(foreign, nullptr);
  // Eight bytes into a real entry: the address lies within the table but starts no member, so a
  // bare range check would let it through.
  const auto* inside = reinterpret_cast<const ovrt::DispMemberInfo*>(reinterpret_cast<const char*>(member) + 8);
  VARIANT s[8] = {};
  for (const ovrt::DispMemberInfo* refused : {foreign, inside, static_cast<const ovrt::DispMemberInfo*>(nullptr)})
    EXPECT_EQ(slots->InvokeSlots(refused, s), E_INVALIDARG);
  // Here the member is valid and only the slot array is missing.
  EXPECT_EQ(slots->InvokeSlots(member, nullptr), E_INVALIDARG);
  // The interface is the object's: it leads back to the same identity.
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(slots->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(hash.get()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  // COM identity: asking one object for IUnknown gives the same pointer whichever interface is
  // asked.
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  slots->Release();
}

}  // namespace
