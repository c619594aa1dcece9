// ov_c_IncrementalHash: one running digest fed in pieces. Idle after
// construction and after FinishHash; StartHash (re)starts it.
#ifndef OV_HASH_COV_C_INCREMENTALHASH_H
#define OV_HASH_COV_C_INCREMENTALHASH_H

#include <span>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "frame/com_object.h"
#include "hash/digest.h"

namespace ov {

// The atomic reference count covers the object's lifetime only. The methods take no lock around
// context_, so calls on one object must not overlap.
class Cov_c_IncrementalHash final : public ComObject<Cov_c_IncrementalHash, RefCounting::kAtomic,
                                                     Iov_c_IncrementalHash, ISupportErrorInfo, IObjectSafety> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_IncrementalHash; }
  static std::span<const IID* const> ErrorInfoIids();

  HRESULT STDMETHODCALLTYPE StartHash(ORVANE_HASH_ALGORITHM algorithm) override;
  HRESULT STDMETHODCALLTYPE AddBLOB(VARIANT messageArray) override;
  HRESULT STDMETHODCALLTYPE AddString(BSTR message) override;
  // A null hash pointer is refused before the digest is touched, so the caller can retry with a
  // valid one and lose no data.
  HRESULT STDMETHODCALLTYPE FinishHash(BSTR* hash) override;

 private:
  // Holds all progress of the hash; a null algorithm() in it means idle.
  DigestContext context_;
};

}  // namespace ov

#endif  // OV_HASH_COV_C_INCREMENTALHASH_H
