// Names the tool shows and accepts, all taken from the IDL at build time
// (gen_names.py): the enumerations' constants with their values and help
// texts, the classes' ids and the events interfaces' ids. A row added to an
// enumeration in the IDL is an option value of the tool with the next build.
//
// A user spells a constant by its name without the enumeration's prefix, in
// any case, with '-' or '_' (ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CBC_256 is
// rijndael-cbc-256), or by its number.
#ifndef ORVANE_TOOL_NAMES_H
#define ORVANE_TOOL_NAMES_H

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovplatform.h"

namespace orvane {

struct EnumValue {
  const char* name;
  long value;
  const char* help;
};

struct EnumTable {
  const char* name;
  const char* help;
  const EnumValue* values;
  size_t count;
};

struct ClassId {
  const char* name;
  GUID id;
};

#include "orvane_names.inc"

const EnumTable& Enumeration(std::string_view name);

// The user's spelling of a constant: lower case, '-' for '_', prefix gone.
std::string ShortName(const EnumTable& table, const EnumValue& value);

// Looks a user's word up; nullopt when it names no constant.
std::optional<long> Lookup(const EnumTable& table, std::string_view word);

// Lookup, or UsageError naming the option and the accepted words.
long LookupOrThrow(const EnumTable& table, std::string_view word, const char* option);

std::string ShortNameOf(const EnumTable& table, long value);
std::vector<std::string> ShortNames(const EnumTable& table);

const GUID* ClassIdOf(std::string_view coclass);
const GUID* EventsIdOf(std::string_view events_interface);

inline constexpr std::string_view kHashEnum = "ORVANE_HASH_ALGORITHM";
inline constexpr std::string_view kCipherEnum = "ORVANE_CIPHER_ALGORITHM";
inline constexpr std::string_view kExportFormatEnum = "ORVANE_EXPORT_FORMAT";
inline constexpr std::string_view kKeyTypeEnum = "ORVANE_ASYMMETRIC_KEY_TYPE";

}  // namespace orvane

#endif  // ORVANE_TOOL_NAMES_H
