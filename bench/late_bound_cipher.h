// What a client does to encrypt a byte array: the whole EncryptBLOB call
// through IDispatch, including freeing the result. Shared by the cipher
// benchmarks.
#ifndef OV_BENCH_LATE_BOUND_CIPHER_H
#define OV_BENCH_LATE_BOUND_CIPHER_H

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "cipher/Cov_c_Cipher.h"
#include "ovplatform.h"

class LateBoundCipher {
 public:
  LateBoundCipher(std::span<const uint8_t> plain, const char16_t* pass, const char16_t* salt) {
    ov::Cov_c_Cipher::CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch_));
    LPOLESTR name = const_cast<LPOLESTR>(u"EncryptBLOB");
    dispatch_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &dispid_);
    SAFEARRAYBOUND bound{static_cast<ULONG>(plain.size()), 0};
    input_ = SafeArrayCreate(VT_UI1, 1, &bound);
    void* p = nullptr;
    SafeArrayAccessData(input_, &p);
    std::memcpy(p, plain.data(), plain.size());
    SafeArrayUnaccessData(input_);
    pass_ = SysAllocString(pass);
    salt_ = SysAllocString(salt);
  }
  ~LateBoundCipher() {
    SafeArrayDestroy(input_);
    SysFreeString(pass_);
    SysFreeString(salt_);
    if (dispatch_) dispatch_->Release();
  }
  LateBoundCipher(const LateBoundCipher&) = delete;
  LateBoundCipher& operator=(const LateBoundCipher&) = delete;

  // Returns the length of the cipher text; copy, when given, receives it.
  size_t Encrypt(int algorithm, std::vector<uint8_t>* copy = nullptr) {
    VARIANT args[4];  // reversed: plainArray, salt, passPhrase, algorithm
    for (VARIANT& a : args) VariantInit(&a);
    args[0].vt = VT_ARRAY | VT_UI1;
    args[0].parray = input_;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = salt_;
    args[2].vt = VT_BSTR;
    args[2].bstrVal = pass_;
    args[3].vt = VT_I4;
    args[3].lVal = algorithm;
    DISPPARAMS params{args, nullptr, 4, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    UINT arg_err = 0;
    HRESULT hr = dispatch_->Invoke(dispid_, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &info,
                                   &arg_err);
    size_t n = 0;
    if (SUCCEEDED(hr) && result.vt == (VT_ARRAY | VT_UI1)) {
      n = result.parray->rgsabound[0].cElements;
      if (copy != nullptr) {
        void* p = nullptr;
        SafeArrayAccessData(result.parray, &p);
        copy->assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
        SafeArrayUnaccessData(result.parray);
      }
    }
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    VariantClear(&result);
    return n;
  }

 private:
  IDispatch* dispatch_ = nullptr;
  DISPID dispid_ = 0;
  SAFEARRAY* input_ = nullptr;
  BSTR pass_ = nullptr;
  BSTR salt_ = nullptr;
};

#endif  // OV_BENCH_LATE_BOUND_CIPHER_H
