// Variant arrays and the byte arrays the library creates.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "frame/byte_arrays.h"
#include "frame/variant_arrays.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A vector of vt elements with lower bound lower holding the given raw
// element memory.
ov::SafeArrayPtr MakeVector(VARTYPE vt, LONG lower, const void* elements, ULONG count) {
  // The result owns the array and is null if creation failed, which callers assert on. The source
  // must hold count elements of the array's own element size: two VT_I4 elements copy 8 bytes.
  ov::SafeArrayPtr array(SafeArrayCreateVector(vt, lower, count));
  if (array == nullptr) return array;
  void* data = nullptr;
  if (count != 0 && SUCCEEDED(SafeArrayAccessData(array.get(), &data))) {
    std::memcpy(data, elements, count * SafeArrayGetElemsize(array.get()));
    // Access locks the array, and a locked array cannot be destroyed, so the lock must be given
    // back before the owner goes away.
    SafeArrayUnaccessData(array.get());
  }
  return array;
}

// Copies the bytes out, so the result stays usable after the view has closed.
Bytes View(const ov::ArrayBytes& view) { return Bytes(view.bytes().begin(), view.bytes().end()); }

TEST(PrimitiveElementTypes, TheFourteenTypes) {
  const struct {
    VARTYPE vt;
    size_t size;
  } primitive[] = {{VT_UI1, 1}, {VT_I1, 1}, {VT_UI2, 2}, {VT_I2, 2}, {VT_BOOL, 2}, {VT_UI4, 4}, {VT_I4, 4},
                   {VT_UINT, 4}, {VT_INT, 4}, {VT_R4, 4}, {VT_UI8, 8}, {VT_I8, 8}, {VT_R8, 8}, {VT_DATE, 8}};
  for (const auto& p : primitive) {
    EXPECT_TRUE(ov::IsPrimitiveElementType(p.vt)) << p.vt;
    EXPECT_EQ(ov::PrimitiveElementSize(p.vt), p.size) << p.vt;
  }
  // A fixed size is not enough to qualify: VT_CY and VT_ERROR have one and are still refused. A
  // flag such as VT_BYREF also disqualifies an accepted type, and the size reported for all of
  // these is 0.
  for (VARTYPE vt : std::initializer_list<VARTYPE>{VT_EMPTY, VT_NULL, VT_CY, VT_BSTR, VT_DISPATCH, VT_ERROR, VT_VARIANT, VT_UNKNOWN, VT_DECIMAL,
                     VT_RECORD, static_cast<VARTYPE>(VT_I4 | VT_BYREF)}) {
    EXPECT_FALSE(ov::IsPrimitiveElementType(vt)) << vt;
    EXPECT_EQ(ov::PrimitiveElementSize(vt), 0u) << vt;
  }
}

TEST(FollowVariantRef, OnlyByRefVariantAndOnlyOnce) {
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_I4;
  VARIANT ref;
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &inner;
  VARIANT ref2;
  ref2.vt = VT_BYREF | VT_VARIANT;
  ref2.pvarVal = &ref;
  EXPECT_EQ(ov::FollowVariantRef(&ref), &inner);
  // ref2 leads to ref, which leads to inner. Following ref2 stops at ref, so a chain is never
  // walked to its end.
  EXPECT_EQ(ov::FollowVariantRef(&ref2), &ref);
  EXPECT_EQ(ov::FollowVariantRef(&inner), &inner);
  EXPECT_EQ(ov::FollowVariantRef(nullptr), nullptr);

  // VT_BYREF | VT_ARRAY | VT_VARIANT is an array of variants, not a reference to one.
  VARIANT array_ref;
  array_ref.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
  // Null on purpose: the decision has to come from vt alone, and vt must match exactly rather than
  // merely contain both bits.
  array_ref.pparray = nullptr;
  EXPECT_EQ(ov::FollowVariantRef(&array_ref), &array_ref);
}

