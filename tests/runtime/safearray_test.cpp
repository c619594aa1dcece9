// SAFEARRAY bounds, indexing, locking, element ownership and copying.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ovplatform.h"

namespace {

// An object that only counts its references.
struct Counted : IUnknown {
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

struct ElementCase {
  VARTYPE vt;
  ULONG size;
  USHORT features;
};

TEST(SafeArray, ElementSizesFeaturesAndVartypeFollowTheElementType) {
  const ElementCase cases[] = {
      {VT_UI1, 1, FADF_HAVEVARTYPE},  {VT_I1, 1, FADF_HAVEVARTYPE},  {VT_I2, 2, FADF_HAVEVARTYPE},
      {VT_UI2, 2, FADF_HAVEVARTYPE},  {VT_BOOL, 2, FADF_HAVEVARTYPE}, {VT_I4, 4, FADF_HAVEVARTYPE},
      {VT_UI4, 4, FADF_HAVEVARTYPE},  {VT_INT, 4, FADF_HAVEVARTYPE},  {VT_UINT, 4, FADF_HAVEVARTYPE},
      {VT_R4, 4, FADF_HAVEVARTYPE},   {VT_ERROR, 4, FADF_HAVEVARTYPE}, {VT_I8, 8, FADF_HAVEVARTYPE},
      {VT_UI8, 8, FADF_HAVEVARTYPE},  {VT_R8, 8, FADF_HAVEVARTYPE},   {VT_DATE, 8, FADF_HAVEVARTYPE},
      {VT_CY, 8, FADF_HAVEVARTYPE},   {VT_DECIMAL, 16, FADF_HAVEVARTYPE},
      {VT_BSTR, 8, FADF_HAVEVARTYPE | FADF_BSTR},
      {VT_VARIANT, 24, FADF_HAVEVARTYPE | FADF_VARIANT},
      {VT_UNKNOWN, 8, FADF_HAVEIID | FADF_UNKNOWN},
      {VT_DISPATCH, 8, FADF_HAVEIID | FADF_DISPATCH},
  };
  for (const ElementCase& c : cases) {
    SCOPED_TRACE(c.vt);
    SAFEARRAY* psa = SafeArrayCreateVector(c.vt, 0, 3);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetElemsize(psa), c.size);
    EXPECT_EQ(psa->fFeatures, c.features);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    if (c.features & FADF_HAVEVARTYPE) {
      // The platform keeps the type in the four bytes before the descriptor.
      uint32_t hidden;
      std::memcpy(&hidden, reinterpret_cast<uint8_t*>(psa) - 4, 4);
      EXPECT_EQ(hidden, c.vt);
    } else {
      IID iid;
      std::memcpy(&iid, reinterpret_cast<uint8_t*>(psa) - 16, 16);
      EXPECT_TRUE(iid == (c.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown));
    }
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    // A bare descriptor of the type has the same size, features and type.
    SAFEARRAY* bare = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptorEx(c.vt, 1, &bare), S_OK);
    EXPECT_EQ(bare->pvData, nullptr);
    EXPECT_EQ(SafeArrayGetElemsize(bare), c.size);
    EXPECT_EQ(bare->fFeatures, c.features);
    ASSERT_EQ(SafeArrayGetVartype(bare, &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    EXPECT_EQ(SafeArrayDestroyDescriptor(bare), S_OK);
  }
  SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_EMPTY, 1, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 0, &none), E_INVALIDARG);
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
}

