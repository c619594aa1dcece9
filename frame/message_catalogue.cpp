/*
 * Maps status codes to English message texts and expands the few escapes those texts contain. Both
 * CatalogueMessage overloads take the same path: Find does a binary search of one constant table,
 * and Format turns the stored text into the final one, with or without a number to insert. The
 * search depends on the table being in strictly ascending order, which is checked while compiling,
 * so a misplaced entry stops the build instead of making lookups miss. Nothing here changes after
 * compilation, so there is no shared state to lock and no call order to keep.
 */
#include "frame/message_catalogue.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace ov {

namespace {

// Ordered by code as a signed value. All codes have the top bit set and are therefore negative,
// and among negative values the signed order is the same as the order of the hexadecimal forms, so
// a new entry goes where its hexadecimal code belongs. The numbering has gaps (0xC2040107 is
// followed by 0xC2040109), so an index cannot be computed from a code. Texts may repeat, as for
// 0xC2050333 and 0xC2050343; only the code identifies an entry. Trailing spaces are part of a text
// and reach the output.
constexpr CatalogueEntry kCatalogue[] = {
    {CatalogueCode(0xC2040001), "Could not allocate array."},
    {CatalogueCode(0xC2040002), "Could not access data in array."},
    {CatalogueCode(0xC2040003), "Could not access array bounds."},
    {CatalogueCode(0xC2040004), "Could not allocate string."},
    {CatalogueCode(0xC2040005), "Could not allocate encoding object (1)."},
    {CatalogueCode(0xC2040006), "Could not write to the buffer."},
    {CatalogueCode(0xC2040007), "Could not determine buffer size."},
    {CatalogueCode(0xC2040008), "Could not read from the buffer."},
    {CatalogueCode(0xC2040106), "Could not determine array upper/lower bound."},
    {CatalogueCode(0xC2040107), "Could not access array."},
    {CatalogueCode(0xC2040109), "Could not allocate output array."},
    {CatalogueCode(0xC204010A), "Cipher object has not been initialised."},
    {CatalogueCode(0xC204010B), "Cannot perform this operation when in decrypting mode."},
    {CatalogueCode(0xC204010C), "Cannot perform this operation when in encrypting mode."},
    {CatalogueCode(0xC204010D), "Cipher object has already been initialised, close it first."},
    {CatalogueCode(0xC2040110), "Could not encrypt/decrypt data."},
    {CatalogueCode(0xC2040111), "Could not encrypt/decrypt final block. Padding is not correct. Corrupted cipher text."},
    {CatalogueCode(0xC2040205), "Could not allocate encoding object (2)."},
    {CatalogueCode(0xC2040400), "Could not set sertificate version. Error code %1."},
    {CatalogueCode(0xC2040401), "Invalid date wass supplied."},
    {CatalogueCode(0xC2040402), "Could not set DATE member."},
    {CatalogueCode(0xC2040403), "Could not set serial number member."},
    {CatalogueCode(0xC2040404), "Invalid argument type for name parameter. It can only be a variant, containing array of even lenght of strings of key-value pairs."},
    {CatalogueCode(0xC2040405), "Could not set serial name member."},
    {CatalogueCode(0xC2040406), "Could not add name component: ."},
    {CatalogueCode(0xC2040407), "This type of key is not supported by the requested operation. Only RSA and DSA keys are allowed.%0"},
    {CatalogueCode(0xC2040408), "Coul not import public key.%0"},
    {CatalogueCode(0xC2040409), "Coul not import public key (internal failure).%0"},
    {CatalogueCode(0xC2040410), "Could not set publicKey attribute.%0"},
    {CatalogueCode(0xC2040411), "Unknown or unsupported hash algorithm.%0"},
    {CatalogueCode(0xC2040412), "Could not sign certificate.%0"},
    {CatalogueCode(0xC2040413), "Could not open certificate file.%0"},
    {CatalogueCode(0xC2040414), "Could not read certificate file.%0"},
    {CatalogueCode(0xC2040415), "Could not load certificate header from the file.%0"},
    {CatalogueCode(0xC2040416), "Could not load certificate, certificate header is missing or invalid.%0"},
    {CatalogueCode(0xC2040417), "Could not load certificate object.%0"},
    {CatalogueCode(0xC2040418), "Could not load certificate object as invalid format was specified.%0"},
    {CatalogueCode(0xC2040419), "Could not load certificate object.%0"},
    {CatalogueCode(0xC204041A), "Certificate has already been signed and cannot be modified any further.%0"},
    {CatalogueCode(0xC204041B), "Invalid extension index was specified.%0"},
    {CatalogueCode(0xC204041D), "This type of certificate extensions is not supported.%0"},
    {CatalogueCode(0xC204041E), "Could not export certificate.%0"},
    {CatalogueCode(0xC204041F), "Output file exists.%0"},
    {CatalogueCode(0xC2040420), "Could not open output file for writing.%0"},
    {CatalogueCode(0xC2040421), "Error when parsing PKCS12 file, could not load certificate.%0"},
    {CatalogueCode(0xC2040422), "Error when parsing PKCS12 structure, could not load certificate.%0"},
    {CatalogueCode(0xC2040423), "Could not initialise public key.%0"},
    {CatalogueCode(0xC2040424), "Could not initialise private key.%0"},
    {CatalogueCode(0xC2050101), "Unknown algorithm was specified."},
    {CatalogueCode(0xC2050102), "Array of unsupported type was supplied as input parameter. Only arrays of primitive type are supported. "},
    {CatalogueCode(0xC2050103), "You must supply a key for this operation. "},
    {CatalogueCode(0xC2050104), "If supplied, salt must be at least 8 characters long."},
    {CatalogueCode(0xC2050105), "Can accept only single dimension arrays (vectors)."},
    {CatalogueCode(0xC2050108), "An empty array was supplied."},
    {CatalogueCode(0xC205010E), "Need longer salt string."},
    {CatalogueCode(0xC205010F), "Need longer key string."},
    {CatalogueCode(0xC2050112), "This operation expected array as input parameter. "},
    {CatalogueCode(0xC2050201), "Empty input string supplied."},
    {CatalogueCode(0xC2050202), "Invalid input string supplied, it must have even length."},
    {CatalogueCode(0xC2050203), "Output parameter must be supplied."},
    {CatalogueCode(0xC2050204), "encryption algorythm required."},
    {CatalogueCode(0xC2050205), "Could not open input file."},
    {CatalogueCode(0xC2050206), "Could not open output file."},
    {CatalogueCode(0xC2050207), "Could not determine in file size."},
    {CatalogueCode(0xC2050208), "Could not write file length."},
    {CatalogueCode(0xC2050209), "Could not read file."},
    {CatalogueCode(0xC205020A), "Could not write file."},
    {CatalogueCode(0xC205020B), "Could not reset file position."},
    {CatalogueCode(0xC205020C), "Could not read file length."},
    {CatalogueCode(0xC205020D), "Could not decrypt final block. FIle mostlikely corrupted or altered."},
    {CatalogueCode(0xC205020E), "Failed to verify file signature."},
    {CatalogueCode(0xC205020F), "Failed to write file signature."},
    {CatalogueCode(0xC2050210), "Failed to update file signature(1)."},
    {CatalogueCode(0xC2050211), "Failed to update file signature(2)."},
    {CatalogueCode(0xC2050212), "Failed to read file signature."},
    {CatalogueCode(0xC2050250), "Failed to save PRNG state to a file."},
    {CatalogueCode(0xC2050301), "Key parameters have not been properly initialised. "},
    {CatalogueCode(0xC2050302), "The key has not been properly initialised. "},
    {CatalogueCode(0xC2050303), "Invalid big number was supplied as one of the nput parameters. "},
    {CatalogueCode(0xC2050330), "Invalid seed string was supplied, it must have even length. "},
    {CatalogueCode(0xC2050331), "You must initialise DSA key before calling this method. "},
    {CatalogueCode(0xC2050332), "Could not generate DSA key from the given parameters. "},
    {CatalogueCode(0xC2050333), "Public key has not been initialised yet. "},
    {CatalogueCode(0xC2050334), "Private key has not been initialised yet. "},
    {CatalogueCode(0xC2050335), "You did not supply any data to sign. "},
    {CatalogueCode(0xC2050336), "Invalid hexadecimal string was supplied, it must have even length. "},
    {CatalogueCode(0xC2050337), "Supplied message digest is too long, cannot sign. "},
    {CatalogueCode(0xC2050338), "Could not sign data. "},
    {CatalogueCode(0xC2050339), "You must supply signature to be verified. "},
    {CatalogueCode(0xC205033A), "Could not load object from the storage. "},
    {CatalogueCode(0xC205033B), "Could not store object to the storage. "},
    {CatalogueCode(0xC205033C), "Could not read data from the storage. "},
    {CatalogueCode(0xC205033D), "Could not write data to the storage. "},
    {CatalogueCode(0xC205033E), "You must supply passphrase. "},
    {CatalogueCode(0xC205033F), "This algorithm is not supported for the specified operation. "},
    {CatalogueCode(0xC2050340), "This format is not supported for the specified operation. "},
    {CatalogueCode(0xC2050341), "You must initialise RSA key before calling this method. "},
    {CatalogueCode(0xC2050342), "Could not generate RSA key from the given parameters. "},
    {CatalogueCode(0xC2050343), "Public key has not been initialised yet. "},
    {CatalogueCode(0xC2050344), "Private key has not been initialised yet. "},
    {CatalogueCode(0xC2050345), "You did not supply any data to sign. "},
    {CatalogueCode(0xC2050346), "Invalid hexadecimal string was supplied, it must have even length. "},
    {CatalogueCode(0xC2050347), "Supplied message digest is too long, cannot sign. "},
    {CatalogueCode(0xC2050348), "Could not sign data. "},
    {CatalogueCode(0xC2050349), "You must supply signature to be verified. "},
    {CatalogueCode(0xC205034A), "Could not load object from the storage. "},
    {CatalogueCode(0xC205034B), "Could not store object to the storage. "},
    {CatalogueCode(0xC205034C), "Could not read data from the storage. "},
    {CatalogueCode(0xC205034D), "Could not write data to the storage. "},
    {CatalogueCode(0xC205034E), "You must supply passphrase. "},
    {CatalogueCode(0xC2050350), "Could not encrypt data using private key. "},
    {CatalogueCode(0xC2050351), "Could not decrypt data using private key. "},
    {CatalogueCode(0xC2050352), "Could not encrypt data using public key. "},
    {CatalogueCode(0xC2050353), "Could not decrypt data using public key. "},
    {CatalogueCode(0xC2050354), "Public key has not been initialised. "},
    {CatalogueCode(0xC2050355), "Private key has not been initialised. "},
};

// Compares each entry with the one before it, starting at index 1. The test is a strict less-than,
// so two entries with the same code fail it just as a wrong order does. Being constexpr, it can
// run inside the static_assert below and costs nothing at run time.
constexpr bool SortedByCode() {
  for (size_t i = 1; i < std::size(kCatalogue); ++i)
    if (!(kCatalogue[i - 1].code < kCatalogue[i].code)) return false;
  return true;
}
// Adding or removing an entry means changing kCatalogueSize in the header as well, or the build
// stops here.
static_assert(std::size(kCatalogue) == kCatalogueSize, "the catalogue has one entry per code");
static_assert(SortedByCode(), "lookup is a binary search over ascending, unique codes");

// Returns a pointer into the static table, which stays valid for the life of the module and must
// not be freed, or null when the code has no entry.
const CatalogueEntry* Find(HRESULT code) {
  const CatalogueEntry* end = std::end(kCatalogue);
  // lower_bound gives the first entry whose code is not less than the wanted one, which is not yet
  // a match: 0xC2040009 has no entry, and the search stops at 0xC2040106.
  const CatalogueEntry* it = std::lower_bound(std::begin(kCatalogue), end, code,
                                              [](const CatalogueEntry& e, HRESULT c) { return e.code < c; });
  // The test against end has to come first: a code above the last entry, such as 0 or any success
  // code, yields end, which must not be dereferenced.
  return it != end && it->code == code ? it : nullptr;
}

// Formats a stored message the way the message compiler's table is read:
// the text carries a trailing CR LF, "%0" ends the output there, "%1" is
// the first insert. Any other '%' is copied as it stands.
std::string Format(std::string_view stored, std::optional<long> insert1) {
  // Works through the text from left to right: each round copies the plain part before the next
  // '%', handles that escape and drops both from rest. With 5 as the insert, "Error code %1."
  // becomes "Error code 5." plus CR LF.
  std::string out;
  // Room for one insert without a second allocation: a 64-bit long takes at most 20 characters
  // with its sign, replacing the two of "%1", and the line break adds two. The figure is only a
  // hint; a text with more inserts would still be formatted correctly.
  out.reserve(stored.size() + 24);
  std::string_view rest = stored;
  bool ended = false;
  while (!rest.empty()) {
    size_t pct = rest.find('%');
    // When no '%' is left, pct is npos and substr yields the whole remainder, so the last plain
    // part is copied before the loop ends.
    out.append(rest.substr(0, pct));
    if (pct == std::string_view::npos) break;
    // Holds only one character when '%' is the last of the text. That matches neither escape, so
    // the lone '%' is copied as it stands.
    std::string_view escape = rest.substr(pct, 2);
    // Whatever the stored text has after "%0" is dropped, and ended keeps the line break off.
    if (escape == "%0") {
      ended = true;
      break;
    }
    // Without an insert, "%1" falls to the branch below and stays visible in the result, which is
    // how the overload without a number leaves it.
    if (escape == "%1" && insert1.has_value()) {
      out += std::to_string(*insert1);
    } else {
      // Both characters are copied and consumed together, so the second never starts an escape of
      // its own: "%%1" comes out unchanged even when there is an insert.
      out.append(escape);
    }
    // Uses the real length of escape, 1 or 2, so the prefix never exceeds rest. At least one
    // character goes in each round, which makes the loop end.
    rest.remove_prefix(pct + escape.size());
  }
  if (!ended) out += "\r\n";
  return out;
}

}  // namespace

// The span refers to the table itself, not to a copy, so callers may keep it or pointers to its
// entries.
std::span<const CatalogueEntry> MessageCatalogue() { return kCatalogue; }

// Report in error_report.cpp relies on the false result to go on to the system's own text for the
// code, so a miss is an ordinary outcome and not an error.
bool CatalogueMessage(HRESULT code, std::string* text) {
  const CatalogueEntry* entry = Find(code);
  if (entry == nullptr) return false;
  *text = Format(entry->text, std::nullopt);
  return true;
}

// The number matters only for a text containing "%1", which in this table is 0xC2040400 alone; for
// other entries it is ignored and the result equals that of the overload without it.
bool CatalogueMessage(HRESULT code, long insert1, std::string* text) {
  const CatalogueEntry* entry = Find(code);
  // Leaves before *text is assigned, so the caller's string keeps its content on a miss.
  if (entry == nullptr) return false;
  *text = Format(entry->text, insert1);
  return true;
}

}  // namespace ov
