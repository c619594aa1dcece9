/*
 * Hands out random bytes to COM callers and feeds the generator with seed material from variants
 * and files. The methods for bytes, files and seeding only forward to their s-prefixed
 * counterparts, which check the arguments, do the work and report errors. Seed material goes from
 * a VARIANT, or piece by piece from a file, into SeedBytes; in the other direction RandomBytes
 * fills a SAFEARRAY or a block that ReplacementFile moves over the target. No call to the
 * generator passes an instance, so its state is not held in these objects.
 */
#include "random/Cov_c_PRNGenerator.h"

#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/bstr.h"
#include "frame/byte_arrays.h"
#include "frame/text.h"
#include "frame/variant_arrays.h"
#include "frame/output_file.h"
#include "random/prng_state.h"
#include "runtime/os/os.h"

namespace ov {

namespace {

constexpr HRESULT kNoArray = CatalogueCode(0xC2040001);
constexpr HRESULT kNoArrayAccess = CatalogueCode(0xC2040002);
constexpr HRESULT kCannotOpenInput = CatalogueCode(0xC2050205);
// Stands both for a name holding a zero byte and for a failed ReplacementFile::Open; errors after
// that point, up to the final rename, become kCannotSave.
constexpr HRESULT kCannotOpenOutput = CatalogueCode(0xC2050206);
constexpr HRESULT kCannotRead = CatalogueCode(0xC2050209);
constexpr HRESULT kCannotSave = CatalogueCode(0xC2050250);

constexpr char kGetRandomBytes[] = "Cov_c_PRNGenerator::sGetRandomBytes()";
constexpr char kLoadFile[] = "Cov_c_PRNGenerator::sLoadFile()";
constexpr char kSaveToFile[] = "Cov_c_PRNGenerator::sSaveToFile()";
constexpr char kSeed[] = "Cov_c_PRNGenerator::sSeed()";

// Bounds the stack buffer, not the file: longer files take several reads.
constexpr size_t kLoadPiece = 2048;

// A file name as the system takes it; false for text the system could not
// take as a name (a zero byte would cut it short).
bool FileName(BSTR name, std::string* narrow) {
  *narrow = WideToAnsi(WideView(name));
  return narrow->find('\0') == std::string::npos;
}

// The bytes a variant stands for under the seeding rules. An array stays
// locked while the object lives, so the bytes stay valid.
struct SeedInput {
  std::span<const uint8_t> bytes;
  SAFEARRAY* locked = nullptr;
  ~SeedInput() {
    if (locked != nullptr) SafeArrayUnaccessData(locked);
  }
};

// Gives the number of value bytes that count as seed for a scalar type. Zero means the type is
// refused, as for VT_EMPTY, VT_NULL or an object pointer, whose bits would be no seed data.
size_t ScalarSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

// Points input at the bytes in place, without copying, so the variant must outlive it. False means
// an unusable variant; true with empty bytes means an array without elements, which the caller has
// to check for itself.
[[nodiscard]] bool TakeSeedBytes(const VARIANT& data, SeedInput* input) {
  const VARIANT* v = FollowVariantRef(&data);
  if (v == nullptr) return false;
  const bool by_ref = (v->vt & VT_BYREF) != 0;
  // With the flag masked off, one set of type tests serves both forms: VT_BYREF | VT_I4 is 0x4003
  // and becomes 0x0003, VT_I4, read through byref.
  const VARTYPE type = static_cast<VARTYPE>(v->vt & ~VT_BYREF);
  if (by_ref && v->byref == nullptr) return false;
  if (type & VT_ARRAY) {
    SAFEARRAY* array = by_ref ? *v->pparray : v->parray;
    if (array == nullptr) return false;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) return false;
    const uint32_t count = ElementCount(lower, upper);
    if (count == 0 || !OtherDimensionsHoldElements(array)) return true;  // no bytes
    void* elements = nullptr;
    if (FAILED(SafeArrayAccessData(array, &elements))) return false;
    if (elements == nullptr) {  // elements declared without a data block
      SafeArrayUnaccessData(array);
      return false;
    }
    // Set only now that access has succeeded, so the destructor undoes exactly one lock; the
    // failure branch above had to unlock by itself.
    input->locked = array;
    // The length comes from dimension 1 alone: bounds 0 to 2 with 4-byte elements give 3 * 4 = 12
    // bytes. Widening count to size_t first keeps the product from wrapping at 32 bits on a 64-bit
    // build.
    input->bytes = std::span<const uint8_t>(static_cast<const uint8_t*>(elements),
                                            size_t{count} * SafeArrayGetElemsize(array));
    return true;
  }
  if (type == VT_BSTR) {
    const BSTR s = by_ref ? *v->pbstrVal : v->bstrVal;
    input->bytes = RawCodeUnitBytes(s);
    return true;
  }
  const size_t size = ScalarSize(type);
  if (size == 0) return false;
  // The value members of a VARIANT share one union, so the address of llVal is also that of a
  // shorter value; size limits how much of it is read.
  const void* value = by_ref ? v->byref : static_cast<const void*>(&v->llVal);
  input->bytes = std::span<const uint8_t>(static_cast<const uint8_t*>(value), size);
  return true;
}

}  // namespace

