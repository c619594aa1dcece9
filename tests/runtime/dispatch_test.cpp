// OvDispInvoke and OvDispGetIDsOfNames with a hand-written interface table
// of the kind the type-library generator produces.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ovplatform.h"

namespace {

using ovrt::DISP_PARAM_IN;
using ovrt::DISP_PARAM_OUT;
using ovrt::DISP_PARAM_RETVAL;
using ovrt::DispInterfaceInfo;
using ovrt::DispMemberInfo;
using ovrt::DispParamInfo;

// The parameter tables point at this id and Target answers to it, so a test can tell a query for
// the declared interface from one for plain IDispatch.
const IID IID_ITarget = {0x5A1E0001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Takes the length from the BSTR, so embedded zeros survive. Null and empty both give an empty
// string; a test that must tell them apart compares the pointer instead.
std::u16string Text(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// Widening char by char is enough because the decimal digits and the minus sign are ASCII.
std::u16string Num(long n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// An object that answers IDispatch and, optionally, IID_ITarget.
struct Target : IDispatch {
  // The one initial reference stands for the test's own stack object. Release only counts and
  // never deletes, so refs can still be read after a call.
  ULONG refs = 1;
  // Clearing this makes the query for IID_ITarget fail while IDispatch still succeeds, which
  // drives the type mismatch path for interface arguments.
  bool is_target = true;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || (is_target && riid == IID_ITarget)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// The object under test: plain C++ methods in the component style.
struct Tester {
  LONG value = 0;
  // The last_ fields record what a method received so that tests can compare pointers for
  // identity. They are borrowed: Tester frees none of them, and they are good only as long as the
  // caller keeps its arguments.
  BSTR last_text = nullptr;
  VARIANT last_variant{};
  VARIANT* last_inout = nullptr;
  SAFEARRAY* last_array = nullptr;
  // Must be set before member 10 is called, since Self uses it without a null check.
  Target* self = nullptr;

  // Joins the text, the number and the type tag of v with bars. The tag, not the value, shows
  // whether v arrived unconverted: "ab", 5 and a double give "ab|5|5", because VT_R8 is 5.
  HRESULT Combine(BSTR text, LONG n, VARIANT v, BSTR* result) {
    last_text = text;
    // This is a plain struct copy that takes no ownership, so it must not be cleared.
    last_variant = v;
    std::u16string out = Text(text) + u"|" + Num(n) + u"|" + Num(v.vt);
    *result = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
    return S_OK;
  }
  HRESULT get_Value(LONG* v) {
    *v = value;
    return S_OK;
  }
  HRESULT put_Value(LONG v) {
    value = v;
    return S_OK;
  }
  // [in] text, [out] head, [out, retval] length; fails on "fail" after
  // writing its outputs.
  HRESULT Split(BSTR text, BSTR* head, LONG* length) {
    *head = SysAllocStringLen(text, SysStringLen(text) ? 1 : 0);
    *length = static_cast<LONG>(SysStringLen(text));
    // Both outputs are set by now, so on E_FAIL a one-unit BSTR is left in head for the invoker to
    // release.
    return Text(text) == u"fail" ? E_FAIL : S_OK;
  }
  // Works on the variant in place: a VT_I4 goes up by one, and anything else becomes the number
  // 100. The pointer is kept so that a test can check whose variant it was.
  HRESULT Bump(VARIANT* v) {
    last_inout = v;
    if (v->vt == VT_I4) {
      ++v->lVal;
    } else {
      // The old content has to go before the tag is overwritten, or a BSTR held there would leak.
      VariantClear(v);
      v->vt = VT_I4;
      v->lVal = 100;
    }
    return S_OK;
  }
  // Fills an error object, puts it in the thread's error slot and then fails, which gives the
  // invoker something to copy into an EXCEPINFO.
  HRESULT Fail() {
    ICreateErrorInfo* c = nullptr;
    CreateErrorInfo(&c);
    c->SetSource(const_cast<LPOLESTR>(u"Tester"));
    c->SetDescription(const_cast<LPOLESTR>(u"went wrong"));
    c->SetHelpFile(const_cast<LPOLESTR>(u"h.hlp"));
    c->SetHelpContext(7);
    IErrorInfo* e = nullptr;
    c->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&e));
    // The slot takes its own reference, so both local ones are released below and the object lives
    // on in the slot.
    SetErrorInfo(0, e);
    e->Release();
    c->Release();
    return E_INVALIDARG;
  }
  HRESULT TakeObject(IDispatch* obj, VARIANT_BOOL* was_set) {
    *was_set = obj ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Builds a new vector with the same lower bound and the bytes in opposite order. The input is
  // only read and stays the caller's.
  HRESULT Reverse(SAFEARRAY* in, SAFEARRAY** out) {
    last_array = in;
    LONG lb, ub;
    SafeArrayGetLBound(in, 1, &lb);
    SafeArrayGetUBound(in, 1, &ub);
    // Bounds are inclusive, hence the + 1: 3 to 5 is three elements.
    SAFEARRAY* r = SafeArrayCreateVector(VT_UI1, lb, static_cast<ULONG>(ub - lb + 1));
    auto* src = static_cast<BYTE*>(in->pvData);
    auto* dst = static_cast<BYTE*>(r->pvData);
    // pvData starts at the first element whatever the lower bound is, so the indices here count
    // from zero. With bounds 3 to 5, i = 0 reads src[2] and i = 2 reads src[0].
    for (LONG i = 0; i <= ub - lb; ++i) dst[i] = src[ub - lb - i];
    *out = r;
    return S_OK;
  }
  HRESULT get_Maybe(VARIANT_BOOL* r) {
    *r = VARIANT_TRUE;
    // S_FALSE is a success code, so the value written above has to reach the caller along with it.
    return S_FALSE;
  }
  HRESULT Self(IDispatch** out) {
    // The receiver gets a reference of its own, which clearing the result variant later gives
    // back.
    self->AddRef();
    *out = self;
    return S_OK;
  }
  // Lets a C++ exception out through the thunk, so the invoker has to stop it.
  HRESULT Throws() { throw 1; }
};

// The cast is unchecked: the pointer must have started out as a Tester*, as &tester does in the
// calls below.
Tester* T(void* itf) { return static_cast<Tester*>(itf); }

// Thunks as the generator writes them: slots in declaration order.
HRESULT ThunkCombine(void* i, VARIANT* s) { return T(i)->Combine(s[0].bstrVal, s[1].lVal, s[2], &s[3].bstrVal); }
// An output goes straight into its slot through the address of a union member. That member must
// match the type in the parameter table, since the thunk does not set the tag.
HRESULT ThunkGetValue(void* i, VARIANT* s) { return T(i)->get_Value(&s[0].lVal); }
HRESULT ThunkPutValue(void* i, VARIANT* s) { return T(i)->put_Value(s[0].lVal); }
HRESULT ThunkSplit(void* i, VARIANT* s) { return T(i)->Split(s[0].bstrVal, &s[1].bstrVal, &s[2].lVal); }
// The slot of an in/out VARIANT holds a pointer to the variant to change, not the variant itself,
// so Bump's edits land outside the slots.
HRESULT ThunkBump(void* i, VARIANT* s) { return T(i)->Bump(s[0].pvarVal); }
HRESULT ThunkFail(void* i, VARIANT*) { return T(i)->Fail(); }
HRESULT ThunkTake(void* i, VARIANT* s) { return T(i)->TakeObject(s[0].pdispVal, &s[1].boolVal); }
HRESULT ThunkReverse(void* i, VARIANT* s) { return T(i)->Reverse(s[0].parray, &s[1].parray); }
HRESULT ThunkMaybe(void* i, VARIANT* s) { return T(i)->get_Maybe(&s[0].boolVal); }
HRESULT ThunkSelf(void* i, VARIANT* s) { return T(i)->Self(&s[0].pdispVal); }
HRESULT ThunkThrows(void* i, VARIANT*) { return T(i)->Throws(); }

// The rows must keep the order of the slots that ThunkCombine reads. The retval has a slot too but
// is not passed by the caller, so four rows mean three arguments.
const DispParamInfo kCombine[] = {{u"text", VT_BSTR, DISP_PARAM_IN, nullptr},
                                  {u"n", VT_I4, DISP_PARAM_IN, nullptr},
                                  {u"v", VT_VARIANT, DISP_PARAM_IN, nullptr},
                                  {u"result", VT_BSTR, DISP_PARAM_OUT | DISP_PARAM_RETVAL, nullptr}};
const DispParamInfo kGetValue[] = {{u"v", VT_I4, DISP_PARAM_OUT | DISP_PARAM_RETVAL, nullptr}};
const DispParamInfo kPutValue[] = {{u"newValue", VT_I4, DISP_PARAM_IN, nullptr}};
// head is an output without the retval flag, so the caller passes it by reference as a second
// argument, while length comes back in the result variant.
const DispParamInfo kSplit[] = {{u"text", VT_BSTR, DISP_PARAM_IN, nullptr},
                                {u"head", VT_BSTR, DISP_PARAM_OUT, nullptr},
                                {u"length", VT_I4, DISP_PARAM_OUT | DISP_PARAM_RETVAL, nullptr}};
const DispParamInfo kBump[] = {{u"thing", VT_VARIANT, DISP_PARAM_IN | DISP_PARAM_OUT, nullptr}};
// The interface id asks for obj to be queried for ITarget before the call; an object that does not
// support it is a type mismatch.
const DispParamInfo kTake[] = {{u"obj", VT_DISPATCH, DISP_PARAM_IN, &IID_ITarget},
                               {u"wasSet", VT_BOOL, DISP_PARAM_OUT | DISP_PARAM_RETVAL, nullptr}};
const DispParamInfo kReverse[] = {{u"data", VT_ARRAY | VT_UI1, DISP_PARAM_IN, nullptr},
                                  {u"result", VT_ARRAY | VT_UI1, DISP_PARAM_OUT | DISP_PARAM_RETVAL, nullptr}};
const DispParamInfo kMaybe[] = {{u"r", VT_BOOL, DISP_PARAM_OUT | DISP_PARAM_RETVAL, nullptr}};
const DispParamInfo kSelf[] = {{u"obj", VT_DISPATCH, DISP_PARAM_OUT | DISP_PARAM_RETVAL, &IID_ITarget}};

// Value appears twice with dispid 2, and only the flags tell get from put. The parameter counts
// must match the tables above, and the first three rows must keep their places because a test
// compares against their addresses.
const DispMemberInfo kMembers[] = {
    {u"Combine", 1, DISPATCH_METHOD, 4, kCombine, ThunkCombine},
    {u"Value", 2, DISPATCH_PROPERTYGET, 1, kGetValue, ThunkGetValue},
    {u"Value", 2, DISPATCH_PROPERTYPUT, 1, kPutValue, ThunkPutValue},
    {u"Split", 3, DISPATCH_METHOD, 3, kSplit, ThunkSplit},
    {u"Bump", 4, DISPATCH_METHOD, 1, kBump, ThunkBump},
    {u"Fail", 5, DISPATCH_METHOD, 0, nullptr, ThunkFail},
    {u"TakeObject", 6, DISPATCH_METHOD, 2, kTake, ThunkTake},
    {u"Reverse", 7, DISPATCH_METHOD, 2, kReverse, ThunkReverse},
    {u"Maybe", 8, DISPATCH_PROPERTYGET, 1, kMaybe, ThunkMaybe},
    {u"Caf\u00e9", 9, DISPATCH_METHOD, 0, nullptr, ThunkFail},
    {u"Self", 10, DISPATCH_METHOD, 1, kSelf, ThunkSelf},
    {u"Throws", 11, DISPATCH_METHOD, 0, nullptr, ThunkThrows},
};
// The count comes from the array itself, so a new row is picked up without another edit.
const DispInterfaceInfo kInfo = {&IID_ITarget, u"ITester", kMembers, sizeof kMembers / sizeof kMembers[0]};

// A variant owned by the test.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  explicit Var(LONG l) { v.vt = VT_I4; v.lVal = l; }
  explicit Var(double d) { v.vt = VT_R8; v.dblVal = d; }
  explicit Var(const char16_t* s) { v.vt = VT_BSTR; v.bstrVal = SysAllocString(s); }
  ~Var() { VariantClear(&v); }
  // A copy would free the same BSTR twice. Calls are given the inner v instead, a shallow copy
  // that owns nothing, so the Var must outlive the call.
  Var(const Var&) = delete;
};

// Call turns arguments into DISPPARAMS, invokes kInfo on tester and leaves the outcome in result
// and arg_err. argv is a member so that a test can still look at the passed variants, or at their
// addresses, after the call.
class DispatchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The error slot belongs to the thread, not to the fixture, so an object left there by Fail
    // would be visible to the next test.
    SetErrorInfo(0, nullptr);
    VariantClear(&result);
  }
  // Calls with args given in declaration order; reverses them as callers do.
  HRESULT Call(DISPID id, WORD flags, std::initializer_list<VARIANT> args, bool named_put = false) {
    argv.assign(args.begin(), args.end());
    // Swaps from both ends towards the middle: {text, n, v} becomes {v, n, text}. The last
    // parameter is therefore rgvarg[0], which is how the expected arg_err values below are
    // counted.
    for (size_t i = 0; i < argv.size() / 2; ++i) std::swap(argv[i], argv[argv.size() - 1 - i]);
    // With named_put the single name applies to rgvarg[0], the last argument given.
    DISPPARAMS dp{argv.empty() ? nullptr : argv.data(), named_put ? &put_id : nullptr,
                  static_cast<UINT>(argv.size()), named_put ? 1u : 0u};
    // The previous result may own a string, an array or a reference. Starting empty also lets
    // tests check that a failed call left nothing behind.
    VariantClear(&result);
    // No argument has this index, so finding it afterwards means that the call did not report one.
    arg_err = 0xFFFF;
    // No EXCEPINFO is passed, so a failing method's own HRESULT comes back here and not
    // DISP_E_EXCEPTION.
    return OvDispInvoke(&kInfo, &tester, id, flags, &dp, &result, nullptr, &arg_err);
  }
  Tester tester;
  std::vector<VARIANT> argv;
  // A test can change this to give the value of a put some other name.
  DISPID put_id = DISPID_PROPERTYPUT;
  VARIANT result{};
  UINT arg_err = 0;
};

// The variant only borrows p, which must outlive the call. It needs no clearing, because
// VariantClear does not free what a by-reference variant points to.
VARIANT Ref(VARTYPE vt, void* p) {
  VARIANT v;
  v.vt = VT_BYREF | vt;
  v.byref = p;
  return v;
}

TEST_F(DispatchTest, CallsByDispidWithArgumentsReversed) {
  Var text(u"ab"), n(5), v(1.5);
  ASSERT_EQ(Call(1, DISPATCH_METHOD, {text.v, n.v, v.v}), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Text(result.bstrVal), u"ab|5|5");
  EXPECT_EQ(tester.last_text, text.v.bstrVal);  // a BSTR argument is passed as it is
}

TEST_F(DispatchTest, NamesIgnoreCaseAndParametersMapToIndices) {
  // The first name is the member and the rest are its parameters, which map to table positions:
  // "V" is the third row of kCombine and gives 2.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"COMBINE"), const_cast<LPOLESTR>(u"V"),
                      const_cast<LPOLESTR>(u"Text")};
  DISPID ids[3];
  ASSERT_EQ(OvDispGetIDsOfNames(&kInfo, names, 3, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 0);

  LPOLESTR value[] = {const_cast<LPOLESTR>(u"vALUE"), const_cast<LPOLESTR>(u"NEWVALUE")};
  ASSERT_EQ(OvDispGetIDsOfNames(&kInfo, value, 2, ids), S_OK);  // the put's parameter
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 0);

