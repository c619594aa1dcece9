/*
 * Hashes a whole message in one call and keeps nothing between calls. Both methods check the
 * message and then the output pointer, and leave the algorithm lookup and the allocation of the
 * text to DigestToHex. An unsupported algorithm is therefore reported last, when the output is
 * already null.
 */
#include "hash/Cov_c_Hash.h"

#include "frame/error_report.h"
#include "frame/string_table.h"
#include "frame/bstr.h"
#include "frame/variant_arrays.h"
#include "hash/hash_common.h"

namespace ov {

std::span<const InterfaceEntry> Cov_c_Hash::InterfaceMap() {
  // The type library also lists Iov_c_IncrementalHash on this class, but the
  // object does not answer it: incremental hashing is its own class.
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Cov_c_Hash, Iov_c_Hash),
      OV_INTERFACE_AS(Cov_c_Hash, IID_IDispatch, Iov_c_Hash),
      OV_INTERFACE(Cov_c_Hash, ISupportErrorInfo),
      OV_INTERFACE(Cov_c_Hash, IObjectSafety),
  };
  return kMap;
}

std::span<const IID* const> Cov_c_Hash::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_Hash};
  return kIids;
}

HRESULT Cov_c_Hash::HashBLOB(ORVANE_HASH_ALGORITHM algorithm, VARIANT messageArray, BSTR* hash) {
  ArrayBytes view;
  // With kWrongDimension a null array is not refused up front but goes on to the view's Open,
  // whose failed step picks the error.
  HRESULT hr = OpenMessageArray(CLSID_ov_c_Hash, messageArray, OutCheck::kRequired, hash,
                                MissingArray::kWrongDimension, &view);
  if (FAILED(hr)) return hr;
  return DigestToHex(CLSID_ov_c_Hash, algorithm, view.bytes(), hash);
}

HRESULT Cov_c_Hash::HashString(ORVANE_HASH_ALGORITHM algorithm, BSTR message, BSTR* hash) {
  // When the message is empty and hash is null too, the message error wins.
  if (IsAbsentOrEmpty(message)) return ReportResourceError(CLSID_ov_c_Hash, IDS_HASHSTRING_EMPTY_INPUT, E_INVALIDARG);
  if (hash == nullptr) return ReportResourceError(CLSID_ov_c_Hash, IDS_HASHSTRING_NO_OUTPUT, E_INVALIDARG);
  *hash = nullptr;
  return DigestToHex(CLSID_ov_c_Hash, algorithm, RawCodeUnitBytes(message), hash);
}

}  // namespace ov