TEST(SafeArray, NegativeAndNonZeroLowerBounds) {
  for (LONG lb : {-3, 0, 5, -2147483647 - 1}) {
    SCOPED_TRACE(lb);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, lb, 4);
    ASSERT_NE(psa, nullptr);
    LONG lo = 0, hi = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &hi), S_OK);
    EXPECT_EQ(lo, lb);
    EXPECT_EQ(hi, lb + 3);
    LONG first = lb, value = 77;
    EXPECT_EQ(SafeArrayPutElement(psa, &first, &value), S_OK);
    EXPECT_EQ(static_cast<LONG*>(psa->pvData)[0], 77);  // the lower bound is the first element
    if (lb != -2147483647 - 1) {
      LONG before = lb - 1;
      EXPECT_EQ(SafeArrayPutElement(psa, &before, &value), DISP_E_BADINDEX);
    }
    LONG after = lb + 4;
    EXPECT_EQ(SafeArrayPutElement(psa, &after, &value), DISP_E_BADINDEX);
    SafeArrayDestroy(psa);
  }
  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 1, 0);
  ASSERT_NE(empty, nullptr);
  LONG hi = 99;
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &hi), S_OK);
  EXPECT_EQ(hi, 0);  // lower bound - 1
  SafeArrayDestroy(empty);
}

TEST(SafeArray, MultiDimensionalIndexingRunsDimensionOneFastest) {
  // Dimension 1: -1..1 (3 elements); dimension 2: 5..6 (2 elements).
  SAFEARRAYBOUND bounds[2] = {{3, -1}, {2, 5}};
  SAFEARRAY* psa = SafeArrayCreate(VT_I2, 2, bounds);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 2u);
  LONG lb = 0, ub = 0;
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(lb, -1);
  EXPECT_EQ(ub, 1);
  EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 2, &ub), S_OK);
  EXPECT_EQ(lb, 5);
  EXPECT_EQ(ub, 6);
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa, 3, &ub), DISP_E_BADINDEX);
  // The descriptor stores the bounds last dimension first.
  EXPECT_EQ(psa->rgsabound[0].lLbound, 5);
  EXPECT_EQ(psa->rgsabound[1].lLbound, -1);

  auto* base = static_cast<SHORT*>(psa->pvData);
  for (LONG j = 5; j <= 6; ++j) {
    for (LONG i = -1; i <= 1; ++i) {
      LONG idx[2] = {i, j};
      void* p = nullptr;
      ASSERT_EQ(SafeArrayPtrOfIndex(psa, idx, &p), S_OK);
      EXPECT_EQ(static_cast<SHORT*>(p) - base, (i + 1) + (j - 5) * 3);
    }
  }
  LONG bad[2] = {2, 5};
  void* p = nullptr;
  EXPECT_EQ(SafeArrayPtrOfIndex(psa, bad, &p), DISP_E_BADINDEX);
  SafeArrayDestroy(psa);
}

TEST(SafeArray, LockCountingBlocksDestroyAndRedim) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 8);
  ASSERT_NE(psa, nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  EXPECT_EQ(data, psa->pvData);
  ASSERT_EQ(SafeArrayLock(psa), S_OK);
  EXPECT_EQ(psa->cLocks, 2u);
  SAFEARRAYBOUND nb{4, 0};
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroyData(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroyDescriptor(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayRedim(psa, &nb), DISP_E_ARRAYISLOCKED);
  VARIANT v;
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = psa;
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);  // still holds the array
  EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(SafeArray, NullArgumentsAreRefused) {
  LONG l;
  VARTYPE vt;
  void* p;
  LONG idx = 0;
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &l), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &l), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
  EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayUnlock(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayAccessData(nullptr, &p), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPtrOfIndex(nullptr, &idx, &p), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPutElement(nullptr, &idx, &l), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(nullptr, &idx, &l), E_INVALIDARG);
  EXPECT_EQ(SafeArrayRedim(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayAllocDescriptor(1, nullptr), E_POINTER);
  SAFEARRAY* out = nullptr;
  EXPECT_EQ(SafeArrayAllocDescriptor(0, &out), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
  EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, nullptr), nullptr);
  EXPECT_EQ(SafeArrayCopy(nullptr, &out), S_OK);
  EXPECT_EQ(out, nullptr);

  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 1);
  EXPECT_EQ(SafeArrayPutElement(psa, &idx, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(psa, &idx, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPtrOfIndex(psa, nullptr, &p), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, nullptr), E_INVALIDARG);
  SafeArrayDestroy(psa);
}

