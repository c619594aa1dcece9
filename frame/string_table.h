// The library's string table: texts loaded by number, used by the hash
// objects' error descriptions (ReportResourceError in error_report.h). The
// other classes report through the message catalogue instead.
#ifndef OV_FRAME_STRING_TABLE_H
#define OV_FRAME_STRING_TABLE_H

#include <string>

#include "ovplatform.h"

namespace ov {

// The numbers of the texts in the table.
enum StringId : UINT {
  IDS_HASHBLOB_NO_OUTPUT = 10003,
  IDS_HASHSTRING_EMPTY_INPUT = 10006,
  IDS_HASHSTRING_NO_OUTPUT = 10007,
  IDS_HASHBLOB_ACCESS_ARRAY = 10008,
  IDS_HASHBLOB_WRONG_DIMENSION = 10009,
  IDS_HASHBLOB_LOWER_BOUND = 10010,
  IDS_HASHBLOB_UPPER_BOUND = 10011,
  IDS_HASHBLOB_UNSUPPORTED_TYPE = 10012,
  IDS_HASH_UNSUPPORTED_ALGORITHM = 10013,
  IDS_HASHFINISH_NO_OUTPUT = 10014,
  // The library's own addition: an incremental hash used before StartHash.
  IDS_HASH_NOT_STARTED = 10015,
};

// StringTableText stores text number id (ASCII, system code page) in
// *text. Returns false, leaving *text unchanged, when the table has no
// text of that number.
[[nodiscard]] bool StringTableText(UINT id, std::string* text);

}  // namespace ov

#endif  // OV_FRAME_STRING_TABLE_H
