// Key import: the RSA and DSA objects' ImportPrivateKey, ImportPublicKey and
// ImportParameters on PEM text (plain and encrypted) and hexadecimal DER,
// with and without a pass phrase. What imports is exported again and must
// import to the same key: export(import(export(k))) == export(k), in DER,
// in plain PEM and in PEM encrypted under the fuzzer's pass phrase. A key
// that imports is then used once (sign and verify, raw encryption).
//
// Input: a selector byte, then (for pass phrase 3) a chunk with the pass
// phrase's UTF-16 code units, then the text.
//   bit 0     class: 0 RSA, 1 DSA
//   bits 1-2  part: 0 private key, 1 public key, 2 parameters (RSA: private), 3 public key
//   bit 3     format: 0 PEM, 1 DER
//   bits 4-5  pass phrase: 0 absent, 1 empty, 2 kPassPhrase, 3 from the input
//   bit 6     text: 0 one code unit per byte, 1 UTF-16 code units
//   bit 7     an unknown format number instead of bit 3
#include <string>

#include "OrvaneLib.h"
#include "frame/bstr.h"
#include "key_import_input.h"
#include "keys/Cov_c_DSAKey.h"
#include "keys/Cov_c_RSAKey.h"
#include "support.h"

namespace {

using ovfuzz::KeyImportSelector;

// The exportable-key part of both classes, plus what differs between them.
struct Key {
  Iov_c_ExportableKey* exportable = nullptr;
  Iov_c_RSAKey* rsa = nullptr;
  Iov_c_DSAKey* dsa = nullptr;