TEST(ArrayBytes, I4ElementsAreLittleEndianMemory) {
  // 258 is 0x0102, so its four bytes in memory are 02 01 00 00.
  const int32_t elements[] = {1, 258};
  ov::SafeArrayPtr array = MakeVector(VT_I4, 0, elements, 2);
  ASSERT_NE(array, nullptr);
  VARIANT v;
  v.vt = VT_ARRAY | VT_I4;
  // The variant only borrows the array. It must not be cleared, or the array would be destroyed
  // twice.
  v.parray = array.get();
  ov::ArrayBytes view;
  ASSERT_EQ(view.Open(ov::VariantSafeArray(&v), ov::VariantElementType(&v)), S_OK);
  EXPECT_EQ(View(view), (Bytes{0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(view.failed_step(), ov::ArrayBytes::Step::kNone);
}

TEST(ArrayBytes, BoolTrueIsFFFF) {
  // VARIANT_TRUE is -1 in 16 bits, so both bytes are FF; a C++ true widened to 16 bits would give
  // 01 00.
  const VARIANT_BOOL elements[] = {VARIANT_TRUE};
  ov::SafeArrayPtr array = MakeVector(VT_BOOL, 0, elements, 1);
  ASSERT_NE(array, nullptr);
  ov::ArrayBytes view;
  ASSERT_EQ(view.Open(array.get(), VT_BOOL), S_OK);
  EXPECT_EQ(View(view), (Bytes{0xFF, 0xFF}));
}

TEST(ArrayBytes, LowerBoundFiveReadsFromTheFirstElement) {
  const double elements[] = {1.0, -2.5};
  // Two elements from index 5 end at 5 + 2 - 1 = 6. The bounds only name the indexes, and the data
  // still starts with the first element.
  ov::SafeArrayPtr array = MakeVector(VT_R8, 5, elements, 2);
  ASSERT_NE(array, nullptr);
  ov::ArrayBytes view;
  ASSERT_EQ(view.Open(array.get(), VT_R8), S_OK);
  EXPECT_EQ(view.lower_bound(), 5);
  EXPECT_EQ(view.upper_bound(), 6);
  // IEEE doubles: 1.0 = 3FF0000000000000, -2.5 = C004000000000000.
  EXPECT_EQ(ov_test::Hex(View(view)), "000000000000f03f00000000000004c0");
}

TEST(ArrayBytes, ByReferenceArrayThroughAVariantReference) {
  const uint8_t elements[] = {9, 8, 7};
  ov::SafeArrayPtr array = MakeVector(VT_UI1, -1, elements, 3);
  ASSERT_NE(array, nullptr);
  // A by-reference array variant holds the address of a SAFEARRAY pointer, so the pointer needs a
  // variable that lives as long as the variant is used.
  SAFEARRAY* slot = array.get();
  VARIANT byref;
  byref.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  byref.pparray = &slot;
  VARIANT outer;
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &byref;
  // One step removes the outer reference. The array's own VT_BYREF is left for VariantSafeArray,
  // which reads through pparray, and VariantElementType drops both flags.
  const VARIANT* v = ov::FollowVariantRef(&outer);
  ASSERT_EQ(v, &byref);
  EXPECT_EQ(ov::VariantElementType(v), VT_UI1);
  EXPECT_EQ(ov::VariantSafeArray(v), array.get());
  ov::ArrayBytes view;
  ASSERT_EQ(view.Open(ov::VariantSafeArray(v), ov::VariantElementType(v)), S_OK);
  EXPECT_EQ(View(view), (Bytes{9, 8, 7}));
}

TEST(ArrayBytes, ViewKeepsTheArrayLockedUntilDestroyed) {
  const uint8_t elements[] = {1};
  // Ownership is taken from the smart pointer because the test destroys the array itself to see
  // the result code.
  SAFEARRAY* array = MakeVector(VT_UI1, 0, elements, 1).release();
  ASSERT_NE(array, nullptr);
  {
    ov::ArrayBytes view;
    ASSERT_EQ(view.Open(array, VT_UI1), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(view.Open(array, VT_UI1), E_UNEXPECTED) << "one array per view";
  }
  // Success here also shows that the refused second Open left no extra lock behind.
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(ArrayBytes, EmptyArrayGivesAnEmptyView) {
  // Lower bound 3 with no elements gives upper bound 2, one below the lower, and that must count
  // as empty and not as an error.
  ov::SafeArrayPtr array(SafeArrayCreateVector(VT_I2, 3, 0));
  ASSERT_NE(array, nullptr);
  ov::ArrayBytes view;
  ASSERT_EQ(view.Open(array.get(), VT_I2), S_OK);
  EXPECT_TRUE(view.bytes().empty());
}

// The runtime's upper bound wraps in 32 bits: an empty vector starting at
// LONG_MIN reads LONG_MAX as its upper bound. Its count is still 0, and a
// vector wrapping the other way keeps its elements.
TEST(ArrayBytes, BoundsThatWrapCountTheElementsTheArrayHolds) {
  constexpr LONG kMin = std::numeric_limits<LONG>::min();
  constexpr LONG kMax = std::numeric_limits<LONG>::max();
  // The count is upper - lower + 1 in 32-bit arithmetic. From LONG_MIN to LONG_MAX that is 2^32,
  // which wraps to 0, and from LONG_MAX to LONG_MIN it is 2.
  const struct {
    LONG lower, upper;
    uint32_t count;
  } counts[] = {{0, -1, 0}, {0, 0, 1}, {-3, 0, 4}, {kMin, kMax, 0}, {kMax, kMin, 2}, {kMin, kMin + 2, 3}};
  for (const auto& c : counts) EXPECT_EQ(ov::ElementCount(c.lower, c.upper), c.count) << c.lower << ".." << c.upper;

  ov::SafeArrayPtr empty(SafeArrayCreateVector(VT_UI1, kMin, 0));
  ASSERT_NE(empty, nullptr);
  ov::ArrayBytes none;
  ASSERT_EQ(none.Open(empty.get(), VT_UI1), S_OK);
  EXPECT_TRUE(none.bytes().empty());

  const int16_t elements[] = {0x0102, 0x0304};
  // The second element's index would be LONG_MAX + 1, which wraps to LONG_MIN. Both elements must
  // still be read, low byte first.
  ov::SafeArrayPtr wrapped = MakeVector(VT_I2, kMax, elements, 2);
  ASSERT_NE(wrapped, nullptr);
  ov::ArrayBytes both;
  ASSERT_EQ(both.Open(wrapped.get(), VT_I2), S_OK);
  EXPECT_EQ(View(both), (Bytes{0x02, 0x01, 0x04, 0x03}));
}

TEST(ArrayBytes, FailedSteps) {
  ov::ArrayBytes null_view;
  EXPECT_EQ(null_view.Open(nullptr, VT_UI1), E_INVALIDARG);
  EXPECT_EQ(null_view.failed_step(), ov::ArrayBytes::Step::kDimensions);

  // Two dimensions, of 2 and 3 elements. The view handles one dimension only, so it refuses before
  // looking at the element type.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 1}};
  ov::SafeArrayPtr matrix(SafeArrayCreate(VT_UI1, 2, bounds));
  ASSERT_NE(matrix, nullptr);
  ov::ArrayBytes matrix_view;
  EXPECT_EQ(matrix_view.Open(matrix.get(), VT_UI1), E_INVALIDARG);
  EXPECT_EQ(matrix_view.failed_step(), ov::ArrayBytes::Step::kDimensions);

  // A tag that claims wider elements than the array holds would read past
  // the array's data.
  const uint8_t bytes[] = {1, 2, 3, 4};
  ov::SafeArrayPtr narrow = MakeVector(VT_UI1, 0, bytes, 4);
  ov::ArrayBytes wide_view;
  EXPECT_EQ(wide_view.Open(narrow.get(), VT_R8), DISP_E_BADVARTYPE);
  EXPECT_EQ(wide_view.failed_step(), ov::ArrayBytes::Step::kElementSize);
  ov::ArrayBytes string_view;
  // VT_BSTR is not a primitive type, and it fails in the same step as a size that is too large.
  EXPECT_EQ(string_view.Open(narrow.get(), VT_BSTR), DISP_E_BADVARTYPE);
  EXPECT_EQ(string_view.failed_step(), ov::ArrayBytes::Step::kElementSize);

  // Narrower elements than the array's are a prefix of its data: counted by the tag.
  const int32_t ints[] = {0x04030201, 0x08070605};
  // The array holds two elements, and read as VT_UI1 they count as two bytes, not eight: the first
  // two bytes of 0x04030201 in memory, 01 and 02.
  ov::SafeArrayPtr wide = MakeVector(VT_I4, 0, ints, 2);
  ov::ArrayBytes prefix;
  ASSERT_EQ(prefix.Open(wide.get(), VT_UI1), S_OK);
  EXPECT_EQ(View(prefix), (Bytes{1, 2}));
}

TEST(VariantSafeArray, NullAndNonArrays) {
  EXPECT_EQ(ov::VariantSafeArray(nullptr), nullptr);
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = 5;
  EXPECT_EQ(ov::VariantSafeArray(&v), nullptr);
  v.vt = VT_ARRAY | VT_BYREF | VT_UI1;
  // With VT_BYREF set the array is one more pointer away, and a null there must give null instead
  // of being read through.
  v.pparray = nullptr;
  EXPECT_EQ(ov::VariantSafeArray(&v), nullptr);
}

class ByteArrays : public testing::Test {
 protected:
  // The start index is kept outside any array and survives a test, so it goes back to 0 here; the
  // next test may rely on that.
  void TearDown() override { ov::SetArrayStartIndex(0); }

  // Returns void because the ASSERT macros need it. A fatal failure here leaves this helper only,
  // and the calling test goes on.
  static void ExpectBounds(SAFEARRAY* array, LONG lower, LONG upper) {
    LONG l = 0, u = 0;
    ASSERT_EQ(SafeArrayGetDim(array), 1u);
    ASSERT_EQ(SafeArrayGetLBound(array, 1, &l), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(array, 1, &u), S_OK);
    EXPECT_EQ(l, lower);
    EXPECT_EQ(u, upper);
    VARTYPE vt = VT_EMPTY;
    // The type is compared only if the runtime can report one; the element size below is checked
    // in either case.
    if (SUCCEEDED(SafeArrayGetVartype(array, &vt))) {
      EXPECT_EQ(vt, VT_UI1);
    }
    EXPECT_EQ(SafeArrayGetElemsize(array), 1u);
  }
};

TEST_F(ByteArrays, LowerBoundIsTheStartIndex) {
  EXPECT_EQ(ov::ArrayStartIndex(), 0);
  // The upper bound is start + 4 - 1, so start -3 ends at 0.
  const struct {
    int32_t start;
    LONG lower, upper;
  } cases[] = {{0, 0, 3}, {1, 1, 4}, {-3, -3, 0}};
  for (const auto& c : cases) {
    ov::SetArrayStartIndex(c.start);
    EXPECT_EQ(ov::ArrayStartIndex(), c.start);
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(ov::NewByteArray(4, &raw), S_OK);
    ov::SafeArrayPtr array(raw);
    ExpectBounds(array.get(), c.lower, c.upper);
  }
}

TEST_F(ByteArrays, BoundsThatDoNotFitAreRefused) {
  // A non-null value that is never dereferenced; it shows that a refused request sets the output
  // to null.
  SAFEARRAY* raw = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(ov::NewByteArray(1, nullptr), E_POINTER);
  EXPECT_EQ(ov::NewByteArray(size_t{1} << 31, &raw), E_INVALIDARG);
  EXPECT_EQ(raw, nullptr);
  // At the largest start index one byte still fits, with both bounds equal to LONG_MAX, while a
  // second would need an index beyond it.
  ov::SetArrayStartIndex(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(ov::NewByteArray(2, &raw), E_INVALIDARG);
  ASSERT_EQ(ov::NewByteArray(1, &raw), S_OK);
  ov::SafeArrayPtr last(raw);
  ExpectBounds(last.get(), std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::max());
  ov::SetArrayStartIndex(std::numeric_limits<int32_t>::min());
  ASSERT_EQ(ov::NewByteArray(3, &raw), S_OK);
  ov::SafeArrayPtr first(raw);
  ExpectBounds(first.get(), std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::min() + 2);
  // Cut to nothing its upper bound wraps, and it still holds no element.
  ASSERT_EQ(ov::ShrinkByteArray(first.get(), 0), S_OK);
  // The bounds now read LONG_MIN to LONG_MAX. A count taken without wrapping would see 2^32
  // elements and accept 1, but the array holds none.
  EXPECT_EQ(ov::ShrinkByteArray(first.get(), 1), E_INVALIDARG);
}

TEST_F(ByteArrays, ShrinkKeepsTheLowerBoundAndTheData) {
  ov::SetArrayStartIndex(7);
  const Bytes data = {10, 11, 12, 13, 14, 15};
  SAFEARRAY* raw = nullptr;
  ASSERT_EQ(ov::ByteArrayFromBytes(data, &raw), S_OK);
  ov::SafeArrayPtr array(raw);
  ov::SetArrayStartIndex(0);  // a later change does not move an existing array
  // The array has 6 bytes and the call can only shorten, so 7 is refused and the array keeps its
  // length.
  EXPECT_EQ(ov::ShrinkByteArray(array.get(), 7), E_INVALIDARG);
  ASSERT_EQ(ov::ShrinkByteArray(array.get(), 3), S_OK);
  // Three bytes from the old lower bound 7 end at 7 + 3 - 1 = 9. The start index is 0 by now and
  // plays no part.
  ExpectBounds(array.get(), 7, 9);
  ov::ArrayBytes view;
  ASSERT_EQ(view.Open(array.get(), VT_UI1), S_OK);
  EXPECT_EQ(View(view), (Bytes{10, 11, 12}));
}

TEST_F(ByteArrays, FromBytes) {
  ov::SetArrayStartIndex(-3);
  SAFEARRAY* raw = nullptr;
  ASSERT_EQ(ov::ByteArrayFromBytes(Bytes{0xDE, 0xAD, 0xBE, 0xEF}, &raw), S_OK);
  ov::SafeArrayPtr array(raw);
  ExpectBounds(array.get(), -3, 0);
  ov::ArrayBytes view;
  ASSERT_EQ(view.Open(array.get(), VT_UI1), S_OK);
  EXPECT_EQ(View(view), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

  // The smart pointer above already owns the first array, so raw can be reused. Empty input still
  // yields an array, with an upper bound one below its lower bound.
  ASSERT_EQ(ov::ByteArrayFromBytes(Bytes{}, &raw), S_OK);
  ov::SafeArrayPtr empty(raw);
  ExpectBounds(empty.get(), -3, -4);
}

}  // namespace
