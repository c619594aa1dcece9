// The selector byte of fuzz_key_import, shared with the seed generator.
#ifndef OV_FUZZ_KEY_IMPORT_INPUT_H
#define OV_FUZZ_KEY_IMPORT_INPUT_H

#include <cstdint>

#include "support.h"

namespace ovfuzz {

enum KeyPart : int { kPartPrivate = 0, kPartPublic = 1, kPartParameters = 2 };
enum PassChoice : int { kPassAbsent = 0, kPassEmpty = 1, kPassFixed = 2, kPassFromInput = 3 };

// The pass phrase of encrypted seeds (kPassFixed).
inline constexpr char16_t kPassPhrase[] = u"fuzz pass phr\u00e4se";

struct KeyImportSelector {
  bool dsa = false;
  int part = kPartPrivate;
  long format = 0;  // ORVANE_EXPORT_FORMAT, or an unknown number
  int pass = kPassAbsent;
  bool wide = false;

  static KeyImportSelector Read(Reader* in) {
    const uint8_t b = in->U8();
    KeyImportSelector s;
    s.dsa = b & 1;
    const int part = (b >> 1) & 3;
    s.part = part == 3 ? kPartPublic : part;
    if (s.part == kPartParameters && !s.dsa) s.part = kPartPrivate;
    s.format = (b >> 3) & 1;
    s.pass = (b >> 4) & 3;
    s.wide = (b >> 6) & 1;
    if (b & 0x80) s.format = 2 + (b & 0x0F);
    return s;
  }

  // The byte that reads back as this selector (known formats only).
  uint8_t Byte() const {
    return static_cast<uint8_t>((dsa ? 1 : 0) | part << 1 | (format & 1) << 3 | pass << 4 | (wide ? 0x40 : 0));
  }
};

}  // namespace ovfuzz

#endif  // OV_FUZZ_KEY_IMPORT_INPUT_H
