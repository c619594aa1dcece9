// What a client does to encrypt or decrypt a byte array: the whole
// EncryptBLOB or DecryptBLOB call through IDispatch, including freeing the
// result. Shared by the cipher
// benchmarks.
#ifndef OV_BENCH_LATE_BOUND_CIPHER_H
#define OV_BENCH_LATE_BOUND_CIPHER_H

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "cipher/Cov_c_Cipher.h"
#include "ovclient/dispatch.h"
#include "ovplatform.h"

// The cipher benchmarks' plain text: a fixed pattern of 16 MiB.
constexpr size_t kCipherBenchInputSize = size_t{16} << 20;
inline const std::vector<uint8_t>& CipherBenchInput() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kCipherBenchInputSize);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    return d;
  }();
  return data;
}

class LateBoundCipher {
 public:
  LateBoundCipher(std::span<const uint8_t> plain, const char16_t* pass, const char16_t* salt)
      : input_(ovclient::SafeArray::Vector(VT_UI1, static_cast<ULONG>(plain.size()))), pass_(pass), salt_(salt) {
    ov::Cov_c_Cipher::CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch_));
    encrypt_dispid_ = ovclient::DispIdOf(dispatch_, u"EncryptBLOB");
    decrypt_dispid_ = ovclient::DispIdOf(dispatch_, u"DecryptBLOB");
    void* p = nullptr;
    SafeArrayAccessData(input_.get(), &p);
    std::memcpy(p, plain.data(), plain.size());
    SafeArrayUnaccessData(input_.get());
  }
  ~LateBoundCipher() {
    if (dispatch_) dispatch_->Release();
  }
  LateBoundCipher(const LateBoundCipher&) = delete;
  LateBoundCipher& operator=(const LateBoundCipher&) = delete;

  // Returns the length of the cipher text; copy, when given, receives it.
  size_t Encrypt(int algorithm, std::vector<uint8_t>* copy = nullptr) {
    return Run(encrypt_dispid_, input_.get(), algorithm, copy);
  }

  // DecryptBLOB of cipher (an EncryptBLOB result); returns the length of the
  // plain text, which copy receives when given.
  size_t Decrypt(int algorithm, SAFEARRAY* cipher, std::vector<uint8_t>* copy = nullptr) {
    return Run(decrypt_dispid_, cipher, algorithm, copy);
  }

 private:
  size_t Run(DISPID dispid, SAFEARRAY* data, int algorithm, std::vector<uint8_t>* copy) {
    VARIANT args[4];  // reversed: the array, salt, passPhrase, algorithm
    for (VARIANT& a : args) VariantInit(&a);
    args[0].vt = VT_ARRAY | VT_UI1;
    args[0].parray = data;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = salt_.get();
    args[2].vt = VT_BSTR;
    args[2].bstrVal = pass_.get();
    args[3].vt = VT_I4;
    args[3].lVal = algorithm;
    ovclient::CallResult call = ovclient::Invoke(dispatch_, dispid, DISPATCH_METHOD, args);
    const VARIANT* result = call.value.get();
    size_t n = 0;
    if (SUCCEEDED(call.hr) && result->vt == (VT_ARRAY | VT_UI1)) {
      n = result->parray->rgsabound[0].cElements;
      if (copy != nullptr) {
        void* p = nullptr;
        SafeArrayAccessData(result->parray, &p);
        copy->assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
        SafeArrayUnaccessData(result->parray);
      }
    }
    return n;
  }

  IDispatch* dispatch_ = nullptr;
  DISPID encrypt_dispid_ = 0;
  DISPID decrypt_dispid_ = 0;
  ovclient::SafeArray input_;
  ovclient::Bstr pass_;
  ovclient::Bstr salt_;
};

#endif  // OV_BENCH_LATE_BOUND_CIPHER_H
