// ov_c_Stream: the declared encrypted stream. Every method accepts its
// arguments and succeeds without any effect. It is the one class that may be
// called from any thread: it touches no data and aggregates the
// free-threaded marshaler.
#ifndef OV_STREAM_COV_C_STREAM_H
#define OV_STREAM_COV_C_STREAM_H

#include <span>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "frame/com_object.h"

namespace ov {

class Cov_c_Stream final : public ComObject<Cov_c_Stream, RefCounting::kAtomic, Iov_c_Stream, ISupportErrorInfo,
                                            IConnectionPointContainer> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_Stream; }
  static std::span<const IID* const> ErrorInfoIids();

  HRESULT FinalConstruct();
  HRESULT QueryExtra(REFIID riid, void** ppv);
  ~Cov_c_Stream();

  HRESULT STDMETHODCALLTYPE OpenFile(ORVANE_CIPHER_ALGORITHM cipherAlgorithm, BSTR passPhrase, BSTR salt,
                                     BSTR inFile, ORVANE_STREAM_MODE mode) override;
  HRESULT STDMETHODCALLTYPE Open(ORVANE_CIPHER_ALGORITHM cipherAlgorithm, BSTR passPhrase, BSTR salt,
                                 ORVANE_STREAM_MODE mode) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE Flush() override;
  HRESULT STDMETHODCALLTYPE Write(VARIANT aThing) override;
  HRESULT STDMETHODCALLTYPE Read(VARIANT* aThing) override;

 private:
  IUnknown* marshaler_ = nullptr;  // inner unknown of the aggregated marshaler
};

}  // namespace ov

#endif  // OV_STREAM_COV_C_STREAM_H
