// Focused cases for the faults the sweeps found where the symptom is subtle,
// and for the runtime's allocation hook itself.
#include <gtest/gtest.h>

#include "OrvaneLib.h"
#include "sweep.h"

namespace af {
namespace {

// Each runtime allocation passes the hook: strings, arrays and their data.
TEST(AllocationHook, RefusedAllocationsFailAndNothingStaysAlive) {
  long reached = WithFailingAllocation(1, [] { EXPECT_EQ(SysAllocString(u"text"), nullptr); });
  EXPECT_EQ(reached, 1);
  reached = WithFailingAllocation(2, [] {
    // The descriptor is allocated, the data is refused: nothing is handed out.
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, 0, 16), nullptr);
  });
  EXPECT_EQ(reached, 2);
  StartTracking();
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 3);
  ASSERT_NE(array, nullptr);
  BSTR s = SysAllocString(u"element");
  LONG index = 1;
  ASSERT_EQ(SafeArrayPutElement(array, &index, s), S_OK);
  SysFreeString(s);
  void* task = CoTaskMemAlloc(10);
  CoTaskMemFree(task);
  ASSERT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(StopTracking(), 0u);
}

// A shrink whose reallocation is refused keeps the larger block: the array
// stays whole and reports its new bound.
TEST(AllocationHook, RefusedShrinkKeepsTheArrayUsable) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 64);
  ASSERT_NE(array, nullptr);
  HRESULT hr = E_FAIL;
  SAFEARRAYBOUND bound{8, 0};
  EXPECT_EQ(WithFailingAllocation(1, [&] { hr = SafeArrayRedim(array, &bound); }), 1);
  EXPECT_EQ(hr, S_OK);
  LONG upper = -1;
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(upper, 7);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

// When the pass-phrase derivation runs out of memory, the cipher must not
// go on under a zero key: no outcome may be the encryption under the key and
// IV of all zeros (made independently through the raw-key start).
TEST(FocusedFaults, DerivationOutOfMemoryNeverEncryptsUnderAZeroKey) {
  const std::vector<uint8_t> plain(40, 0x61);
  Object incremental = ovtest::Module::Get().Create(CLSID_ov_c_IncrementalCipher);
  ASSERT_TRUE(Plain(incremental, "StartEncryptRaw",
                    {Var::I4(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC), Var::Str8(std::string(32, '0')),
                     Var::Str8(std::string(16, '0'))})
                  .ok());
  std::vector<uint8_t> zero_key = Plain(incremental, "EncryptBLOB", {Var::Bytes(plain)}).value.bytes();
  const std::vector<uint8_t> tail = Plain(incremental, "FinishEncrypt", {}).value.bytes();
  zero_key.insert(zero_key.end(), tail.begin(), tail.end());
  ASSERT_EQ(zero_key.size(), 48u);

  Object cipher = ovtest::Module::Get().Create(CLSID_ov_c_Cipher);
  int failed = 0;
  for (long n = 1;; ++n) {
    long reached = 0;
    Outcome r = Injected(n, &reached, [&] {
      return Call(cipher, "EncryptBLOB", {Var::I4(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC), Var::Str8("pass"),
                                          Var::Str8("salt of eight+"), Var::Bytes(plain)});
    });
    if (r.ok()) {
      EXPECT_NE(r.value.bytes(), zero_key) << "n=" << n;
    } else {
      ++failed;
    }
    SetErrorInfo(0, nullptr);
    if (reached < n) break;
  }
  EXPECT_GT(failed, 0);
}

// DSA_sign answers success with a length of -1 when encoding the signature
// runs out of memory; the key object must fail the call instead of reading
// that many bytes. Every outcome is a failure or a signature that verifies.
TEST(FocusedFaults, DsaSignatureEncodingOutOfMemoryFails) {
  Object dsa = ovtest::Module::Get().Create(CLSID_ov_c_DSAKey);
  ASSERT_TRUE(Plain(dsa, "GenerateParameters", {Var::I4(512), Var::Str8("")}).ok());
  ASSERT_TRUE(Plain(dsa, "GenerateKey", {}).ok());
  const char kDigest[] = "A9993E364706816ABA3E25717850C26C9CD0D89D";
  int failed = 0;
  for (long n = 1;; ++n) {
    long reached = 0;
    Outcome r = Injected(n, &reached, [&] { return Call(dsa, "Sign", {Var::Str8(kDigest)}); });
    SetErrorInfo(0, nullptr);
    if (r.ok()) {
      Outcome v = Plain(dsa, "Verify", {Var::Str8(kDigest), r.value});
      EXPECT_EQ(Render(v.value), "true") << "n=" << n;
    } else {
      ++failed;
    }
    if (reached < n) break;
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace af