  explicit Key(bool use_dsa) {
    if (use_dsa) {
      OVFUZZ_CHECK(ov::Cov_c_DSAKey::CreateInstance(nullptr, IID_Iov_c_DSAKey, reinterpret_cast<void**>(&dsa)) == S_OK);
      exportable = dsa;
    } else {
      OVFUZZ_CHECK(ov::Cov_c_RSAKey::CreateInstance(nullptr, IID_Iov_c_RSAKey, reinterpret_cast<void**>(&rsa)) == S_OK);
      exportable = rsa;
    }
  }
  ~Key() { exportable->Release(); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  HRESULT Import(int part, long fmt, BSTR pass, BSTR text) {
    const auto f = static_cast<ORVANE_EXPORT_FORMAT>(fmt);
    switch (part) {
      case ovfuzz::kPartPrivate:
        return exportable->ImportPrivateKey(f, pass, text);
      case ovfuzz::kPartPublic:
        return exportable->ImportPublicKey(f, pass, text);
      default:
        return dsa->ImportParameters(f, pass, text);
    }
  }
  HRESULT Export(int part, long fmt, long algo, BSTR pass, BSTR* out) {
    const auto f = static_cast<ORVANE_EXPORT_FORMAT>(fmt);
    const auto a = static_cast<ORVANE_CIPHER_ALGORITHM>(algo);
    switch (part) {
      case ovfuzz::kPartPrivate:
        return exportable->ExportPrivateKey(f, a, pass, out);
      case ovfuzz::kPartPublic:
        return exportable->ExportPublicKey(f, a, pass, out);
      default:
        return dsa->ExportParameters(f, a, pass, out);
    }
  }
};

std::u16string View(BSTR s) { return std::u16string(ov::WideView(s)); }

// Exports part in fmt (encrypted with algo under pass when given), imports
// that into a fresh object and checks that it exports the same DER.
void CheckRoundTrip(bool use_dsa, int part, const std::u16string& der, long fmt, long algo, BSTR pass) {
  Key key(use_dsa);
  ov::Bstr der_text(ov::AllocBstr(der));
  OVFUZZ_CHECK(key.Import(part, ORVANE_EXPORT_FORMAT_DER, nullptr, der_text.get()) == S_OK);
  ov::Bstr text;
  const HRESULT exported = key.Export(part, fmt, algo, pass, text.out());
  if (FAILED(exported)) return;  // a structure the encoder refuses
  Key again(use_dsa);
  OVFUZZ_CHECK(again.Import(part, fmt, pass, text.get()) == S_OK);
  ov::Bstr der_again;
  OVFUZZ_CHECK(again.Export(part, ORVANE_EXPORT_FORMAT_DER, 0, nullptr, der_again.out()) == S_OK);
  OVFUZZ_CHECK(View(der_again.get()) == der);
}

void UseKey(Key& key, int part) {
  static const char16_t kDigest[] = u"0123456789ABCDEF0123456789ABCDEF01234567";
  ov::Bstr digest(SysAllocString(kDigest));
  ov::Bstr signature;
  VARIANT_BOOL valid = VARIANT_FALSE;
  if (key.rsa != nullptr) {
    LONG max = 0;
    key.rsa->get_maxEncryptSize(&max);
    if (key.rsa->Sign(ORVANE_RSA_SIGN_ALGORITHM_SHA1, digest.get(), signature.out()) == S_OK)
      key.rsa->Verify(ORVANE_RSA_SIGN_ALGORITHM_SHA1, digest.get(), signature.get(), &valid);
    ov::Bstr plain(SysAllocString(u"00112233"));
    ov::Bstr cipher;
    if (part == ovfuzz::kPartPublic) {
      key.rsa->PublicEncrypt(plain.get(), cipher.out());
    } else if (key.rsa->PrivateEncrypt(plain.get(), cipher.out()) == S_OK) {
      ov::Bstr back;
      key.rsa->PublicDecrypt(cipher.get(), back.out());
    }
  } else {
    if (part == ovfuzz::kPartParameters) return;  // no key: nothing to use without generating one
    if (key.dsa->Sign(digest.get(), signature.out()) == S_OK) key.dsa->Verify(digest.get(), signature.get(), &valid);
    ov::Bstr y;
    key.dsa->get_publicKey(y.out());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovfuzz::Reader in(data, size);
  const KeyImportSelector sel = KeyImportSelector::Read(&in);
  ov::Bstr pass;
  switch (sel.pass) {
    case ovfuzz::kPassAbsent:
      break;
    case ovfuzz::kPassEmpty:
      pass.reset(SysAllocString(u""));
      break;
    case ovfuzz::kPassFixed:
      pass.reset(SysAllocString(ovfuzz::kPassPhrase));
      break;
    default: {
      const std::u16string given = ovfuzz::WideFromBytes(in.Chunk());
      pass.reset(SysAllocStringLen(given.data(), static_cast<UINT>(given.size())));
      break;
    }
  }
  const std::span<const uint8_t> rest = in.Rest();
  const std::u16string text_units = sel.wide ? ovfuzz::WideFromBytes(rest) : ovfuzz::WideFromNarrow(rest);
  ov::Bstr text(SysAllocStringLen(text_units.data(), static_cast<UINT>(text_units.size())));

  {
    Key key(sel.dsa);
    const HRESULT hr = key.Import(sel.part, sel.format, pass.get(), text.get());
    if (hr == S_OK) {
      OVFUZZ_CHECK(sel.format == ORVANE_EXPORT_FORMAT_PEM || sel.format == ORVANE_EXPORT_FORMAT_DER);
      ov::Bstr der;
      if (key.Export(sel.part, ORVANE_EXPORT_FORMAT_DER, 0, nullptr, der.out()) == S_OK) {
        const std::u16string der_text = View(der.get());
        CheckRoundTrip(sel.dsa, sel.part, der_text, ORVANE_EXPORT_FORMAT_DER, 0, nullptr);
        CheckRoundTrip(sel.dsa, sel.part, der_text, ORVANE_EXPORT_FORMAT_PEM, 0, nullptr);
        ov::Bstr fixed(SysAllocString(ovfuzz::kPassPhrase));
        CheckRoundTrip(sel.dsa, sel.part, der_text, ORVANE_EXPORT_FORMAT_PEM, ORVANE_CIPHER_ALGORITHM_DES3_CBC,
                       fixed.get());
      }
      UseKey(key, sel.part);
    }
  }
  SetErrorInfo(0, nullptr);
  return 0;
}
