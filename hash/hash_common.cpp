/*
 * Does the work the hash objects share: OpenMessageArray turns a VARIANT into a readable byte
 * view, and DigestToHex turns bytes into hex text. Refused input is reported under the caller's
 * class_id, while failed hashing or allocation goes through ReportCatalogueError.
 */
#include "hash/hash_common.h"

#include "frame/bstr.h"
#include "frame/error_report.h"
#include "frame/hex.h"
#include "frame/string_table.h"
#include "frame/variant_arrays.h"

namespace ov {

HRESULT OpenMessageArray(REFCLSID class_id, const VARIANT& message_array, OutCheck out_check, BSTR* hash,
                         MissingArray missing, ArrayBytes* view) {
  const VARIANT* v = FollowVariantRef(&message_array);
  // This test precedes the output check, so for a wrong type *hash is left unwritten.
  if (v == nullptr || (v->vt & VT_ARRAY) == 0 || !IsPrimitiveElementType(VariantElementType(v)))
    return ReportResourceError(class_id, IDS_HASHBLOB_UNSUPPORTED_TYPE, E_INVALIDARG);
  if (out_check == OutCheck::kRequired) {
    if (hash == nullptr) return ReportResourceError(class_id, IDS_HASHBLOB_NO_OUTPUT, E_INVALIDARG);
    *hash = nullptr;
  }
  SAFEARRAY* array = VariantSafeArray(v);
  // The caller chooses how a null array is reported: as an unsupported type here, or by whichever
  // step of Open fails on it.
  if (array == nullptr && missing == MissingArray::kUnsupportedType)
    return ReportResourceError(class_id, IDS_HASHBLOB_UNSUPPORTED_TYPE, E_INVALIDARG);
  HRESULT hr = view->Open(array, VariantElementType(v));
  if (SUCCEEDED(hr)) return S_OK;
  // Bound and access failures keep the HRESULT from Open; the remaining steps report E_INVALIDARG.
  switch (view->failed_step()) {
    case ArrayBytes::Step::kLowerBound:
      return ReportResourceError(class_id, IDS_HASHBLOB_LOWER_BOUND, hr);
    case ArrayBytes::Step::kUpperBound:
      return ReportResourceError(class_id, IDS_HASHBLOB_UPPER_BOUND, hr);
    case ArrayBytes::Step::kAccess:
      return ReportResourceError(class_id, IDS_HASHBLOB_ACCESS_ARRAY, hr);
    case ArrayBytes::Step::kElementSize:
      return ReportResourceError(class_id, IDS_HASHBLOB_UNSUPPORTED_TYPE, E_INVALIDARG);
    case ArrayBytes::Step::kDimensions:
    case ArrayBytes::Step::kNone:
      break;
  }
  return ReportResourceError(class_id, IDS_HASHBLOB_WRONG_DIMENSION, E_INVALIDARG);
}

BSTR DigestText(const uint8_t* digest, size_t length) {
  return HexBstr(std::span<const uint8_t>(digest, length));
}

HRESULT DigestToHex(REFCLSID class_id, long algorithm, std::span<const uint8_t> bytes, BSTR* hash) {
  const DigestAlgorithm* digest = sGetDigest(algorithm, 2);
  if (digest == nullptr) return ReportResourceError(class_id, IDS_HASH_UNSUPPORTED_ALGORITHM, E_INVALIDARG);
  // Large enough for any row of the catalogue; length then says how much was written, such as 20
  // for SHA1.
  uint8_t out[kMaxDigestSize];
  size_t length = 0;
  if (!DigestBytes(digest, bytes.data(), bytes.size(), out, &length))
    return ReportCatalogueError(E_FAIL, "Cov_c_Hash::sDigest()");
  *hash = DigestText(out, length);
  if (*hash == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, "Cov_c_Hash::sDigest()");
  return S_OK;
}

}  // namespace ov
