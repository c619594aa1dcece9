/*
 * Answers interface queries for the stream class from a static table and passes IMarshal on to an
 * aggregated free-threaded marshaler, which FinalConstruct creates and the destructor releases;
 * the stream methods ignore their arguments and return S_OK.
 */
#include "stream/Cov_c_Stream.h"

namespace ov {

std::span<const InterfaceEntry> Cov_c_Stream::InterfaceMap() {
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Cov_c_Stream, Iov_c_Stream),
      OV_INTERFACE_AS(Cov_c_Stream, IID_IDispatch, Iov_c_Stream),
      OV_INTERFACE(Cov_c_Stream, ISupportErrorInfo),
      OV_INTERFACE(Cov_c_Stream, IConnectionPointContainer),
  };
  return kMap;
}

std::span<const IID* const> Cov_c_Stream::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_Stream};
  return kIids;
}

HRESULT Cov_c_Stream::FinalConstruct() { return CoCreateFreeThreadedMarshaler(ControllingUnknown(), &marshaler_); }

Cov_c_Stream::~Cov_c_Stream() {
  if (marshaler_ != nullptr) marshaler_->Release();
}

// IMarshal is missing from InterfaceMap because the marshaler's inner unknown has to answer for
// it. *ppv is cleared first, so a refused query leaves a null pointer.
HRESULT Cov_c_Stream::QueryExtra(REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IMarshal) && marshaler_ != nullptr) return marshaler_->QueryInterface(riid, ppv);
  return E_NOINTERFACE;
}

HRESULT Cov_c_Stream::OpenFile(ORVANE_CIPHER_ALGORITHM, BSTR, BSTR, BSTR, ORVANE_STREAM_MODE) { return S_OK; }
HRESULT Cov_c_Stream::Open(ORVANE_CIPHER_ALGORITHM, BSTR, BSTR, ORVANE_STREAM_MODE) { return S_OK; }
HRESULT Cov_c_Stream::Close() { return S_OK; }
HRESULT Cov_c_Stream::Flush() { return S_OK; }
HRESULT Cov_c_Stream::Write(VARIANT) { return S_OK; }
HRESULT Cov_c_Stream::Read(VARIANT*) { return S_OK; }

}  // namespace ov