TEST(SafeArray, DescriptorWithoutTypeHasNoVartype) {
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptor(1, &psa), S_OK);
  psa->cbElements = 2;
  psa->rgsabound[0] = {5, 0};
  ASSERT_EQ(SafeArrayAllocData(psa), S_OK);
  VARTYPE vt;
  EXPECT_EQ(SafeArrayGetVartype(psa, &vt), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, RedimKeepsTheNewLowerBoundAndReleasesDroppedBstrs) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 4);
  ASSERT_NE(psa, nullptr);
  const char16_t* texts[] = {u"zero", u"one", u"two", u"three"};
  for (LONG i = 0; i < 4; ++i) {
    BSTR s = SysAllocString(texts[i]);
    ASSERT_EQ(SafeArrayPutElement(psa, &i, s), S_OK);
    SysFreeString(s);  // the array holds its own copy
  }
  SAFEARRAYBOUND shrink{2, -5};
  ASSERT_EQ(SafeArrayRedim(psa, &shrink), S_OK);  // "two" and "three" must be freed (ASan checks)
  LONG lb, ub;
  SafeArrayGetLBound(psa, 1, &lb);
  SafeArrayGetUBound(psa, 1, &ub);
  EXPECT_EQ(lb, -5);
  EXPECT_EQ(ub, -4);
  LONG idx = -4;
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(psa, &idx, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"one");
  SysFreeString(got);

  SAFEARRAYBOUND grow{5, 1};
  ASSERT_EQ(SafeArrayRedim(psa, &grow), S_OK);
  idx = 5;
  ASSERT_EQ(SafeArrayGetElement(psa, &idx, &got), S_OK);
  EXPECT_EQ(got, nullptr);  // new elements are zero: null strings
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, RedimReleasesDroppedInterfacesAndChangesTheLastDimension) {
  Counted obj;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UNKNOWN, 0, 3);
  for (LONG i = 0; i < 3; ++i) ASSERT_EQ(SafeArrayPutElement(psa, &i, static_cast<IUnknown*>(&obj)), S_OK);
  EXPECT_EQ(obj.refs, 4u);
  SAFEARRAYBOUND one{1, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &one), S_OK);
  EXPECT_EQ(obj.refs, 2u);
  SafeArrayDestroy(psa);
  EXPECT_EQ(obj.refs, 1u);

  // 2 x 3 array of I4: Redim changes dimension 2 and keeps the columns.
  SAFEARRAYBOUND b[2] = {{2, 0}, {3, 0}};
  SAFEARRAY* m = SafeArrayCreate(VT_I4, 2, b);
  for (LONG j = 0; j < 3; ++j)
    for (LONG i = 0; i < 2; ++i) {
      LONG idx[2] = {i, j};
      LONG v = 10 * i + j;
      SafeArrayPutElement(m, idx, &v);
    }
  SAFEARRAYBOUND two{2, 1};
  ASSERT_EQ(SafeArrayRedim(m, &two), S_OK);
  LONG lb2, ub2;
  SafeArrayGetLBound(m, 2, &lb2);
  SafeArrayGetUBound(m, 2, &ub2);
  EXPECT_EQ(lb2, 1);
  EXPECT_EQ(ub2, 2);
  LONG idx[2] = {1, 2};  // was (1, 1)
  LONG v = 0;
  ASSERT_EQ(SafeArrayGetElement(m, idx, &v), S_OK);
  EXPECT_EQ(v, 11);
  SafeArrayDestroy(m);
}

