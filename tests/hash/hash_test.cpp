// The hash classes through the late-bound path, checked against Python's
// hashlib and the published MD2 vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "refused_arrays.h"
#include "test_support.h"

using ovtest::CallResult;
using ovtest::Hex;
using ovtest::Module;
using ovtest::Object;
using ovtest::Var;

namespace {

// hashlib's names by algorithm number; MD2 (4) has its own test.
const char* kAlgorithmNames[] = {"", "sha1", "ripemd160", "md5", nullptr, "sha224", "sha256", "sha384", "sha512"};

// Digests computed by Python's hashlib, keyed by (algorithm, hex input).
std::string Reference(int algorithm, const std::vector<uint8_t>& bytes) {
  // Algorithm 0 is answered here because its table name is empty and hashlib has no such hash.
  // Algorithm 4 must not be passed in: its table entry is null, and building a string from it is
  // undefined.
  if (algorithm == 0) return "";
  // The input travels as hex in sys.argv[1], so zero bytes and shell metacharacters in the data
  // cannot disturb the command. The upper() is there because the hash classes print their digits
  // in upper case.
  std::string command = std::string(OV_PYTHON) + " -c " +
                        ovtest::ShellQuote(std::string("import hashlib,sys;print(hashlib.new('") +
                                           kAlgorithmNames[algorithm] + "', bytes.fromhex(sys.argv[1]))"
                                           ".hexdigest().upper())") +
                        " " + ovtest::ShellQuote(Hex(bytes));
  int status = 0;
  std::string out = ovtest::RunCommand(command, &status);
  // This has to be EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and
  // so only compile in void functions. After a failure the caller still gets whatever the command
  // printed.
  EXPECT_EQ(status, 0) << command;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Gives the bytes HashString is expected to hash: each UTF-16 code unit low byte first, with no
// terminator. For example u"a" becomes 61 00, and U+1F600, stored as D83D DE00, becomes 3D D8 00
// DE.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

class HashTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // A function-local static outlives this call, so the store stays in place for the tests that
    // follow. It must be constructed before RegisterServer runs.
    static ovtest::ScopedRegistryStore store;
    ASSERT_EQ(Module::Get().RegisterServer(), S_OK);
  }
  // gtest builds a new fixture for each test, after SetUpTestSuite, so the classes are already
  // registered here and no hash state passes from one test to the next.
  Object hash_ = Module::Get().Create(CLSID_ov_c_Hash);
  Object incremental_ = Module::Get().Create(CLSID_ov_c_IncrementalHash);
};

TEST_F(HashTest, StringsAndArraysMatchHashlibForEveryOpenSslRow) {
  const std::u16string texts[] = {u"abc", u"a", u"h\u00e9llo w\u00f6rld", u"\U0001F600 surrogate pair",
                                  std::u16string(1000, u'x')};
  ASSERT_TRUE(hash_);
  // 4 is left out because Reference has no name for it; the MD2 test covers that algorithm with
  // fixed digests.
  for (int algorithm : {0, 1, 2, 3, 5, 6, 7, 8}) {
    for (const std::u16string& text : texts) {
      CallResult r = hash_.Call("HashString", {Var::I4(algorithm), Var::Str(text)});
      ASSERT_EQ(r.hr, S_OK) << algorithm;
      EXPECT_EQ(r.value.str(), Reference(algorithm, Utf16Bytes(text))) << algorithm;
    }
    std::vector<uint8_t> bytes(300);
    // The pattern wraps at 256: index 36 gives 255 and index 37 gives 262, stored as 6. As 7 is
    // odd, the first 256 bytes are all different, so a dropped or swapped byte changes the digest.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    // The sizes cover no data, a single byte, exactly one 64-byte block of SHA-1, MD5 and SHA-256,
    // and several blocks with a remainder (300 = 4 * 64 + 44). An empty array is valid input here,
    // whereas HashString refuses an empty string.
    for (size_t n : {size_t{0}, size_t{1}, size_t{64}, size_t{300}}) {
      std::vector<uint8_t> piece(bytes.begin(), bytes.begin() + static_cast<long>(n));
      CallResult r = hash_.Call("HashBLOB", {Var::I4(algorithm), Var::Bytes(piece)});
      ASSERT_EQ(r.hr, S_OK);
      EXPECT_EQ(r.value.str(), Reference(algorithm, piece)) << algorithm << " n=" << n;
    }
  }
}

