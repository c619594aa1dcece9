/*
 * Translates between the words a user types and the numeric values of the library's constants, and
 * finds class and events interface ids by name. Everything is a linear search over the constant
 * tables that names.h brings in, with no state of its own. ShortName derives the displayed
 * spelling from a constant's name, and Lookup compares the user's word with that same spelling, so
 * whatever is listed is also accepted.
 */
#include "names.h"

#include <cstdlib>
#include <cstring>

#include "client.h"

namespace orvane {

namespace {

// Folds only ASCII letters, whatever the locale: "rijndael-cbc-256" becomes "RIJNDAEL_CBC_256".
std::string Normal(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (c == '-') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  return out;
}

// The constants' common prefix is the enumeration's name and '_'; the key
// type constants (ORVANE_RSA_KEY) share only ORVANE_.
std::string_view Prefix(const EnumTable& table) {
  std::string_view name = table.name;
  for (size_t i = 0; i < table.count; ++i) {
    // A single constant outside the pattern switches the whole table to the short prefix.
    if (std::string_view(table.values[i].name).substr(0, name.size() + 1) != std::string(name) + "_") {
      return "ORVANE_";
    }
  }
  return name;
}

}  // namespace

const EnumTable& Enumeration(std::string_view name) {
  for (const EnumTable& t : kEnums) {
    if (name == t.name) return t;
  }
  std::abort();  // a name of this program, not of the user
}

std::string ShortName(const EnumTable& table, const EnumValue& value) {
  std::string_view prefix = Prefix(table);
  std::string_view rest = std::string_view(value.name).substr(prefix.size());
  // Prefix returns the enumeration's name without its '_' but "ORVANE_" with it, so only the first
  // case leaves one to drop. ORVANE_RSA_KEY under the short prefix gives "rsa-key".
  if (!rest.empty() && rest[0] == '_') rest.remove_prefix(1);
  std::string out;
  for (char c : rest) out.push_back(c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

std::optional<long> Lookup(const EnumTable& table, std::string_view word) {
  // Without this test strtol would read an empty word as 0, and it would match a constant whose
  // value is 0.
  if (word.empty()) return std::nullopt;
  const std::string wanted = Normal(word);
  for (size_t i = 0; i < table.count; ++i) {
    // The second comparison also accepts the constant's full name.
    if (Normal(ShortName(table, table.values[i])) == wanted || wanted == table.values[i].name) {
      return table.values[i].value;
    }
  }
  char* end = nullptr;
  const std::string text(word);
  // Base 0 takes C notation: "0x10" is 16 and "010" is 8. The number counts only if the whole word
  // was read and some row has that value.
  const long number = std::strtol(text.c_str(), &end, 0);
  if (end && *end == '\0') {
    for (size_t i = 0; i < table.count; ++i) {
      if (table.values[i].value == number) return number;
    }
  }
  return std::nullopt;
}

long LookupOrThrow(const EnumTable& table, std::string_view word, const char* option) {
  if (auto v = Lookup(table, word)) return *v;
  std::string known;
  for (const std::string& n : ShortNames(table)) known += (known.empty() ? "" : ", ") + n;
  throw UsageError(std::string(option) + ": unknown value '" + std::string(word) + "' (one of: " + known + ")");
}

// A value with no row comes back as its decimal text, so this can show any number.
std::string ShortNameOf(const EnumTable& table, long value) {
  for (size_t i = 0; i < table.count; ++i) {
    if (table.values[i].value == value) return ShortName(table, table.values[i]);
  }
  return std::to_string(value);
}

std::vector<std::string> ShortNames(const EnumTable& table) {
  std::vector<std::string> out;
  for (size_t i = 0; i < table.count; ++i) out.push_back(ShortName(table, table.values[i]));
  return out;
}

// The match is exact, including case. The result points into the static table, so callers must not
// free it, and is null for an unknown name.
const GUID* ClassIdOf(std::string_view coclass) {
  for (const ClassId& c : kClasses) {
    if (coclass == c.name) return &c.id;
  }
  return nullptr;
}

const GUID* EventsIdOf(std::string_view events_interface) {
  for (const ClassId& c : kEventInterfaces) {
    if (events_interface == c.name) return &c.id;
  }
  return nullptr;
}

}  // namespace orvane