TEST(SafeArray, ElementsAreCopiedInAndOut) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  VARIANT in;
  in.vt = VT_BSTR;
  in.bstrVal = SysAllocString(u"text");
  LONG i = 1;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, &in), S_OK);
  VARIANT* cells = static_cast<VARIANT*>(psa->pvData);
  EXPECT_EQ(cells[1].vt, VT_BSTR);
  EXPECT_NE(cells[1].bstrVal, in.bstrVal);
  VariantClear(&in);
  VARIANT out;
  out.vt = 0x7777;  // GetElement treats the target as uninitialised
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(out.bstrVal), u"text");
  EXPECT_NE(out.bstrVal, cells[1].bstrVal);
  VariantClear(&out);

  Counted obj;
  SAFEARRAY* units = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  i = 0;
  SafeArrayPutElement(units, &i, static_cast<IUnknown*>(&obj));
  IUnknown* got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(units, &i, &got), S_OK);
  EXPECT_EQ(got, &obj);
  EXPECT_EQ(obj.refs, 3u);
  got->Release();
  SafeArrayPutElement(units, &i, nullptr);  // replacing releases
  EXPECT_EQ(obj.refs, 1u);
  SafeArrayDestroy(units);
  SafeArrayDestroy(psa);
}

TEST(SafeArray, CopyIsDeepAndKeepsShapeAndType) {
  SAFEARRAYBOUND b[2] = {{2, -1}, {2, 3}};
  SAFEARRAY* psa = SafeArrayCreate(VT_BSTR, 2, b);
  LONG idx[2] = {0, 4};
  BSTR s = SysAllocString(u"deep");
  SafeArrayPutElement(psa, idx, s);
  SysFreeString(s);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  VARTYPE vt;
  ASSERT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  EXPECT_EQ(copy->cLocks, 0u);
  LONG lb;
  SafeArrayGetLBound(copy, 1, &lb);
  EXPECT_EQ(lb, -1);
  SafeArrayGetLBound(copy, 2, &lb);
  EXPECT_EQ(lb, 3);
  BSTR *a, *c;
  SafeArrayPtrOfIndex(psa, idx, reinterpret_cast<void**>(&a));
  SafeArrayPtrOfIndex(copy, idx, reinterpret_cast<void**>(&c));
  EXPECT_NE(*a, *c);
  EXPECT_EQ(std::u16string(*c), u"deep");
  SafeArrayDestroy(psa);  // the copy stands alone
  EXPECT_EQ(std::u16string(*c), u"deep");
  SafeArrayDestroy(copy);
}

// A caller lends its buffer for an argument: the runtime must not free,
// move or resize it, and the caller takes back its bytes as they were.
TEST(SafeArray, LentDataIsNeitherFreedNorMoved) {
  std::vector<uint8_t> buffer(64, 0x5A);
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 1, &psa), S_OK);
  psa->fFeatures |= FADF_STATIC | FADF_FIXEDSIZE;
  psa->rgsabound[0] = {static_cast<ULONG>(buffer.size()), 3};
  psa->pvData = buffer.data();
  SAFEARRAYBOUND smaller{8, 3};
  EXPECT_EQ(SafeArrayRedim(psa, &smaller), E_INVALIDARG);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);  // a copy owns its data
  EXPECT_NE(copy->pvData, buffer.data());
  EXPECT_EQ(copy->fFeatures & (FADF_STATIC | FADF_FIXEDSIZE), 0);
  EXPECT_EQ(std::memcmp(copy->pvData, buffer.data(), buffer.size()), 0);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);
  EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0x5A));
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Arrays of megabytes made and destroyed call after call reuse the same
// memory: each comes back zeroed (wiped, never another array's bytes) and
// without faulting its pages in afresh.
TEST(SafeArray, LargeArraysComeBackZeroedWithoutFreshPageFaults) {
  constexpr ULONG kBytes = 16u << 20;
  constexpr long kPages = kBytes / 4096;
  long faults_after_first = 0;
  for (int round = 0; round < 6; ++round) {
    if (round == 1) faults_after_first = MinorFaults();
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, kBytes - 16 * round);
    ASSERT_NE(psa, nullptr);
    const auto* data = static_cast<const uint8_t*>(psa->pvData);
    for (ULONG i = 0; i < kBytes - 16 * round; i += 4093) ASSERT_EQ(data[i], 0) << "round " << round << " at " << i;
    std::memset(psa->pvData, 0xC3, kBytes - 16 * round);
    ASSERT_EQ(SafeArrayDestroy(psa), S_OK);
  }
  // Five more rounds of 4096 pages each would be 20,000 faults afresh.
  EXPECT_LT(MinorFaults() - faults_after_first, kPages / 2);
}

