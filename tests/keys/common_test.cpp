// The machinery the three key classes share: big-number text, presence
// checks on fresh objects, keyType, error-info support, connection points
// and the progress events.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <string>
#include <vector>

#include "key_test_util.h"
#include "keys/Cov_c_DHKey.h"
#include "keys/Cov_c_DSAKey.h"
#include "keys/Cov_c_RSAKey.h"
#include "keys/key_common.h"

namespace keytest {
namespace {

// The cast is needed because the literal is above the largest signed 32-bit value, while HRESULT
// is signed.
constexpr HRESULT kInvalidBigNumber = static_cast<HRESULT>(0xC2050303);

// What OpenSSL's own parser makes of a text it accepts.
std::string OpenSslHex(const std::string& text) {
  // The pointer must start as null: BN_hex2bn then allocates the number, whereas a non-null
  // pointer would be taken as an existing number to overwrite.
  BIGNUM* value = nullptr;
  // The return value is the number of characters read, so 0 means that no digit was found. Nothing
  // has been allocated in that case, and there is nothing to free.
  if (BN_hex2bn(&value, text.c_str()) == 0) return "(refused)";
  char* hex = BN_bn2hex(value);
  std::string out(hex);
  OPENSSL_free(hex);
  BN_free(value);
  return out;
}

// The rule under test is an optional minus sign, then the longest run of hex digits; the rest is
// ignored, and no digits at all means 0. Output is in whole bytes without leading zero bytes, so
// "5" reads back as "05" and "000102" as "0102".
TEST(BigNumberText, InputRuleOnEveryHexProperty) {
  struct Case {
    std::u16string text;
    const char* expected;
    bool openssl_accepts;  // BN_hex2bn reads it (the expected value is then OpenSSL's)
  };
  // "0x10" gives 0 because reading stops at the x. The row with an embedded zero needs its
  // explicit length 5, or the string would end at "ab" before reaching the setter.
  const Case cases[] = {
      {u"ff", "FF", true},         {u"0", "0", true},
      {u"000102", "0102", true},   {u"12xyz", "12", true},
      {u"xyz", "0", false},        {u"5", "05", true},
      {u"abcDEF", "ABCDEF", true}, {u"-ff", "-FF", true},
      {u"-", "0", false},          {u"-xyz", "0", false},
      {u"-0", "0", true},          {u"0x10", "0", true},
      {u" ff", "0", false},        {u"--5", "0", false},
      {u"f\u00e9f", "0F", true},   {std::u16string(u"ab\0cd", 5), "AB", true},
  };
  // Every class's property setter and getter, through the late-bound path.
  struct Property {
    // A factory and not an object, so each property starts on a new key. Its cases then run on
    // that one key, and each Put must replace the value before it: "xyz" after "12xyz" has to read
    // 0, not 12.
    Object (*make)();
    const char* name;
  };
  const Property properties[] = {{&NewDsa, "p"},          {&NewDsa, "q"},         {&NewDsa, "g"},
                                 {&NewDsa, "privateKey"}, {&NewDsa, "publicKey"}, {&NewDh, "prime"},
                                 {&NewDh, "generator"},   {&NewDh, "privateKey"}, {&NewDh, "publicKey"}};
  for (const Property& property : properties) {
    Object key = property.make();
    for (const Case& c : cases) {
      std::string where = std::string(property.name) + " <- " + ovtest::Utf8(c.text);
      ASSERT_EQ(key.Put(property.name, Var::Str(c.text)).hr, S_OK) << where;
      EXPECT_EQ(Ok(key.Get(property.name), where), c.expected) << where;
      if (c.openssl_accepts) {
        std::string narrow = ovtest::Utf8(c.text);
        // Going through c_str() cuts the text at an embedded zero, so OpenSSL sees just "ab" in
        // that row. Its answer confirms that the expected value follows OpenSSL's own parsing.
        EXPECT_EQ(OpenSslHex(narrow.c_str()), c.expected) << where;
      }
    }
  }
}

// Null and empty text are errors, unlike text without digits such as "xyz", which is accepted and
// stored as 0. The reads at the end show that the refused calls did not clear the earlier values.
TEST(BigNumberText, NullOrEmptyIsRefusedAndKeepsTheOldValue) {
  Object dsa = NewDsa();
  Object dh = NewDh();
  ASSERT_EQ(dsa.Put("q", Var::Str8("abcd")).hr, S_OK);
  ASSERT_EQ(dh.Put("publicKey", Var::Str8("1234")).hr, S_OK);
  ExpectFailure(dsa.Put("q", Var::Str8("")), kInvalidBigNumber, "Cov_c_DSAKey::put_q()", "empty q");
  ExpectFailure(dsa.Put("q", Var::NullStr()), kInvalidBigNumber, "Cov_c_DSAKey::put_q()", "null q");
  ExpectFailure(dh.Put("publicKey", Var::Str8("")), kInvalidBigNumber, "Cov_c_DHKey::put_PublicKey()", "empty");
  EXPECT_EQ(Ok(dsa.Get("q"), "q"), "ABCD");
  EXPECT_EQ(Ok(dh.Get("publicKey"), "publicKey"), "1234");
}

// Tests the conversion helpers without a key object around them. The strings from BignumToHex
// belong to the caller, hence the SysFreeString after each use.
TEST(BigNumberText, HelpersDirectly) {
  ov::OsslPtr<BIGNUM> value = ov::HexToBignum(std::u16string_view(u"00ff"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(BN_get_word(value.get()), 255u);
  // A null or empty text gives no number at all, not a number with value 0; the setters' refusal
  // above depends on the same distinction.
  EXPECT_EQ(ov::HexToBignum(static_cast<BSTR>(nullptr)), nullptr);
  EXPECT_EQ(ov::HexToBignum(std::u16string_view()), nullptr);
  // A null number becomes an allocated empty string and not a null one, so callers can free and
  // measure the result without a special case.
  BSTR empty = ov::BignumToHex(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
  BSTR ff = ov::BignumToHex(value.get());
  EXPECT_EQ(ovtest::Utf8(std::u16string(ff, SysStringLen(ff))), "FF");
  SysFreeString(ff);
  // A long value keeps every digit.
  std::u16string long_text(4001, u'7');
  ov::OsslPtr<BIGNUM> big = ov::HexToBignum(std::u16string_view(long_text));
  BSTR back = ov::BignumToHex(big.get());
  // 4001 digits is an odd count and output is in whole bytes, so one leading zero is added: 4002
  // digits for 2001 bytes.
  EXPECT_EQ(std::u16string(back, SysStringLen(back)), u"0" + long_text);
  SysFreeString(back);
}

// Members that are not set read as empty text, except the DSA privateKey and publicKey, whose
// getters fail with codes of their own. The DH getters of the same names return empty text.
TEST(KeyObjects, FreshObjectsReadEmptyAndFailTheirPresenceChecks) {
  Object rsa = NewRsa();
  Object dsa = NewDsa();
  Object dh = NewDh();
  for (const char* name : {"p", "q", "g"}) EXPECT_EQ(Ok(dsa.Get(name), name), "");
  for (const char* name : {"prime", "generator", "privateKey", "publicKey"}) EXPECT_EQ(Ok(dh.Get(name), name), "");
  ExpectFailure(dsa.Get("privateKey"), static_cast<HRESULT>(0xC2050334), "Cov_c_DSAKey::get_privateKey()", "x");
  ExpectFailure(dsa.Get("publicKey"), static_cast<HRESULT>(0xC2050333), "Cov_c_DSAKey::get_publicKey()", "y");

  // 40 hex digits make 20 bytes, the length of a SHA-1 digest.
  const std::string digest = "00112233445566778899AABBCCDDEEFF00112233";
  std::vector<ovtest::FailureCase> cases;
  cases.push_back({nullptr, &rsa, "Sign", {Var::I4(42), Var::Str8(digest)}, 0xC2050355, "Cov_c_RSAKey::Sign()"});
  cases.push_back({nullptr, &rsa, "Verify", {Var::I4(42), Var::Str8(digest), Var::Str8("00")}, 0xC2050354,
                   "Cov_c_RSAKey::Verify()"});
  cases.push_back({nullptr, &rsa, "maxEncryptSize", {}, 0xC2050341, "Cov_c_RSAKey::get_maxEncryptSize()"});
  // The four RSA encrypt and decrypt methods all report encrypt() as their source, so only the
  // code tells which half is absent: 0xC2050355 for the private operations, as in Sign, and
  // 0xC2050354 for the public ones, as in Verify.
  cases.push_back({nullptr, &rsa, "PrivateEncrypt", {Var::Str8("00")}, 0xC2050355, "Cov_c_RSAKey::encrypt()"});
  cases.push_back({nullptr, &rsa, "PrivateDecrypt", {Var::Str8("00")}, 0xC2050355, "Cov_c_RSAKey::encrypt()"});
  cases.push_back({nullptr, &rsa, "PublicEncrypt", {Var::Str8("00")}, 0xC2050354, "Cov_c_RSAKey::encrypt()"});
  cases.push_back({nullptr, &rsa, "PublicDecrypt", {Var::Str8("00")}, 0xC2050354, "Cov_c_RSAKey::encrypt()"});
  // GenerateKey, Sign and Verify on an empty DSA key all fail with one code, so callers can tell
  // them apart only by the source text.
  cases.push_back({nullptr, &dsa, "GenerateKey", {}, 0xC2050331, "Cov_c_DSAKey::GenerateKey()"});
  cases.push_back({nullptr, &dsa, "Sign", {Var::Str8(digest)}, 0xC2050331, "Cov_c_DSAKey::Sign()"});
  cases.push_back(
      {nullptr, &dsa, "Verify", {Var::Str8(digest), Var::Str8("00")}, 0xC2050331, "Cov_c_DSAKey::Verify()"});
  // The two DH rows differ: GenerateKey and ComputeSessionKey each have their own code.
  cases.push_back({nullptr, &dh, "GenerateKey", {}, 0xC2050301, "Cov_c_DHKey::GenerateKey()"});
  cases.push_back(
      {nullptr, &dh, "ComputeSessionKey", {Var::Str8("05")}, 0xC2050302, "Cov_c_DHKey::ComputeSessionKey()"});
  ovtest::ExpectFailures(cases);
}

TEST(KeyObjects, KeyTypeAndErrorInfoSupport) {
  Object rsa = NewRsa();
  Object dsa = NewDsa();
  Object dh = NewDh();
  EXPECT_EQ(rsa.Get("keyType").value.get()->lVal, 2);
  EXPECT_EQ(dsa.Get("keyType").value.get()->lVal, 1);

  // The same member through the Iov_c_ExportableKey interface.
  for (const Object* key : {&rsa, &dsa}) {
    Iov_c_ExportableKey* exportable = nullptr;
    ASSERT_EQ(key->get()->QueryInterface(IID_Iov_c_ExportableKey, reinterpret_cast<void**>(&exportable)), S_OK);
    ORVANE_ASYMMETRIC_KEY_TYPE type = ORVANE_UNKNOWN_KEY;
    EXPECT_EQ(exportable->get_keyType(&type), S_OK);
    EXPECT_EQ(type, key == &rsa ? ORVANE_RSA_KEY : ORVANE_DSA_KEY);
    // Only failure is required for a null output pointer; the exact code is left open.
    EXPECT_NE(exportable->get_keyType(nullptr), S_OK);
    // The reference from QueryInterface passes to late, so no Release follows. Reading keyType
    // through it checks that late binding also works when it starts from the shared interface.
    Object late(exportable);
    EXPECT_EQ(late.Get("keyType").value.get()->lVal, key == &rsa ? 2 : 1);
  }

  // An object vouches for error info only on its own interface and, for RSA and DSA, on
  // Iov_c_ExportableKey. The base interfaces and the other classes' interfaces get S_FALSE.
  struct Case {
    const Object* object;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {&rsa, &IID_Iov_c_RSAKey, S_OK},          {&rsa, &IID_Iov_c_ExportableKey, S_OK},
      {&rsa, &IID_IDispatch, S_FALSE},          {&rsa, &IID_Iov_c_DSAKey, S_FALSE},
      {&dsa, &IID_Iov_c_DSAKey, S_OK},          {&dsa, &IID_Iov_c_ExportableKey, S_OK},
      {&dsa, &IID_Iov_c_RSAKey, S_FALSE},       {&dh, &IID_Iov_c_DHKey, S_OK},
      {&dh, &IID_Iov_c_ExportableKey, S_FALSE}, {&dh, &IID_IUnknown, S_FALSE},
  };
  for (const Case& c : cases) {
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(c.object->get()->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(*c.iid), c.expected);
    support->Release();
  }
  void* none = nullptr;
  // The DH key has no exportable side, which is why it is absent from the keyType checks.
  EXPECT_EQ(dh.get()->QueryInterface(IID_Iov_c_ExportableKey, &none), E_NOINTERFACE);
  EXPECT_EQ(rsa.get()->QueryInterface(IID_IObjectSafety, &none), E_NOINTERFACE);
}

TEST(Events, EachClassHasOneConnectionPointForItsEventsInterface) {
  struct Case {
    Object object;
    const IID* events;
    // The events interface of a different key class, used to show that a container refuses
    // interfaces it does not fire.
    const IID* other;
  };
  Case cases[] = {{NewRsa(), &DIID__Iov_c_RSAKeyEvents, &DIID__Iov_c_DSAKeyEvents},
                  {NewDsa(), &DIID__Iov_c_DSAKeyEvents, &DIID__Iov_c_DHKeyEvents},
                  {NewDh(), &DIID__Iov_c_DHKeyEvents, &DIID__Iov_c_RSAKeyEvents}};
  for (Case& c : cases) {
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(c.object.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
              S_OK);
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(*c.other, &point), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point, nullptr);
    ASSERT_EQ(container->FindConnectionPoint(*c.events, &point), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, *c.events));
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* listed[2] = {nullptr, nullptr};
    ULONG fetched = 0;
    // Asking for two and getting S_FALSE with a count of 1 proves that there is exactly one
    // connection point. It must also be the same pointer that FindConnectionPoint returned.
    EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point);
    // Next returns each pointer with a reference added, so it needs a Release separate from the
    // one for point.
    if (listed[0] != nullptr) listed[0]->Release();
    points->Release();
    point->Release();
    container->Release();
  }
}

// The adapter from OpenSSL's callback: codes 0 to 3 become events of the
// same value, in order, whatever the counter; other codes fire nothing and
// the answer is always "continue".
TEST(Events, ProgressCodesMapToEventsAndNeverStopGeneration) {
  // The class is created directly because OnGenerationProgress needs the C++ pointer. This
  // reference is separate from the one held by object, and the test gives it back itself further
  // down.
  ov::Cov_c_RSAKey* key = ov::Cov_c_RSAKey::CreateOwned();
  ASSERT_NE(key, nullptr);
  IDispatch* dispatch = nullptr;
  key->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  Object object(dispatch);
  std::vector<SinkCall> log;
  RecordingSink* first = new RecordingSink(0, &log, E_FAIL);  // a failing sink does not stop delivery
  RecordingSink* second = new RecordingSink(1, &log);
  Connect(object, DIID__Iov_c_RSAKeyEvents, first);
  Connect(object, DIID__Iov_c_RSAKeyEvents, second);
  // 4, -1 and 100 are outside the range 0 to 3 and must vanish, which leaves 0, 1, 2, 3, 3, 0. The
  // repeated 3 shows that equal codes in a row are not merged.
  const int codes[] = {0, 1, 4, 2, -1, 3, 3, 100, 0};
  // The counter starts at 7 and rises with each call, so an event that carried the counter instead
  // of the code would show up as a wrong value.
  int counter = 7;
  for (int code : codes) EXPECT_EQ(ov::OnGenerationProgress(code, counter++, key), 1) << code;
  EXPECT_EQ(ExpectTwoSinksInStep(log), (std::vector<LONG>{0, 1, 2, 3, 3, 0}));
  key->Release();
  first->Release();
  second->Release();
}

// Generation with two sinks: both see every event, in the order they are
// reported, the earlier place first; the last event is 3 for each class.
TEST(Events, GenerationDeliversEveryEventToTwoSinksInOrder) {
  struct Case {
    Object object;
    const IID* events;
    const char* method;
    std::vector<Var> args;
  };
  Case cases[] = {
      {NewRsa(), &DIID__Iov_c_RSAKeyEvents, "GenerateKey", {Var::I4(3), Var::I4(512)}},
      {NewDsa(), &DIID__Iov_c_DSAKeyEvents, "GenerateParameters", {Var::I4(512), Var::Str8("")}},
      {NewDh(), &DIID__Iov_c_DHKeyEvents, "GenerateParameters", {Var::I4(512), Var::I4(2)}},
  };
  for (Case& c : cases) {
    std::vector<SinkCall> log;
    RecordingSink* first = new RecordingSink(0, &log);
    RecordingSink* second = new RecordingSink(1, &log);
    Connect(c.object, *c.events, first);
    Connect(c.object, *c.events, second);
    std::vector<Var*> args;
    for (Var& v : c.args) args.push_back(&v);
    ASSERT_EQ(c.object.Call(c.method, args).hr, S_OK) << c.method;
    std::vector<LONG> values = ExpectTwoSinksInStep(log);
    // front() and back() are undefined on an empty vector, so the test has to stop here if no
    // event arrived.
    ASSERT_FALSE(values.empty()) << c.method;
    EXPECT_EQ(values.front(), 0) << c.method;
    EXPECT_EQ(values.back(), 3) << c.method;
    // The number of events depends on the random candidates tried, so only the first, the last and
    // the presence of a 1 are fixed.
    EXPECT_NE(std::find(values.begin(), values.end(), 1), values.end()) << c.method;
    first->Release();
    second->Release();
  }
}

// Changes the set of sinks from inside an event, which delivery must survive, and follows the
// reference counts. Each sink holds one reference from its creation and one more while connected.
TEST(Events, SinksMayDisconnectDuringACallAndAreReleased) {
  Object rsa = NewRsa();
  std::vector<SinkCall> log;
  RecordingSink* quitter = new RecordingSink(0, &log);
  RecordingSink* stayer = new RecordingSink(1, &log);
  DWORD quitter_cookie = Connect(rsa, DIID__Iov_c_RSAKeyEvents, quitter);
  DWORD stayer_cookie = Connect(rsa, DIID__Iov_c_RSAKeyEvents, stayer);
  EXPECT_EQ(quitter->refs(), 2u);
  // The first sink leaves on its first event, and connects a newcomer,
  // which takes the place it left.
  RecordingSink* newcomer = new RecordingSink(2, &log);
  DWORD newcomer_cookie = 0;
  // Makes the swap happen once, so that a further call to this sink could not connect the newcomer
  // again. The lambda captures locals by reference and runs inside GenerateKey below.
  bool left = false;
  quitter->on_call = [&] {
    if (left) return;
    left = true;
    EXPECT_EQ(Disconnect(rsa, DIID__Iov_c_RSAKeyEvents, quitter_cookie), S_OK);
    newcomer_cookie = Connect(rsa, DIID__Iov_c_RSAKeyEvents, newcomer);
  };
  ASSERT_EQ(rsa.Call("GenerateKey", {Var::I4(65537), Var::I4(512)}).hr, S_OK);
  EXPECT_EQ(ValuesOf(log, 0).size(), 1u);
  // A cookie stands for the place and not for the sink, so the newcomer gets the number the
  // quitter had.
  EXPECT_EQ(newcomer_cookie, quitter_cookie);
  std::vector<LONG> stayed = ValuesOf(log, 1);
  std::vector<LONG> came = ValuesOf(log, 2);
  // With fewer than two events the next comparison would pass on empty lists and prove nothing.
  ASSERT_GE(stayed.size(), 2u);
  // The newcomer, in the first place, sees every event after the first.
  EXPECT_EQ(came, std::vector<LONG>(stayed.begin() + 1, stayed.end()));
  EXPECT_EQ(quitter->refs(), 1u);
  EXPECT_EQ(Disconnect(rsa, DIID__Iov_c_RSAKeyEvents, quitter_cookie), S_OK);  // the newcomer's now
  // The call above used the quitter's old cookie, which now named the newcomer's place, so the
  // newcomer is already disconnected and its equal cookie finds nothing.
  EXPECT_EQ(Disconnect(rsa, DIID__Iov_c_RSAKeyEvents, newcomer_cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(newcomer->refs(), 1u);
  // Releasing the object releases the sinks still connected.
  (void)stayer_cookie;
  // Assigning an empty object drops the key while the stayer is still connected. Its count falling
  // to 1 shows that the key let go of its reference.
  rsa = Object();
  EXPECT_EQ(stayer->refs(), 1u);
  quitter->Release();
  stayer->Release();
  newcomer->Release();
}

// With no sink connected the progress events have no receiver, and generation must still succeed.
// The second argument is null here, while the two-sink test passes an empty string; both are
// accepted.
TEST(Events, GenerationWithoutSinksCompletes) {
  Object dsa = NewDsa();
  ASSERT_EQ(dsa.Call("GenerateParameters", {Var::I4(512), Var::NullStr()}).hr, S_OK);
  // A 512-bit prime has its top bit set, so it prints as exactly 512 / 4 = 128 hex digits.
  EXPECT_EQ(Ok(dsa.Get("p"), "p").size(), 128u);
}

}  // namespace
}  // namespace keytest
