// ov_c_Hash: stateless one-pass hashing of a byte array or a string, with
// the digest returned as upper-case hexadecimal text. Failures are reported
// with the string table's texts and the class's ProgID as the source.
#ifndef OV_HASH_COV_C_HASH_H
#define OV_HASH_COV_C_HASH_H

#include <span>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "frame/com_object.h"

namespace ov {

class Cov_c_Hash final
    : public ComObject<Cov_c_Hash, RefCounting::kAtomic, Iov_c_Hash, ISupportErrorInfo, IObjectSafety> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_Hash; }
  static std::span<const IID* const> ErrorInfoIids();

  HRESULT STDMETHODCALLTYPE HashBLOB(ORVANE_HASH_ALGORITHM algorithm, VARIANT messageArray, BSTR* hash) override;
  HRESULT STDMETHODCALLTYPE HashString(ORVANE_HASH_ALGORITHM algorithm, BSTR message, BSTR* hash) override;
};

}  // namespace ov

#endif  // OV_HASH_COV_C_HASH_H