// A result made with room to spare and cut to its size (a cipher's output,
// cut by its padding) is served again by the next call of the same size,
// and the cut array holds what it held. The block is not the C heap's, so
// the host's own heap neither grows nor is pinned by it.
TEST(SafeArray, CutResultsAreServedAgainOutsideTheHeap) {
  constexpr ULONG kBytes = 24u << 20;  // a size no earlier test left blocks of
  constexpr long kPages = kBytes / 4096;
  // As in a host that has freed buffers of this size: the C allocator then
  // serves such sizes from its heap rather than mapping them.
  void* host = std::malloc(kBytes + (2u << 20));
  ASSERT_NE(host, nullptr);
  std::memset(host, 1, 4096);
  std::free(host);
  const size_t heap_before = mallinfo2().arena + mallinfo2().hblkhd;
  long faults_after_first = 0;
  for (int round = 0; round < 6; ++round) {
    if (round == 1) faults_after_first = MinorFaults();
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, kBytes + 48);
    ASSERT_NE(psa, nullptr);
    auto* data = static_cast<uint8_t*>(psa->pvData);
    ASSERT_EQ(data[kBytes + 47], 0) << "round " << round;
    std::memset(data, 0x5C, kBytes + 48);
    if (round == 0) {
      EXPECT_LT(mallinfo2().arena + mallinfo2().hblkhd, heap_before + (1u << 20));
    }
    SAFEARRAYBOUND cut{kBytes + 32 - 16 * static_cast<ULONG>(round % 2), 0};
    ASSERT_EQ(SafeArrayRedim(psa, &cut), S_OK);
    data = static_cast<uint8_t*>(psa->pvData);
    EXPECT_EQ(data[0], 0x5C);
    EXPECT_EQ(data[cut.cElements - 1], 0x5C);
    ASSERT_EQ(SafeArrayDestroy(psa), S_OK);
  }
  EXPECT_LT(MinorFaults() - faults_after_first, kPages / 2);
}

// Cut far below the large-block size, an array keeps its bytes (moved to an
// ordinary block) and can still grow and be destroyed.
TEST(SafeArray, LargeArrayCutSmallKeepsItsBytes) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4u << 20);
  ASSERT_NE(psa, nullptr);
  auto* data = static_cast<uint8_t*>(psa->pvData);
  for (ULONG i = 0; i < 100; ++i) data[i] = static_cast<uint8_t>(i);
  SAFEARRAYBOUND small{100, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &small), S_OK);
  SAFEARRAYBOUND again{3u << 20, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &again), S_OK);
  data = static_cast<uint8_t*>(psa->pvData);
  for (ULONG i = 0; i < 100; ++i) ASSERT_EQ(data[i], i);
  EXPECT_EQ(data[100], 0);
  EXPECT_EQ(data[(3u << 20) - 1], 0);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// Refuses data blocks only, so that descriptors are still made.
int RefuseLarge(size_t bytes, void*) { return bytes >= (1u << 20) ? 1 : 0; }

// Reused blocks do not get round the allocation hook: what fault-injection
// refuses is refused.
TEST(SafeArray, KeptBlocksDoNotBypassTheAllocationHook) {
  constexpr ULONG kBytes = 4u << 20;
  SAFEARRAY* warm = SafeArrayCreateVector(VT_UI1, 0, kBytes);
  ASSERT_NE(warm, nullptr);
  ASSERT_EQ(SafeArrayDestroy(warm), S_OK);
  const OvAllocationHook refuse{RefuseLarge, nullptr, nullptr, nullptr};
  OvSetAllocationHook(&refuse);
  SAFEARRAY* refused = SafeArrayCreateVector(VT_UI1, 0, kBytes);
  OvSetAllocationHook(nullptr);
  EXPECT_EQ(refused, nullptr);
  if (refused) SafeArrayDestroy(refused);
}

}  // namespace
