// The client helpers against a recording IDispatch of the test's own: the
// order and form in which a call hands over its arguments, what a failing
// call reports, the events sink's identity and lifetime, and the readers of
// values that come back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ovclient/dispatch.h"
#include "ovclient/event_sink.h"
#include "ovclient/text.h"
#include "ovclient/variant.h"

namespace {

using ovclient::Variant;

// The two IIDs differ only in the last digit of their first field, so a sink that compared only
// the later fields would wrongly answer to kOther.
const IID kEvents = {0x1b7e52a0, 0x3c11, 0x4d2e, {0x9a, 0x01, 0x5e, 0x6f, 0x70, 0x81, 0x92, 0xa3}};
const IID kOther = {0x1b7e52a1, 0x3c11, 0x4d2e, {0x9a, 0x01, 0x5e, 0x6f, 0x70, 0x81, 0x92, 0xa3}};

// Knows one member, "Echo" (dispatch id 7); records every Invoke, writes 42
// through a by-reference first argument, answers with its argument count,
// and fails with error information when asked to.
class Recorder final : public ovclient::DispatchObject {
 public:
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (std::u16string(reinterpret_cast<const char16_t*>(names[0])) != u"Echo") return DISP_E_UNKNOWNNAME;
    ids[0] = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* info, UINT*) override {
    // Counted before any outcome is decided, so calls is 0 only if Invoke was never reached.
    ++calls;
    this->id = id;
    this->flags = flags;
    had_result = result != nullptr;
    // Without exactly one named argument this stays 0, which cannot be mistaken for the negative
    // DISPID_PROPERTYPUT that the put test expects.
    named = params->cNamedArgs == 1 ? params->rgdispidNamedArgs[0] : 0;
    values.clear();
    for (UINT i = 0; i < params->cArgs; ++i) {
      const VARIANT* v = ovclient::Deref(&params->rgvarg[i]);
      // Anything but a VT_I4 is recorded as -1. The loop runs before the write of 42 below, so a
      // by-reference target that is still empty shows up as -1.
      values.push_back(v->vt == VT_I4 ? v->lVal : -1);
    }
    // Arguments arrive last first, so the first declared one sits at cArgs - 1. The count is
    // unsigned, and without the check for zero the index would wrap.
    if (params->cArgs > 0 && params->rgvarg[params->cArgs - 1].vt == (VT_BYREF | VT_VARIANT)) {
      VARIANT* target = params->rgvarg[params->cArgs - 1].pvarVal;
      target->vt = VT_I4;
      target->lVal = 42;
    }
    // Needs a non-null info. The caller takes ownership of the three strings, and the result is
    // left untouched, which is why a failed call is expected to give an empty value.
    if (fail) {
      info->scode = static_cast<SCODE>(0xC2040422);
      info->bstrSource = SysAllocString(reinterpret_cast<const OLECHAR*>(u"Recorder"));
      info->bstrDescription = SysAllocString(reinterpret_cast<const OLECHAR*>(u"Gr\u00FC\u00DFe\nsecond line"));
      info->bstrHelpFile = SysAllocString(reinterpret_cast<const OLECHAR*>(u"help"));
      return DISP_E_EXCEPTION;
    }
    if (result) {
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(params->cArgs);
    }
    return S_OK;
  }

  int calls = 0;
  DISPID id = 0;
  WORD flags = 0;
  bool had_result = false;
  DISPID named = 0;
  std::vector<LONG> values;  // as Invoke received them (the last declared first)
  bool fail = false;
};

class ClientCall : public ::testing::Test {
 protected:
  // The object is reference counted, so the fixture gives up its reference instead of deleting it.
  ~ClientCall() override { recorder->Release(); }
  Recorder* recorder = new Recorder;
};