  // The table spells this name with a small e acute, so ignoring case has to work beyond ASCII.
  LPOLESTR latin[] = {const_cast<LPOLESTR>(u"CAF\u00c9")};
  ASSERT_EQ(OvDispGetIDsOfNames(&kInfo, latin, 1, ids), S_OK);
  EXPECT_EQ(ids[0], 9);

  // Without a member there is nothing to look "text" up in, so both ids come back unknown although
  // other members do have such a parameter.
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Nothing"), const_cast<LPOLESTR>(u"text")};
  EXPECT_EQ(OvDispGetIDsOfNames(&kInfo, unknown, 2, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);

  // One bad parameter name does not stop the others: the member and "n" are still resolved, both
  // to 1, around the unknown entry.
  LPOLESTR bad_param[] = {const_cast<LPOLESTR>(u"combine"), const_cast<LPOLESTR>(u"zzz"),
                          const_cast<LPOLESTR>(u"n")};
  EXPECT_EQ(OvDispGetIDsOfNames(&kInfo, bad_param, 3, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(ids[2], 1);
  EXPECT_EQ(OvDispGetIDsOfNames(&kInfo, names, 0, ids), E_INVALIDARG);
}

TEST_F(DispatchTest, CoercesArgumentsToTheirDeclaredTypes) {
  // The number 7 becomes the string "7" and the string "42" becomes the number 42. The third
  // parameter is a VARIANT, so v stays a string and shows tag 8, VT_BSTR.
  Var text(7), n(u"42"), v(u"x");
  ASSERT_EQ(Call(1, DISPATCH_METHOD, {text.v, n.v, v.v}), S_OK);
  EXPECT_EQ(Text(result.bstrVal), u"7|42|8");

  // By-reference arguments: followed for [in] values, passed as they are
  // for VARIANT parameters.
  BSTR s = SysAllocString(u"ref");
  LONG l = 9;
  LONG l2 = 3;
  ASSERT_EQ(Call(1, DISPATCH_METHOD, {Ref(VT_BSTR, &s), Ref(VT_I4, &l), Ref(VT_I4, &l2)}), S_OK);
  EXPECT_EQ(Text(result.bstrVal), u"ref|9|" + Num(VT_BYREF | VT_I4));
  // The reference is followed to the same BSTR, without a copy.
  EXPECT_EQ(tester.last_text, s);
  EXPECT_EQ(tester.last_variant.plVal, &l2);
  SysFreeString(s);

  // A null BSTR stays null.
  VARIANT null_text;
  null_text.vt = VT_BSTR;
  null_text.bstrVal = nullptr;
  // The Var temporaries live until the end of this statement, so the shallow copies taken from
  // them stay valid during the call.
  ASSERT_EQ(Call(1, DISPATCH_METHOD, {null_text, Var(1).v, Var(1).v}), S_OK);
  EXPECT_EQ(tester.last_text, nullptr);
}

TEST_F(DispatchTest, CountsAndMembersAreChecked) {
  Var a(u"a"), b(1), c(2);
  EXPECT_EQ(Call(1, DISPATCH_METHOD, {a.v, b.v}), DISP_E_BADPARAMCOUNT);
  // The table has four rows, but the retval is not an argument, so four arguments are one too
  // many.
  EXPECT_EQ(Call(1, DISPATCH_METHOD, {a.v, b.v, c.v, c.v}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(99, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(2, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);        // a property, not a method
  EXPECT_EQ(Call(1, DISPATCH_PROPERTYGET, {a.v, b.v, c.v}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(1, DISPATCH_PROPERTYPUT, {a.v}, true), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(2, 0, {}), DISP_E_MEMBERNOTFOUND);
  // Script hosts ask for METHOD | PROPERTYGET; the get answers.
  tester.value = 31;
  ASSERT_EQ(Call(2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 31);

  EXPECT_EQ(OvDispFindMember(&kInfo, 2, DISPATCH_PROPERTYGET), &kMembers[1]);
  // With both flags set the put is expected to win over the get.
  EXPECT_EQ(OvDispFindMember(&kInfo, 2, DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYGET), &kMembers[2]);
  // The table has no PROPERTYPUTREF row, so the plain put answers for it.
  EXPECT_EQ(OvDispFindMember(&kInfo, 2, DISPATCH_PROPERTYPUTREF), &kMembers[2]);
  EXPECT_EQ(OvDispFindMember(&kInfo, 1, DISPATCH_METHOD | DISPATCH_PROPERTYGET), &kMembers[0]);
  EXPECT_EQ(OvDispFindMember(&kInfo, 1, DISPATCH_PROPERTYGET), nullptr);
  EXPECT_EQ(OvDispFindMember(nullptr, 1, DISPATCH_METHOD), nullptr);
}

TEST_F(DispatchTest, CoercionFailuresNameTheArgument) {
  // text converts (an owned copy, released on the failure path), n does not.
  Var text(5), bad(u"abc"), v(1);
  EXPECT_EQ(Call(1, DISPATCH_METHOD, {text.v, bad.v, v.v}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err, 1u);  // n is rgvarg[1]
  // The value is numeric but far beyond a 32-bit LONG, hence an overflow and not a type mismatch.
  Var huge(1e20);
  EXPECT_EQ(Call(1, DISPATCH_METHOD, {text.v, huge.v, v.v}), DISP_E_OVERFLOW);
  EXPECT_EQ(arg_err, 1u);
  VARIANT null_arg;
  null_arg.vt = VT_NULL;
  EXPECT_EQ(Call(1, DISPATCH_METHOD, {null_arg, v.v, v.v}), DISP_E_TYPEMISMATCH);
  // text is declared first and so stands last in rgvarg, at index 2.
  EXPECT_EQ(arg_err, 2u);
  EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST_F(DispatchTest, FailuresBecomeExceptionsWithTheThreadErrorInfo) {
  DISPPARAMS dp{nullptr, nullptr, 0, 0};
  EXCEPINFO ei;
  // The junk pattern exposes fields that the call leaves unwritten; wCode and pfnDeferredFillIn
  // must come back as zero.
  std::memset(&ei, 0xAB, sizeof ei);
  // With an EXCEPINFO the return value only says that there was an exception, and the method's own
  // HRESULT moves to scode.
  EXPECT_EQ(OvDispInvoke(&kInfo, &tester, 5, DISPATCH_METHOD, &dp, &result, &ei, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(ei.scode, E_INVALIDARG);
  EXPECT_EQ(ei.wCode, 0);
  EXPECT_EQ(Text(ei.bstrSource), u"Tester");
  EXPECT_EQ(Text(ei.bstrDescription), u"went wrong");
  EXPECT_EQ(Text(ei.bstrHelpFile), u"h.hlp");
  EXPECT_EQ(ei.dwHelpContext, 7u);
  EXPECT_EQ(ei.pfnDeferredFillIn, nullptr);
  // The strings in the EXCEPINFO belong to the caller, who frees them.
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrHelpFile);
  // The thread still has its error info.
  IErrorInfo* info = nullptr;
  // Retrieval empties the slot and hands over its reference, which is why info is released below.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR d = nullptr;
  info->GetDescription(&d);
  EXPECT_EQ(Text(d), u"went wrong");
  SysFreeString(d);
  info->Release();

  // Without EXCEPINFO the failure itself comes back.
  EXPECT_EQ(OvDispInvoke(&kInfo, &tester, 5, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), E_INVALIDARG);
  // A thunk that throws does not take the caller down.
  EXPECT_EQ(OvDispInvoke(&kInfo, &tester, 11, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), E_UNEXPECTED);
}

TEST_F(DispatchTest, PropertyPutTakesTheNamedValue) {
  // The value is given as text to show that a put converts its argument as well.
  Var twelve(u"12");
  ASSERT_EQ(Call(2, DISPATCH_PROPERTYPUT, {twelve.v}, true), S_OK);
  EXPECT_EQ(tester.value, 12);
  EXPECT_EQ(result.vt, VT_EMPTY);
  ASSERT_EQ(Call(2, DISPATCH_PROPERTYGET, {}), S_OK);
  EXPECT_EQ(result.lVal, 12);

  // A put value must carry the name DISPID_PROPERTYPUT; without it the value counts as missing.
  EXPECT_EQ(Call(2, DISPATCH_PROPERTYPUT, {twelve.v}, false), DISP_E_PARAMNOTOPTIONAL);
  // Index 0 would be a valid parameter name in a method call, but it does not mark the value of a
  // put.
  put_id = 0;
  EXPECT_EQ(Call(2, DISPATCH_PROPERTYPUT, {twelve.v}, true), DISP_E_NONAMEDARGS);
  put_id = DISPID_PROPERTYPUT;
  Var a(u"a"), b(1), c(2);
  // DISPID_PROPERTYPUT names no parameter of a method.
  EXPECT_EQ(Call(1, DISPATCH_METHOD, {a.v, b.v, c.v}, true), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(Call(2, DISPATCH_PROPERTYPUT, {a.v, b.v}, true), DISP_E_BADPARAMCOUNT);
}

// Named arguments come first in rgvarg, each with its parameter's index;
// the positional ones follow, last first.
TEST_F(DispatchTest, NamedArgumentsMapToTheirParameters) {
  Var text(u"ab"), n(5), v(1.5);
  struct Case {
    std::vector<DISPID> named;  // indices of rgvarg[0..], the rest positional
    std::vector<VARIANT> argv;  // as passed
    HRESULT expected;
    UINT arg_err;
  };
  // In the first row n is named 1, v is named 2, and text, the only positional argument, fills
  // parameter 0. In {0} the positional n already takes parameter 0, so the name on rgvarg[0]
  // collides with it. The variants are shallow copies of text, n and v, which stay the owners.
  const Case cases[] = {
      {{1, 2}, {n.v, v.v, text.v}, S_OK, 0xFFFF},        // text positional, n and v named
      {{2, 1, 0}, {v.v, n.v, text.v}, S_OK, 0xFFFF},     // all named, any order
      {{0, 1, 2}, {text.v, n.v, v.v}, S_OK, 0xFFFF},
      {{2, 2}, {v.v, v.v, text.v}, DISP_E_PARAMNOTFOUND, 1},  // v twice
      {{0}, {text.v, v.v, n.v}, DISP_E_PARAMNOTFOUND, 0},    // text also given by position
      {{3, 2}, {text.v, v.v, text.v}, DISP_E_PARAMNOTFOUND, 0},  // 3 is the retval
      {{7, 2}, {text.v, v.v, text.v}, DISP_E_PARAMNOTFOUND, 0},  // no parameter 7
      {{-1, 2}, {text.v, v.v, text.v}, DISP_E_PARAMNOTFOUND, 0},
  };
  for (const Case& c : cases) {
    // DISPPARAMS takes pointers to non-const data, so each const row is copied before the call.
    std::vector<VARIANT> args = c.argv;
    std::vector<DISPID> named = c.named;
    DISPPARAMS dp{args.data(), named.data(), static_cast<UINT>(args.size()), static_cast<UINT>(named.size())};
    VariantClear(&result);
    UINT err = 0xFFFF;
    EXPECT_EQ(OvDispInvoke(&kInfo, &tester, 1, DISPATCH_METHOD, &dp, &result, nullptr, &err), c.expected);
    EXPECT_EQ(err, c.arg_err);
    if (c.expected == S_OK) {
      ASSERT_EQ(result.vt, VT_BSTR);
      EXPECT_EQ(Text(result.bstrVal), u"ab|5|5");
    }
  }
  // Too few arguments stay a count error, whatever their names.
  std::vector<VARIANT> two = {v.v, text.v};
  // The name itself is valid here; two arguments for three parameters fail on the count.
  DISPID named_v = 2;
  DISPPARAMS dp{two.data(), &named_v, 2, 1};
  EXPECT_EQ(OvDispInvoke(&kInfo, &tester, 1, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
}

TEST_F(DispatchTest, NullResultIsAllowed) {
  Var text(u"x"), n(1), v(2);
  // Filled directly in rgvarg order, last parameter first, because Call would always pass a result
  // variant.
  argv = {v.v, n.v, text.v};
  DISPPARAMS dp{argv.data(), nullptr, 3, 0};
  // Combine still allocates its string, and with no result variant to take it the invoker has to
  // free it.
  EXPECT_EQ(OvDispInvoke(&kInfo, &tester, 1, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(DispatchTest, OutParametersReplaceWhatTheCallerHeld) {
  BSTR head = SysAllocString(u"old");  // freed by the call (ASan checks)
  Var text(u"hello");
  ASSERT_EQ(Call(3, DISPATCH_METHOD, {text.v, Ref(VT_BSTR, &head)}), S_OK);
  EXPECT_EQ(Text(head), u"h");
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 5);
  SysFreeString(head);

  Var holder(u"previous");
  // A reference to a whole variant accepts an output of whatever type: the old string is replaced
  // and the tag set to VT_BSTR.
  ASSERT_EQ(Call(3, DISPATCH_METHOD, {text.v, Ref(VT_VARIANT, &holder.v)}), S_OK);
  ASSERT_EQ(holder.v.vt, VT_BSTR);
  EXPECT_EQ(Text(holder.v.bstrVal), u"h");

  // On failure the [out] value is dropped and the caller's stays.
  BSTR kept = SysAllocString(u"kept");
  Var fail(u"fail");
  EXPECT_EQ(Call(3, DISPATCH_METHOD, {fail.v, Ref(VT_BSTR, &kept)}), E_FAIL);
  EXPECT_EQ(Text(kept), u"kept");
  EXPECT_EQ(result.vt, VT_EMPTY);
  SysFreeString(kept);

  // An [out] argument must be a reference, since a plain value gives the call nowhere to write.
  // head is the last argument, so the error index is 0.
  Var by_value(u"x");
  EXPECT_EQ(Call(3, DISPATCH_METHOD, {text.v, by_value.v}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err, 0u);
  LONG wrong = 0;
  // The referenced type has to match as well; the BSTR output is not converted to fit a LONG.
  EXPECT_EQ(Call(3, DISPATCH_METHOD, {text.v, Ref(VT_I4, &wrong)}), DISP_E_TYPEMISMATCH);
}

TEST_F(DispatchTest, InOutVariantIsTheCallersVariant) {
  ASSERT_EQ(Call(4, DISPATCH_METHOD, {Var(5).v}), S_OK);
  // An argument passed by value is changed in place in rgvarg itself, so the 5 in argv[0] becomes
  // 6 and no copy is made.
  EXPECT_EQ(tester.last_inout, &argv[0]);
  EXPECT_EQ(argv[0].lVal, 6);

  Var target(u"replace me");
  ASSERT_EQ(Call(4, DISPATCH_METHOD, {Ref(VT_VARIANT, &target.v)}), S_OK);
  // A reference is followed one step, so Bump sees the variant behind it and not the rgvarg entry.
  EXPECT_EQ(tester.last_inout, &target.v);
  EXPECT_EQ(target.v.vt, VT_I4);
  EXPECT_EQ(target.v.lVal, 100);
}

TEST_F(DispatchTest, InterfaceArgumentsAreQueriedForTheDeclaredInterface) {
  Target obj;
  VARIANT d;
  d.vt = VT_DISPATCH;
  // No reference is added for this pointer, so d must not be cleared; the same variant is passed
  // again further down.
  d.pdispVal = &obj;
  ASSERT_EQ(Call(6, DISPATCH_METHOD, {d}), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  EXPECT_EQ(obj.refs, 1u);  // the query's reference was released
  IDispatch* p = &obj;
  ASSERT_EQ(Call(6, DISPATCH_METHOD, {Ref(VT_DISPATCH, &p)}), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  VARIANT empty;
  empty.vt = VT_EMPTY;
  // An empty variant stands for no object and reaches the method as a null pointer, as does a null
  // VT_DISPATCH.
  ASSERT_EQ(Call(6, DISPATCH_METHOD, {empty}), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  VARIANT null_obj;
  null_obj.vt = VT_DISPATCH;
  null_obj.pdispVal = nullptr;
  ASSERT_EQ(Call(6, DISPATCH_METHOD, {null_obj}), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);

  obj.is_target = false;
  EXPECT_EQ(Call(6, DISPATCH_METHOD, {d}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err, 0u);
  EXPECT_EQ(Call(6, DISPATCH_METHOD, {Var(1).v}), DISP_E_TYPEMISMATCH);
  // Neither refused call may leave a reference behind.
  EXPECT_EQ(obj.refs, 1u);

  tester.self = &obj;
  ASSERT_EQ(Call(10, DISPATCH_METHOD, {}), S_OK);
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, &obj);
  // The second reference belongs to the result variant, and clearing it brings the count back to
  // 1.
  EXPECT_EQ(obj.refs, 2u);
  VariantClear(&result);
  EXPECT_EQ(obj.refs, 1u);
}

TEST_F(DispatchTest, ByteArraysPassThroughAndComeBackTagged) {
  VARIANT in;
  in.vt = VT_ARRAY | VT_UI1;
  // The lower bound of 3 differs from the usual 0, so the check on the result shows that bounds
  // survive the round trip.
  in.parray = SafeArrayCreateVector(VT_UI1, 3, 3);
  auto* bytes = static_cast<BYTE*>(in.parray->pvData);
  bytes[0] = 1;
  bytes[1] = 2;
  bytes[2] = 3;
  ASSERT_EQ(Call(7, DISPATCH_METHOD, {in}), S_OK);
  EXPECT_EQ(tester.last_array, in.parray);  // not copied
  ASSERT_EQ(result.vt, VT_ARRAY | VT_UI1);
  LONG lb;
  SafeArrayGetLBound(result.parray, 1, &lb);
  EXPECT_EQ(lb, 3);
  auto* out = static_cast<BYTE*>(result.parray->pvData);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[2], 1);

  // Passing a reference to the variant must lead to the same array, again without a copy.
  ASSERT_EQ(Call(7, DISPATCH_METHOD, {Ref(VT_VARIANT, &in)}), S_OK);
  EXPECT_EQ(tester.last_array, in.parray);
  EXPECT_EQ(Call(7, DISPATCH_METHOD, {Var(1).v}), DISP_E_TYPEMISMATCH);
  // The calls only borrowed the array, so it is still the test's to free.
  VariantClear(&in);
}

TEST_F(DispatchTest, SuccessCodesPassThrough) {
  ASSERT_EQ(Call(8, DISPATCH_PROPERTYGET, {}), S_FALSE);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
}

TEST_F(DispatchTest, MisuseIsRefused) {
  EXPECT_EQ(OvDispInvoke(&kInfo, &tester, 1, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), E_INVALIDARG);
  // Three arguments are announced but there is no array to read them from.
  DISPPARAMS no_args{nullptr, nullptr, 3, 0};
  EXPECT_EQ(OvDispInvoke(&kInfo, &tester, 1, DISPATCH_METHOD, &no_args, &result, nullptr, nullptr), E_INVALIDARG);
  VARIANT one;
  one.vt = VT_I4;
  one.lVal = 1;
  // There cannot be more named arguments than arguments in total.
  DISPPARAMS too_many_named{&one, nullptr, 1, 2};
  EXPECT_EQ(OvDispInvoke(&kInfo, &tester, 2, DISPATCH_PROPERTYPUT, &too_many_named, &result, nullptr, nullptr),
            E_INVALIDARG);
  DISPPARAMS dp{nullptr, nullptr, 0, 0};
  EXPECT_EQ(OvDispInvoke(nullptr, &tester, 5, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(OvDispInvoke(&kInfo, nullptr, 5, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), E_INVALIDARG);
}

TEST(DispGetParam, PositionalAndNamedArguments) {
  // f(a, b) called as f(10, b := "20"): rgvarg holds the named one first.
  VARIANT args[2];
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString(u"20");
  args[1].vt = VT_I4;
  args[1].lVal = 10;
  // Gives args[0] the parameter index 1, that is b.
  DISPID named[1] = {1};
  DISPPARAMS dp{args, named, 2, 1};
  VARIANT out;
  VariantInit(&out);
  // Position 0 is the only positional argument, at the end of the array in args[1], and its 10 is
  // converted to text.
  ASSERT_EQ(DispGetParam(&dp, 0, VT_BSTR, &out, nullptr), S_OK);
  EXPECT_EQ(Text(out.bstrVal), u"10");
  VariantClear(&out);
  // Position 1 is found through its name in args[0], and "20" becomes a number.
  ASSERT_EQ(DispGetParam(&dp, 1, VT_I4, &out, nullptr), S_OK);
  EXPECT_EQ(out.lVal, 20);
  EXPECT_EQ(DispGetParam(&dp, 2, VT_I4, &out, nullptr), DISP_E_PARAMNOTFOUND);
  UINT err = 99;
  EXPECT_EQ(DispGetParam(&dp, 1, VT_DISPATCH, &out, &err), DISP_E_TYPEMISMATCH);
  // The reported index refers to rgvarg, so parameter 1 shows up as 0.
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(DispGetParam(nullptr, 0, VT_I4, &out, nullptr), E_INVALIDARG);
  VariantClear(&args[0]);
}

}  // namespace