std::span<const InterfaceEntry> Cov_c_PRNGenerator::InterfaceMap() {
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Cov_c_PRNGenerator, Iov_c_PRNGenerator),
      OV_INTERFACE_AS(Cov_c_PRNGenerator, IID_IDispatch, Iov_c_PRNGenerator),
      OV_INTERFACE(Cov_c_PRNGenerator, ISupportErrorInfo),
      OV_INTERFACE(Cov_c_PRNGenerator, IConnectionPointContainer),
  };
  return kMap;
}

std::span<const IID* const> Cov_c_PRNGenerator::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_PRNGenerator};
  return kIids;
}

// --- Operations ------------------------------------------------------------------

HRESULT Cov_c_PRNGenerator::sGetRandomBytes(LONG numBytes, SAFEARRAY** out) {
  if (out == nullptr) return ReportCatalogueError(E_POINTER, kGetRandomBytes);
  *out = nullptr;
  // Taken as an unsigned count, a negative number asks for more than an
  // array can hold.
  SAFEARRAY* array = nullptr;
  if (FAILED(NewByteArray(static_cast<ULONG>(numBytes), &array)))
    return ReportCatalogueError(kNoArray, kGetRandomBytes);
  *out = array;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return ReportCatalogueError(kNoArrayAccess, kGetRandomBytes);
  const size_t n = static_cast<ULONG>(numBytes);
  if (!RandomBytes(static_cast<uint8_t*>(data), n)) {
    // Unfilled bytes must never pass for random ones.
    SafeArrayUnaccessData(array);
    // The unlock has to come first, because SafeArrayDestroy refuses a locked array.
    SafeArrayDestroy(array);
    *out = nullptr;
    return ReportCatalogueError(E_FAIL, kGetRandomBytes);
  }
  return SafeArrayUnaccessData(array);
}

// Mixes a whole file into the generator. A read error ends the loop with kCannotRead, but pieces
// already passed to SeedBytes stay mixed in. An empty file adds nothing and still returns S_OK.
HRESULT Cov_c_PRNGenerator::sLoadFile(BSTR randFile) {
  if (IsAbsentOrEmpty(randFile)) return ReportCatalogueError(E_INVALIDARG, kLoadFile);
  std::string name;
  if (!FileName(randFile, &name)) return ReportCatalogueError(kCannotOpenInput, kLoadFile);
  ovos::File file = ovos::File::Open(name.c_str(), ovos::Access::kRead, ovos::Disposition::kOpenExisting);
  if (!file.open()) return ReportCatalogueError(kCannotOpenInput, kLoadFile);
  uint8_t buffer[kLoadPiece];
  HRESULT hr = S_OK;
  for (;;) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    if (got < 0) {
      hr = ReportCatalogueError(kCannotRead, kLoadFile);
      break;
    }
    if (got == 0) break;
    SeedBytes(buffer, static_cast<size_t>(got));
  }
  // Reached after a read error too, since the loop breaks instead of returning. A plain memset on
  // a buffer that is not read again could be optimised away.
  OPENSSL_cleanse(buffer, sizeof buffer);
  return hr;
}

// Saves fresh generator output, not the generator's internal state. When RandomBytes fails, Commit
// is never reached and the destructor of file discards the temporary file, so an existing regular
// file keeps its old content.
HRESULT Cov_c_PRNGenerator::sSaveToFile(BSTR randFile) {
  if (IsAbsentOrEmpty(randFile)) return ReportCatalogueError(E_INVALIDARG, kSaveToFile);
  std::string name;
  if (!FileName(randFile, &name)) return ReportCatalogueError(kCannotOpenOutput, kSaveToFile);
  ReplacementFile file;
  if (!file.Open(name)) return ReportCatalogueError(kCannotOpenOutput, kSaveToFile);
  uint8_t state[kSeedFileSize];
  HRESULT hr = S_OK;
  if (!RandomBytes(state, sizeof state)) {
    hr = ReportCatalogueError(E_FAIL, kSaveToFile);
  } else if (!file.Write(state, sizeof state) || !file.Commit()) {
    hr = ReportCatalogueError(kCannotSave, kSaveToFile);
  }
  OPENSSL_cleanse(state, sizeof state);
  return hr;
}

HRESULT Cov_c_PRNGenerator::sSeed(const VARIANT& data) {
  SeedInput input;
  if (!TakeSeedBytes(data, &input) || input.bytes.empty()) return ReportCatalogueError(E_INVALIDARG, kSeed);
  // Taken only after the input is accepted, so a refused variant never waits for the lock. Being
  // declared after input, it is released before the array is unlocked.
  GeneratorLockHold hold;
  SeedBytes(input.bytes.data(), input.bytes.size());
  return S_OK;
}

// --- Methods ---------------------------------------------------------------------

HRESULT Cov_c_PRNGenerator::GetRandomBytes(LONG numBytes, SAFEARRAY** byteArray) {
  return sGetRandomBytes(numBytes, byteArray);
}

HRESULT Cov_c_PRNGenerator::LoadFile(BSTR randFile) { return sLoadFile(randFile); }

HRESULT Cov_c_PRNGenerator::SaveToFile(BSTR randFile) { return sSaveToFile(randFile); }

HRESULT Cov_c_PRNGenerator::Seed(VARIANT data) { return sSeed(data); }

// Passes the value on unchecked, negative ones included, and reports success whatever it is.
HRESULT Cov_c_PRNGenerator::put_SeedUpdateFrequency(SHORT newVal) {
  SetSeedUpdateFrequency(newVal);
  return S_OK;
}

}  // namespace ov
