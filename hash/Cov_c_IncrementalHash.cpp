/*
 * Carries one digest across several calls: StartHash chooses the algorithm, the Add methods feed
 * it and FinishHash turns the result into hex text. The state they share is context_, and its
 * running() decides whether data or a finish is accepted. Finishing clears the algorithm, so the
 * next hash needs StartHash again.
 */
#include "hash/Cov_c_IncrementalHash.h"

#include "frame/error_report.h"
#include "frame/string_table.h"
#include "frame/bstr.h"
#include "frame/hex.h"
#include "frame/variant_arrays.h"
#include "hash/hash_common.h"

namespace ov {

std::span<const InterfaceEntry> Cov_c_IncrementalHash::InterfaceMap() {
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Cov_c_IncrementalHash, Iov_c_IncrementalHash),
      OV_INTERFACE_AS(Cov_c_IncrementalHash, IID_IDispatch, Iov_c_IncrementalHash),
      OV_INTERFACE(Cov_c_IncrementalHash, ISupportErrorInfo),
      OV_INTERFACE(Cov_c_IncrementalHash, IObjectSafety),
  };
  return kMap;
}

std::span<const IID* const> Cov_c_IncrementalHash::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_IncrementalHash};
  return kIids;
}

HRESULT Cov_c_IncrementalHash::StartHash(ORVANE_HASH_ALGORITHM algorithm) {
  // Key type 2 opens the whole catalogue, numbers 0 to 8. The lookup comes before Init, so an
  // unknown number such as 9 leaves a running hash as it was.
  const DigestAlgorithm* digest = sGetDigest(algorithm, 2);
  if (digest == nullptr)
    return ReportResourceError(CLSID_ov_c_IncrementalHash, IDS_HASH_UNSUPPORTED_ALGORITHM, E_INVALIDARG);
  if (!context_.Init(digest)) return ReportCatalogueError(E_FAIL, "Cov_c_IncrementalHash::StartHash()");
  return S_OK;
}

// Adding to or finishing a hash that was never started has no result to
// give; such calls are refused and the object stays idle.
#define OV_REQUIRE_RUNNING()                                                                          \
  do {                                                                                                \
    if (!context_.running())                                                                          \
      return ReportResourceError(CLSID_ov_c_IncrementalHash, IDS_HASH_NOT_STARTED, E_UNEXPECTED); \
  } while (0)

HRESULT Cov_c_IncrementalHash::AddBLOB(VARIANT messageArray) {
  ArrayBytes view;
  HRESULT hr = OpenMessageArray(CLSID_ov_c_IncrementalHash, messageArray, OutCheck::kNone, nullptr,
                                MissingArray::kUnsupportedType, &view);
  if (FAILED(hr)) return hr;
  // Arguments are checked first, so a bad array on an idle object reports the array error, not the
  // missing start.
  OV_REQUIRE_RUNNING();
  // An empty array succeeds and leaves the digest unchanged.
  if (!view.bytes().empty() && !context_.Update(view.bytes().data(), view.bytes().size()))
    return ReportCatalogueError(E_FAIL, "Cov_c_IncrementalHash::AddBLOB()");
  return S_OK;
}

HRESULT Cov_c_IncrementalHash::AddString(BSTR message) {
  // HashString refuses an empty string, but here one that is present passes and adds nothing.
  if (IsAbsent(message))
    return ReportResourceError(CLSID_ov_c_IncrementalHash, IDS_HASHSTRING_EMPTY_INPUT, E_INVALIDARG);
  OV_REQUIRE_RUNNING();
  std::span<const uint8_t> bytes = RawCodeUnitBytes(message);
  if (!bytes.empty() && !context_.Update(bytes.data(), bytes.size()))
    return ReportCatalogueError(E_FAIL, "Cov_c_IncrementalHash::AddString()");
  return S_OK;
}

HRESULT Cov_c_IncrementalHash::FinishHash(BSTR* hash) {
  if (hash == nullptr) return ReportResourceError(CLSID_ov_c_IncrementalHash, IDS_HASHFINISH_NO_OUTPUT, E_INVALIDARG);
  *hash = nullptr;
  OV_REQUIRE_RUNNING();
  // The text is allocated before the digest is finished, so that running
  // out of memory leaves the hash running.
  const size_t digits = 2 * context_.algorithm()->size;
  // Two characters per digest byte: SHA256 has 32 bytes, so 64 characters. The new text is
  // uninitialised apart from its terminator.
  Bstr text(SysAllocStringLen(nullptr, static_cast<UINT>(digits)));
  if (text.get() == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, "Cov_c_IncrementalHash::FinishHash()");
  uint8_t digest[kMaxDigestSize];
  size_t length = 0;
  // Final leaves the context idle even when it fails. The length must match, because the digits
  // have to fill the allocated text exactly.
  if (!context_.Final(digest, &length) || 2 * length != digits)
    return ReportCatalogueError(E_FAIL, "Cov_c_IncrementalHash::FinishHash()");
  WriteHexDigits(std::span<const uint8_t>(digest, length), text.get());
  *hash = text.release();
  return S_OK;
}

}  // namespace ov
