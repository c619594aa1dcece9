// The selector bytes of fuzz_decrypt_file, shared with the seed generator.
#ifndef OV_FUZZ_DECRYPT_FILE_INPUT_H
#define OV_FUZZ_DECRYPT_FILE_INPUT_H

#include <cstdint>
#include <span>

#include "cipher/cipher_catalogue.h"
#include "support.h"

namespace ovfuzz {

inline constexpr char16_t kFilePassPhrase[] = u"file pass phr\u00e4se";
inline constexpr char kFileSalt[] = "salt of sixteen+";

enum OutputMode : int {
  kOutputFresh = 0,     // no file at the output name
  kOutputExisting = 1,  // an existing file that a failure must leave as it was
  kOutputSame = 2,      // the output is the input itself
};

struct DecryptSelector {
  long cipher = 0;  // a catalogue row, or 5 (no such row)
  long hash = 0;    // 0 to 4, or 9 (no such algorithm)
  bool empty_pass = false;
  int salt = 0;  // 0 kFileSalt, 1 absent, 2 too short
  int output = kOutputFresh;

  static DecryptSelector Read(Reader* in) {
    const std::span<const ov::CipherEntry> rows = ov::CipherCatalogue();
    DecryptSelector s;
    const size_t row = in->U8() % (rows.size() + 1);
    s.cipher = row < rows.size() ? rows[row].algorithm : 5;
    const uint8_t b = in->U8();
    s.hash = (b & 7) <= 4 ? (b & 7) : 9;
    s.empty_pass = (b >> 3) & 1;
    s.salt = ((b >> 4) & 3) % 3;
    s.output = ((b >> 6) & 3) % 3;
    return s;
  }

  // The two bytes that read back as this selector.
  void Write(Writer* out) const {
    const std::span<const ov::CipherEntry> rows = ov::CipherCatalogue();
    size_t row = rows.size();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].algorithm == cipher) row = i;
    out->U8(static_cast<uint8_t>(row));
    out->U8(static_cast<uint8_t>((hash <= 4 ? hash : 7) | (empty_pass ? 8 : 0) | salt << 4 | output << 6));
  }
};

}  // namespace ovfuzz

#endif  // OV_FUZZ_DECRYPT_FILE_INPUT_H