TEST_F(ClientCall, ArgumentsGoReversedAndByReferenceOnesSeeWrites) {
  VARIANT target;
  VariantInit(&target);
  Variant out = Variant::RefTo(&target), two = Variant::I4(2), three = Variant::I4(3);
  // In declared order; Call does the reversing. {out, 2, 3} reaches the recorder as {3, 2, out},
  // recorded as 3, 2, -1, and the argument count 3 comes back as the result.
  VARIANT* args[] = {out.get(), two.get(), three.get()};
  ovclient::CallResult r = ovclient::Call(recorder, u"Echo", args);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(recorder->id, 7);
  EXPECT_EQ(recorder->flags, DISPATCH_METHOD);
  EXPECT_EQ(recorder->values, (std::vector<LONG>{3, 2, -1}));
  EXPECT_EQ(recorder->named, 0);
  EXPECT_EQ(r.value.vt(), VT_I4);
  EXPECT_EQ(r.value.get()->lVal, 3);
  EXPECT_EQ(target.vt, VT_I4);
  EXPECT_EQ(target.lVal, 42);
}

TEST_F(ClientCall, PutNamesItsValueAndCanGoWithoutResult) {
  Variant value = Variant::I4(5);
  VARIANT* args[] = {value.get()};
  EXPECT_EQ(ovclient::Call(recorder, u"Echo", args, DISPATCH_PROPERTYPUT).hr, S_OK);
  EXPECT_EQ(recorder->named, DISPID_PROPERTYPUT);
  EXPECT_EQ(recorder->flags, DISPATCH_PROPERTYPUT);

  // Invoke takes its arguments already reversed, which for a single one is the same order. The
  // plain struct copy is fine because an integer VARIANT owns nothing.
  VARIANT reversed[1] = {*value.get()};
  ovclient::CallResult r = ovclient::Invoke(recorder, 7, DISPATCH_PROPERTYPUT, reversed, true, false);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_FALSE(recorder->had_result);
  EXPECT_EQ(r.value.vt(), VT_EMPTY);
}

TEST_F(ClientCall, UnknownNameIsNotInvoked) {
  ovclient::CallResult r = ovclient::Call(recorder, u"Missing", {});
  EXPECT_EQ(r.hr, DISP_E_UNKNOWNNAME);
  EXPECT_EQ(recorder->calls, 0);
  // Starts as S_OK so that the check below proves DispIdOf stored the failure code.
  HRESULT hr = S_OK;
  EXPECT_EQ(ovclient::DispIdOf(recorder, u"Missing", &hr), DISPID_UNKNOWN);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
}

TEST_F(ClientCall, FailureCarriesTheMembersCodeAndTexts) {
  recorder->fail = true;
  ovclient::CallResult r = ovclient::Call(recorder, u"Echo", {});
  EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
  // hr keeps the general DISP_E_EXCEPTION while status() gives the scode the member filled in. The
  // cast avoids comparing a negative HRESULT with an unsigned constant.
  EXPECT_EQ(static_cast<uint32_t>(r.status()), 0xC2040422u);
  EXPECT_EQ(r.source, "Recorder");
  // The literal is split because a hex escape takes every hex digit that follows, and the e would
  // become part of \x9F.
  EXPECT_EQ(r.description, "Gr\xC3\xBC\xC3\x9F" "e\nsecond line");  // UTF-8
  EXPECT_EQ(r.value.vt(), VT_EMPTY);
}

TEST(ClientEventSink, AnswersItsInterfacesAndForwardsEvents) {
  DISPID got_id = 0;
  LONG got_value = 0;
  // The handler captures locals by reference, so the sink must be gone before they are.
  auto* sink = new ovclient::EventSink(kEvents, [&](DISPID id, WORD, DISPPARAMS* params) {
    got_id = id;
    got_value = params->rgvarg[0].lVal;
    return S_FALSE;
  });
  // Each successful QueryInterface adds a reference that the loop gives back; the count of 1
  // checked further down depends on that.
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &kEvents}) {
    void* p = nullptr;
    EXPECT_EQ(sink->QueryInterface(*iid, &p), S_OK);
    EXPECT_EQ(p, static_cast<IDispatch*>(sink));
    static_cast<IDispatch*>(p)->Release();
  }
  // A non-null start value shows that the refused query clears the pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(sink->QueryInterface(kOther, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(sink->references(), 1u);

  Variant arg = Variant::I4(9);
  DISPPARAMS params{arg.get(), nullptr, 1, 0};
  // S_FALSE can only be the handler's own answer here, so a sink that always returned S_OK would
  // be caught.
  EXPECT_EQ(sink->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(got_id, 3);
  EXPECT_EQ(got_value, 9);
  DISPID id = 0;
  LPOLESTR name = nullptr;
  EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(sink->Release(), 0u);  // gone: AddressSanitizer sees a leak or a double free
}