// The published messages are single-byte text, so they go through HashBLOB. HashString would hash
// two bytes per character and could not reproduce these digests.
TEST_F(HashTest, Md2MatchesPublishedVectors) {
  // RFC 1319, appendix A.5.
  const std::pair<const char*, const char*> vectors[] = {
      {"", "8350E5A3E24C153DF2275C9F80692773"},
      {"a", "32EC01EC4A6DAC72C0AB96FB34C0B5D1"},
      {"abc", "DA853B0D3F88D99B30283A69E6DED6BB"},
      {"message digest", "AB4F496BFB2A530B219FF33031FE06B0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "D5976F79D83D3A0DC9806C3C66F3EFD8"},
  };
  for (const auto& [message, digest] : vectors) {
    // strlen leaves the terminator out of the hashed data; the first vector therefore becomes an
    // empty array.
    std::vector<uint8_t> bytes(message, message + std::strlen(message));
    CallResult r = hash_.Call("HashBLOB", {Var::I4(ORVANE_HASH_ALGORITHM_MD2), Var::Bytes(bytes)});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.value.str(), digest) << message;
  }
}

// Each array must hash as the raw bytes of its elements in order, with nothing added for element
// type or bounds. The expected bytes are little-endian: the I4 value 258 is 0x0102 and so appears
// as 2, 1, 0, 0.
TEST_F(HashTest, ArrayElementsAreHashedAsTheirMemory) {
  int16_t i2 = 0x0102;
  int32_t i4[] = {1, 258};
  // -1 is VARIANT_TRUE, a 16-bit value with every bit set, so one BOOL element contributes two FF
  // bytes and not a single 1.
  int16_t boolean = -1;
  double r8 = 1.5;
  struct Case {
    const char* name;
    Var array;
    std::vector<uint8_t> bytes;
  };
  // The expected bytes are copied from the double itself, not spelled out. VT_DATE also stores a
  // double, so the R8 and DATE rows share them.
  std::vector<uint8_t> r8_bytes(8);
  std::memcpy(r8_bytes.data(), &r8, 8);
  Case cases[] = {
      {"I2", Var::Array(VT_I2, &i2, 1), {0x02, 0x01}},
      {"I4", Var::Array(VT_I4, i4, 2), {1, 0, 0, 0, 2, 1, 0, 0}},
      {"BOOL", Var::Array(VT_BOOL, &boolean, 1), {0xFF, 0xFF}},
      {"R8", Var::Array(VT_R8, &r8, 1), r8_bytes},
      {"DATE", Var::Array(VT_DATE, &r8, 1), r8_bytes},
      {"UI1 lower bound 5", Var::Bytes({9, 8, 7}, 5), {9, 8, 7}},
      {"UI1 lower bound -3", Var::Bytes({9, 8, 7}, -3), {9, 8, 7}},
  };
  for (Case& c : cases) {
    CallResult direct = hash_.Call("HashBLOB", {Var::I4(1), c.array});
    ASSERT_EQ(direct.hr, S_OK) << c.name;
    EXPECT_EQ(direct.value.str(), Reference(1, c.bytes)) << c.name;
    // The same array by reference, and through a VT_BYREF | VT_VARIANT.
    Var by_ref;
    // by_ref borrows the array: pparray points at the parray field inside c.array, so c.array must
    // stay alive and unchanged until the calls are done.
    by_ref.get()->vt = static_cast<VARTYPE>(c.array.vt() | VT_BYREF);
    by_ref.get()->pparray = &c.array.get()->parray;
    Var algorithm = Var::I4(1);
    CallResult referenced = hash_.Call("HashBLOB", std::vector<Var*>{&algorithm, &by_ref});
    // Comparing with the direct result is enough, because that digest has just been checked
    // against hashlib.
    EXPECT_EQ(referenced.value.str(), direct.value.str()) << c.name;
    Var via_variant = Var::RefTo(c.array.get());
    CallResult followed = hash_.Call("HashBLOB", std::vector<Var*>{&algorithm, &via_variant});
    EXPECT_EQ(followed.value.str(), direct.value.str()) << c.name;
  }
}

using ovtest::TwoDimensional;

