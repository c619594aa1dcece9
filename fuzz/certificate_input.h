// The selector byte of fuzz_certificate, shared with the seed generator.
#ifndef OV_FUZZ_CERTIFICATE_INPUT_H
#define OV_FUZZ_CERTIFICATE_INPUT_H

#include <cstdint>

#include "support.h"

namespace ovfuzz {

// The password of PKCS#12 seeds.
inline constexpr char16_t kPkcs12Password[] = u"fuzz p12 password";

enum CertificateMode : int {
  kModeImport = 0,  // Import of PEM or hexadecimal DER text
  kModePkcs12 = 1,  // ImportFromPKCS12File of the bytes written to a file
  kModeFields = 2,  // name arrays and extensions from the input, then the text form
};

struct CertificateSelector {
  int mode = kModeImport;
  long format = 0;   // ORVANE_EXPORT_FORMAT
  int password = 0;  // 0 absent, 1 empty, 2 the seeds' password, 3 from the input
  bool wide = false;

  static CertificateSelector Read(Reader* in) {
    const uint8_t b = in->U8();
    CertificateSelector s;
    s.mode = (b & 3) % 3;
    s.format = (b >> 2) & 1;
    s.password = (b >> 3) & 3;
    s.wide = (b >> 5) & 1;
    return s;
  }
  uint8_t Byte() const { return static_cast<uint8_t>(mode | (format & 1) << 2 | password << 3 | (wide ? 0x20 : 0)); }
};

}  // namespace ovfuzz

#endif  // OV_FUZZ_CERTIFICATE_INPUT_H
