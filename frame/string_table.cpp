/*
 * Finds an error text by its number in a table fixed at compile time. StringTableText scans the
 * entries in order and copies the match into the caller's string, so nothing here is shared or
 * changed between calls.
 */
#include "frame/string_table.h"

#include <iterator>

namespace ov {

namespace {

// One row of the table. text points to a literal that lasts as long as the program, so rows need
// no release.
struct StringEntry {
  UINT id;
  const char* text;
};

// Trailing spaces are part of the texts.
constexpr StringEntry kStrings[] = {
    {IDS_HASHBLOB_NO_OUTPUT, "Hash::HashBLOB output parameter is missing. Expected string. "},
    {IDS_HASHSTRING_EMPTY_INPUT, "Hash::HashString: input parameter is an empty string. "},
    {IDS_HASHSTRING_NO_OUTPUT, "Hash::HashString output parameter is missing. Expected string. "},
    {IDS_HASHBLOB_ACCESS_ARRAY, "Hash::HashBLOB: could not access array parameter. "},
    {IDS_HASHBLOB_WRONG_DIMENSION, "Hash::HashBLOB: input parameter is of wrong dimension. Expected a vector of bytes."},
    {IDS_HASHBLOB_LOWER_BOUND, "Hash::HashBLOB: could not determine array lower bound. "},
    {IDS_HASHBLOB_UPPER_BOUND, "Hash::HashBLOB: could not determine array upper bound. "},
    {IDS_HASHBLOB_UNSUPPORTED_TYPE,
     "Hash::HashBLOB unsupported array type. Only arrays of primitive types are supported (int, byte, float, etc.)"},
    {IDS_HASH_UNSUPPORTED_ALGORITHM, "Hash: unsupported algorithm speciifed."},
    {IDS_HASHFINISH_NO_OUTPUT, "Hash::HashFinish output parameter is missing. Expected string. "},
    {IDS_HASH_NOT_STARTED, "IncrementalHash: no hash is running. Call StartHash first. "},
};

}  // namespace

bool StringTableText(UINT id, std::string* text) {
  for (const StringEntry& entry : kStrings) {
    // Rows may stand in any order; were a number listed twice, the first row would win.
    if (entry.id == id) {
      *text = entry.text;
      return true;
    }
  }
  return false;
}

}  // namespace ov