// A variant whose tag says byte array but which holds no array.
Var MissingArray() { return ovtest::NullArray(VT_ARRAY | VT_UI1); }

// One refused call and the error it must report. The method's own HRESULT is in code; the
// late-bound call itself returns DISP_E_EXCEPTION for every row.
struct ErrorCase {
  const char* name;
  // A pointer to a fixture member, so that a row can choose between hash_ and incremental_; the
  // loop resolves it against the running test with this->*.
  Object HashTest::*object;
  const char* method;
  std::vector<Var> args;
  HRESULT code;
  const char* description;
  const char* source;
};

// Texts are compared in full, so even the trailing space in kEmpty counts. The source must be the
// ProgID of the object called, although both classes share messages that begin with "Hash::".
TEST_F(HashTest, FailuresCarryStringTableTextsAndProgIdSource) {
  const char* kHashSource = "Orvane.ov_c_Hash.1";
  const char* kIncSource = "Orvane.ov_c_IncrementalHash.1";
  const char* kWrongDimension = "Hash::HashBLOB: input parameter is of wrong dimension. Expected a vector of bytes.";
  const char* kUnsupported =
      "Hash::HashBLOB unsupported array type. Only arrays of primitive types are supported (int, byte, float, etc.)";
  const char* kAlgorithm = "Hash: unsupported algorithm speciifed.";
  const char* kEmpty = "Hash::HashString: input parameter is an empty string. ";
  std::vector<ErrorCase> cases;
  cases.push_back({"2-D array", &HashTest::hash_, "HashBLOB", {Var::I4(1), TwoDimensional()}, E_INVALIDARG,
                   kWrongDimension, kHashSource});
  // HashBLOB reports a missing array as a wrong dimension, while AddBLOB reports the same argument
  // as an unsupported type. The two rows pin that difference.
  cases.push_back({"missing array", &HashTest::hash_, "HashBLOB", {Var::I4(1), MissingArray()}, E_INVALIDARG,
                   kWrongDimension, kHashSource});
  cases.push_back({"string array", &HashTest::hash_, "HashBLOB", {Var::I4(1), Var::StrArray({u"a"})},
                   E_INVALIDARG, kUnsupported, kHashSource});
  cases.push_back({"scalar", &HashTest::hash_, "HashBLOB", {Var::I4(1), Var::I4(5)}, E_INVALIDARG, kUnsupported,
                   kHashSource});
  // Both arguments are bad here, so the reported text shows which check runs first. The HashString
  // row with 99 and an empty message does the same for that method.
  cases.push_back({"array checked before algorithm", &HashTest::hash_, "HashBLOB",
                   {Var::I4(99), TwoDimensional()}, E_INVALIDARG, kWrongDimension, kHashSource});
  cases.push_back({"algorithm 9", &HashTest::hash_, "HashBLOB", {Var::I4(9), Var::Bytes({1})}, E_INVALIDARG,
                   kAlgorithm, kHashSource});
  cases.push_back({"algorithm -1", &HashTest::hash_, "HashString", {Var::I4(-1), Var::Str(u"x")}, E_INVALIDARG,
                   kAlgorithm, kHashSource});
  cases.push_back({"empty message before algorithm", &HashTest::hash_, "HashString",
                   {Var::I4(99), Var::Str(u"")}, E_INVALIDARG, kEmpty, kHashSource});
  cases.push_back({"null message", &HashTest::hash_, "HashString", {Var::I4(1), Var::NullStr()}, E_INVALIDARG,
                   kEmpty, kHashSource});
  // No StartHash has run on this object, yet the argument error is expected and not E_UNEXPECTED.
  // AddBLOB and AddString therefore have to check their argument before they check whether a hash
  // is running.
  cases.push_back({"AddBLOB 2-D", &HashTest::incremental_, "AddBLOB", {TwoDimensional()}, E_INVALIDARG,
                   kWrongDimension, kIncSource});
  cases.push_back({"AddBLOB missing array", &HashTest::incremental_, "AddBLOB", {MissingArray()}, E_INVALIDARG,
                   kUnsupported, kIncSource});
  // Only a null string is refused by AddString; an empty non-null one is accepted, as the
  // incremental test shows.
  cases.push_back({"AddString null", &HashTest::incremental_, "AddString", {Var::NullStr()}, E_INVALIDARG, kEmpty,
                   kIncSource});
  cases.push_back({"StartHash 9", &HashTest::incremental_, "StartHash", {Var::I4(9)}, E_INVALIDARG, kAlgorithm,
                   kIncSource});
  for (ErrorCase& c : cases) {
    const Object& object = this->*c.object;
    std::vector<Var*> args;
    for (Var& v : c.args) args.push_back(&v);
    CallResult r = object.Call(c.method, args);
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << c.name;
    EXPECT_EQ(r.scode, c.code) << c.name;
    EXPECT_EQ(r.description, c.description) << c.name;
    EXPECT_EQ(r.source, c.source) << c.name;
    // A failed call must not leave a digest behind: the result is either untouched or a null
    // string.
    EXPECT_TRUE(r.value.vt() == VT_EMPTY || r.value.is_null_bstr()) << c.name;
  }
}

