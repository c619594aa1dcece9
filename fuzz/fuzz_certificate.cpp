// Certificate input: Import of PEM and hexadecimal DER text, PKCS#12 files
// (ImportFromPKCS12File on the input written to a file in the process's
// temporary directory), and the values a client sets: name arrays
// (subjectFDN, issuerFDN) and extensions (ExtAdd) from the input. What
// imports is read back through every getter, its text form made, its
// extensions listed, and it exports to DER that imports to the same DER.
//
// Input: a selector byte (certificate_input.h), then
//   import:  the text (one code unit per byte, or UTF-16 when wide)
//   pkcs12:  for password 3 a chunk with the password, then the file
//   fields:  a count byte, that many name chunks, a count byte, that many
//            extensions (name chunk, value chunk, critical byte)
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "certificate/Cov_c_Certificate.h"
#include "certificate_input.h"
#include "frame/bstr.h"
#include "ovclient/variant.h"
#include "support.h"

namespace {

using ovfuzz::CertificateSelector;

Iov_c_Certificate* NewCertificate() {
  Iov_c_Certificate* certificate = nullptr;
  OVFUZZ_CHECK(ov::Cov_c_Certificate::CreateInstance(nullptr, IID_Iov_c_Certificate,
                                                     reinterpret_cast<void**>(&certificate)) == S_OK);
  return certificate;
}

BSTR Text(std::span<const uint8_t> bytes, bool wide) {
  const std::u16string units = wide ? ovfuzz::WideFromBytes(bytes) : ovfuzz::WideFromNarrow(bytes);
  return SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
}

// Every getter, the text form and the extension list; failures are fine,
// crashes and leaks are not.
void ReadEverything(Iov_c_Certificate* certificate) {
  LONG version = 0;
  certificate->get_Version(&version);
  DATE date = 0;
  certificate->get_notBefore(&date);
  certificate->get_notAfter(&date);
  for (auto get : {&Iov_c_Certificate::get_serialNumber, &Iov_c_Certificate::get_sha1Hash,
                   &Iov_c_Certificate::get_signatureAlgorithmName, &Iov_c_Certificate::GenerateCertificateText}) {
    ov::Bstr text;
    (certificate->*get)(text.out());
  }
  for (auto get : {&Iov_c_Certificate::get_subjectFDN, &Iov_c_Certificate::get_issuerFDN}) {
    VARIANT names;
    VariantInit(&names);
    (certificate->*get)(&names);
    VariantClear(&names);
  }
  Iov_c_ExportableKey* key = nullptr;
  if (certificate->get_publicKey(&key) == S_OK && key != nullptr) {
    LONG valid = 0;
    certificate->VerifySignature(key, &valid);
    key->Release();
  }
  LONG count = 0;
  if (certificate->ExtGetCount(&count) == S_OK) {
    for (LONG i = -1; i <= count && i < 64; ++i) {
      ov::Bstr name;
      VARIANT value;
      VariantInit(&value);
      LONG critical = 0;
      certificate->ExtGetAt(i, name.out(), &value, &critical);
      VariantClear(&value);
    }
  }
}

void CheckDerRoundTrip(Iov_c_Certificate* certificate) {
  ov::Bstr der;
  if (certificate->Export(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE, nullptr, der.out()) != S_OK) return;
  Iov_c_Certificate* again = NewCertificate();
  OVFUZZ_CHECK(again->Import(ORVANE_EXPORT_FORMAT_DER, nullptr, der.get()) == S_OK);
  ov::Bstr der_again;
  OVFUZZ_CHECK(again->Export(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE, nullptr, der_again.out()) == S_OK);
  OVFUZZ_CHECK(der.view() == der_again.view());
  ov::Bstr pem;
  if (again->Export(ORVANE_EXPORT_FORMAT_PEM, ORVANE_CIPHER_ALGORITHM_NONE, nullptr, pem.out()) == S_OK) {
    Iov_c_Certificate* from_pem = NewCertificate();
    OVFUZZ_CHECK(from_pem->Import(ORVANE_EXPORT_FORMAT_PEM, nullptr, pem.get()) == S_OK);
    from_pem->Release();
  }
  again->Release();
}

// A string array of the given chunks as a variant.
VARIANT StringArray(const std::vector<std::u16string>& items) { return ovclient::Variant::StrArray(items).release(); }

void Fields(ovfuzz::Reader* in, bool wide) {
  Iov_c_Certificate* certificate = NewCertificate();
  auto chunk = [&] {
    const std::span<const uint8_t> bytes = in->Chunk();
    return wide ? ovfuzz::WideFromBytes(bytes) : ovfuzz::WideFromNarrow(bytes);
  };
  std::vector<std::u16string> names(in->U8() % 17);
  for (std::u16string& n : names) n = chunk();
  VARIANT array = StringArray(names);
  certificate->put_subjectFDN(array);
  certificate->put_issuerFDN(array);
  VariantClear(&array);
  const size_t extensions = in->U8() % 9;
  for (size_t i = 0; i < extensions; ++i) {
    ov::Bstr name(ov::AllocBstr(chunk()));
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = ov::AllocBstr(chunk());
    certificate->ExtAdd(name.get(), value, in->U8() & 1);
    VariantClear(&value);
  }
  ov::Bstr serial(ov::AllocBstr(chunk()));
  certificate->put_serialNumber(serial.get());
  ReadEverything(certificate);
  ov::Bstr der;
  certificate->Export(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE, nullptr, der.out());
  certificate->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovfuzz::Reader in(data, size);
  const CertificateSelector sel = CertificateSelector::Read(&in);
  ov::Bstr password;
  switch (sel.password) {
    case 0:
      break;
    case 1:
      password.reset(SysAllocString(u""));
      break;
    case 2:
      password.reset(SysAllocString(sel.mode == ovfuzz::kModePkcs12 ? ovfuzz::kPkcs12Password : u"x"));
      break;
    default:
      password.reset(Text(in.Chunk(), false));
      break;
  }
  switch (sel.mode) {
    case ovfuzz::kModeImport: {
      ov::Bstr text(Text(in.Rest(), sel.wide));
      Iov_c_Certificate* certificate = NewCertificate();
      if (certificate->Import(static_cast<ORVANE_EXPORT_FORMAT>(sel.format), password.get(), text.get()) == S_OK) {
        ReadEverything(certificate);
        CheckDerRoundTrip(certificate);
      }
      certificate->Release();
      break;
    }
    case ovfuzz::kModePkcs12: {
      const std::string path = ovfuzz::TempDir() + "/input.p12";
      OVFUZZ_CHECK(ovfuzz::WriteWholeFile(path, in.Rest()));
      ov::Bstr name(ov::AnsiToBstr(path));
      Iov_c_Certificate* certificate = NewCertificate();
      Iov_c_ExportableKey* key = nullptr;
      const HRESULT hr = certificate->ImportFromPKCS12File(name.get(), password.get(), &key);
      if (hr == S_OK) {
        ReadEverything(certificate);
        CheckDerRoundTrip(certificate);
      } else {
        OVFUZZ_CHECK(key == nullptr);
      }
      if (key != nullptr) {
        ov::Bstr exported;
        key->ExportPrivateKey(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE, nullptr, exported.out());
        key->Release();
      }
      certificate->Release();
      break;
    }
    default:
      Fields(&in, sel.wide);
      break;
  }
  SetErrorInfo(0, nullptr);
  return 0;
}