TEST(ClientValues, ArrayCountsUseThirtyTwoBitBounds) {
  struct Case {
    LONG lower;
    std::vector<uint8_t> bytes;
  };
  // The bounds sit at the edges of LONG. An empty array at INT32_MIN has an upper bound of
  // INT32_MIN - 1, which does not fit in 32 bits; three bytes from -3 end at -1, and -1 - (-3) + 1
  // = 3.
  for (const Case& c : {Case{0, {}}, Case{INT32_MIN, {}}, Case{INT32_MAX, {7}}, Case{-3, {1, 2, 3}}}) {
    Variant v = Variant::Bytes(c.bytes, c.lower);
    EXPECT_EQ(ovclient::ElementCount(v.get()->parray), c.bytes.size()) << c.lower;
    EXPECT_EQ(v.bytes(), c.bytes) << c.lower;
    EXPECT_EQ(v.lower_bound(), c.lower);
  }
  EXPECT_FALSE(ovclient::ElementCount(nullptr));
  EXPECT_FALSE(ovclient::ReadBytes(nullptr));

  // The lower bound of 5 catches a reader that indexes from 0.
  Variant texts = Variant::StrArray({u"a", u"", u"\u00E9"}, 5);
  EXPECT_EQ(ovclient::ReadStrings(texts.get()->parray), (std::vector<std::string>{"a", "", "\xC3\xA9"}));
}

TEST(ClientValues, CopiesAreDeepAndSecretsAreWiped) {
  Variant a = Variant::Str8("secret");
  Variant b = a;
  EXPECT_NE(a.get()->bstrVal, b.get()->bstrVal);
  a.WipeContent();
  // Wiping zeroes the six characters but keeps the length, so the view has to go by the BSTR's
  // stored length and not stop at the first NUL.
  EXPECT_EQ(ovclient::BstrView(a.get()->bstrVal), std::u16string(6, u'\0'));
  EXPECT_EQ(b.str(), "secret");
  Variant ref = Variant::RefTo(b.get());
  EXPECT_EQ(ref.str(), "secret");
  // A null BSTR stays distinguishable through is_null_bstr although it reads as an empty string.
  EXPECT_TRUE(Variant::NullStr().is_null_bstr());
  EXPECT_EQ(Variant::NullStr().str(), "");
}

TEST(ClientText, ConvertsEveryInputWithoutCuttingIt) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // Covers UTF-8 sequences of one to four bytes. U+1F600 takes four bytes and becomes the two
  // units D83D DE00.
  const Case cases[] = {
      {"abc", u"abc"},
      {"Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {"\xE2\x82\xAC", u"\u20AC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ovclient::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(ovclient::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  // The tree's one replacement rule, as Python's "replace" decodes: a stray
  // continuation byte and a cut sequence (E2 82) each become one U+FFFD, and
  // so does an unpaired surrogate.
  EXPECT_EQ(ovclient::Utf8ToUtf16("a\x80" "b\xE2\x82"), u"a\uFFFDb\uFFFD");
  EXPECT_EQ(ovclient::Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(ClientErrorInfo, ReadingLeavesItSet) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(u"what")));
  create->SetSource(const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(u"who")));
  IErrorInfo* info = nullptr;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  // The thread's slot holds its own reference, so both local ones can be released right after.
  SetErrorInfo(0, info);
  info->Release();
  create->Release();
  // GetErrorInfo empties the thread's slot, so the second pass succeeds only if the first one put
  // the object back.
  for (int i = 0; i < 2; ++i) {
    std::string description, source;
    EXPECT_TRUE(ovclient::ThreadErrorInfo(&description, &source));
    EXPECT_EQ(description, "what");
    EXPECT_EQ(source, "who");
  }
  // Clears the slot so that nothing leaks into later tests, and checks that null outputs are
  // accepted.
  SetErrorInfo(0, nullptr);
  EXPECT_FALSE(ovclient::ThreadErrorInfo(nullptr, nullptr));
}

}  // namespace