// Calls the interfaces directly so that a null result pointer reaches the method. The message is
// then read from the thread's error info, as there is no late-bound call to carry it.
TEST_F(HashTest, MissingOutParametersAreRefusedThroughTheInterface) {
  Iov_c_Hash* hash = nullptr;
  ASSERT_EQ(hash_.get()->QueryInterface(IID_Iov_c_Hash, reinterpret_cast<void**>(&hash)), S_OK);
  BSTR message = SysAllocString(u"abc");
  // release() hands the array to this plain VARIANT, so the test must clear it itself. The methods
  // only borrow both inputs.
  VARIANT bytes = Var::Bytes({1, 2}).release();
  EXPECT_EQ(hash->HashString(ORVANE_HASH_ALGORITHM_SHA1, message, nullptr), E_INVALIDARG);
  std::string description;
  // Read this straight after the failing call, since a later call may replace the thread's error
  // object.
  ASSERT_TRUE(ovtest::ThreadErrorInfo(&description, nullptr));
  EXPECT_EQ(description, "Hash::HashString output parameter is missing. Expected string. ");
  EXPECT_EQ(hash->HashBLOB(ORVANE_HASH_ALGORITHM_SHA1, bytes, nullptr), E_INVALIDARG);
  ASSERT_TRUE(ovtest::ThreadErrorInfo(&description, nullptr));
  EXPECT_EQ(description, "Hash::HashBLOB output parameter is missing. Expected string. ");
  VariantClear(&bytes);
  SysFreeString(message);
  hash->Release();

  Iov_c_IncrementalHash* incremental = nullptr;
  ASSERT_EQ(incremental_.get()->QueryInterface(IID_Iov_c_IncrementalHash, reinterpret_cast<void**>(&incremental)),
            S_OK);
  // The object is idle, so E_INVALIDARG shows that the pointer is checked before the state.
  EXPECT_EQ(incremental->FinishHash(nullptr), E_INVALIDARG);
  ASSERT_TRUE(ovtest::ThreadErrorInfo(&description, nullptr));
  EXPECT_EQ(description, "Hash::HashFinish output parameter is missing. Expected string. ");
  incremental->Release();
}

TEST_F(HashTest, NoneAlgorithmGivesAnEmptyDigest) {
  CallResult s = hash_.Call("HashString", {Var::I4(0), Var::Str(u"abc")});
  ASSERT_EQ(s.hr, S_OK);
  EXPECT_EQ(s.value.vt(), VT_BSTR);
  // The digest must be an allocated empty string, which a caller can tell apart from the null
  // string a failed call may leave.
  EXPECT_FALSE(s.value.is_null_bstr());
  EXPECT_EQ(s.value.str(), "");
  CallResult b = hash_.Call("HashBLOB", {Var::I4(0), Var::Bytes({})});
  ASSERT_EQ(b.hr, S_OK);
  EXPECT_EQ(b.value.str(), "");
}

// Compares hashes built from pieces with one-shot digests of u"abc", whose bytes are 61 00 62 00
// 63 00. AddString supplies the first four and the two-byte array the rest, so strings and arrays
// must feed the same running hash.
TEST_F(HashTest, IncrementalPiecesEqualOneShot) {
  std::string abc_sha1 = hash_.Call("HashString", {Var::I4(1), Var::Str(u"abc")}).value.str();
  std::string abc_md5 = hash_.Call("HashString", {Var::I4(3), Var::Str(u"abc")}).value.str();

  ASSERT_EQ(incremental_.Call("StartHash", {Var::I4(1)}).hr, S_OK);
  EXPECT_EQ(incremental_.Call("AddString", {Var::Str(u"ab")}).hr, S_OK);
  // Empty pieces succeed and leave the digest unchanged.
  EXPECT_EQ(incremental_.Call("AddString", {Var::Str(u"")}).hr, S_OK);
  EXPECT_EQ(incremental_.Call("AddBLOB", {Var::Bytes({})}).hr, S_OK);
  EXPECT_EQ(incremental_.Call("AddBLOB", {Var::Bytes({'c', 0})}).hr, S_OK);
  EXPECT_EQ(incremental_.Call("FinishHash", {}).value.str(), abc_sha1);

  // A new StartHash discards the running hash; a refused one leaves it running.
  ASSERT_EQ(incremental_.Call("StartHash", {Var::I4(1)}).hr, S_OK);
  incremental_.Call("AddString", {Var::Str(u"x")});
  ASSERT_EQ(incremental_.Call("StartHash", {Var::I4(3)}).hr, S_OK);
  incremental_.Call("AddString", {Var::Str(u"ab")});
  // The refused call sits between "ab" and "c" on purpose: had it reset or ended the running MD5,
  // the final digest could not match that of "abc".
  EXPECT_EQ(incremental_.Call("StartHash", {Var::I4(42)}).scode, E_INVALIDARG);
  incremental_.Call("AddString", {Var::Str(u"c")});
  EXPECT_EQ(incremental_.Call("FinishHash", {}).value.str(), abc_md5);
}

// Valid arguments on an idle object must fail with E_UNEXPECTED. Round 0 tests an object that was
// never started, round 1 one that has finished a hash.
TEST_F(HashTest, IdleIncrementalHashRefusesAddAndFinish) {
  const std::vector<std::pair<const char*, std::vector<Var>>> calls = {
      {"AddString", {Var::Str(u"a")}}, {"AddBLOB", {Var::Bytes({1})}}, {"FinishHash", {}}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& [method, args] : calls) {
      // The table is const and Call takes pointers to mutable variants, so each call works on its
      // own copy.
      std::vector<Var> copy = args;
      std::vector<Var*> pointers;
      for (Var& v : copy) pointers.push_back(&v);
      CallResult r = incremental_.Call(method, pointers);
      EXPECT_EQ(r.status(), E_UNEXPECTED) << method << " round " << round;
      EXPECT_EQ(r.source, "Orvane.ov_c_IncrementalHash.1");
      EXPECT_FALSE(r.description.empty());
    }
    // After a finished hash the object is idle again.
    ASSERT_EQ(incremental_.Call("StartHash", {Var::I4(1)}).hr, S_OK);
    // Finishing with no data added is allowed, and it is what returns the object to idle for the
    // next round.
    ASSERT_EQ(incremental_.Call("FinishHash", {}).hr, S_OK);
  }
}

TEST_F(HashTest, InterfacesTheObjectsAnswer) {
  IUnknown* unknown = hash_.get();
  void* itf = nullptr;
  EXPECT_EQ(unknown->QueryInterface(IID_Iov_c_IncrementalHash, &itf), E_NOINTERFACE);
  EXPECT_EQ(itf, nullptr);
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_Iov_c_Hash), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  support->Release();

  IObjectSafety* safety = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
  // 99 is a value no call should return, so reading 3 and 0 afterwards proves that both outputs
  // were written.
  DWORD supported = 99, enabled = 99;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 3u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IMarshal, &supported, &enabled), E_NOINTERFACE);
  // supported held 3 from the call before, so 0 here shows that a refused interface also clears
  // the output.
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);
  // The mask 4 lies outside the supported bits 3 (1 | 2), so the request fails. The later call
  // with mask 3 and value 1 sets bit 1 and leaves bit 2 off, which is read back as 1.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_Iov_c_Hash, 4, 4), E_FAIL);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IMarshal, 1, 1), E_NOINTERFACE);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_Iov_c_Hash, 3, 1), S_OK);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_Iov_c_Hash, &supported, &enabled), S_OK);
  EXPECT_EQ(enabled, 1u);
  safety->Release();
  EXPECT_EQ(unknown->QueryInterface(IID_IConnectionPointContainer, &itf), E_NOINTERFACE);
}

}  // namespace
