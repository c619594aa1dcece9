// What every subcommand uses: the client layer, the names, the terminal,
// and the shared forms of keys and certificates in files.
#ifndef ORVANE_TOOL_COMMON_H
#define ORVANE_TOOL_COMMON_H

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "client.h"
#include "names.h"
#include "terminal.h"

namespace orvane {

// A failure already reported on standard error: exit status 1.
struct Failed {};

// The library's hexadecimal text of bytes, and back; secret values are
// overwritten in the values that cross.
std::string ToHex(const std::vector<uint8_t>& bytes, bool secret = false);
std::vector<uint8_t> FromHex(const std::string& hex, bool secret = false);

enum class Format { kPem = 0, kDer = 1 };
Format ParseFormat(const std::string& word);

// A key read from a file (PEM text, or DER bytes) into an RSA or DSA key
// object. pass_source is asked only for an encrypted PEM block.
struct LoadedKey {
  Object key;
  std::string kind;  // "rsa" or "dsa"
  bool has_private = false;
};
LoadedKey LoadKey(const std::string& path, const std::string& pass_source);

// How a private key is written: the cipher row of its PEM encryption (0
// for none) and the pass phrase, asked (twice) before any long work.
struct KeyProtection {
  long algo = 0;
  Secret pass;
  // Checks the cipher row against the format and asks pass_source for the
  // pass phrase when the row encrypts.
  static KeyProtection Ask(Format format, const std::string& cipher, const std::string& pass_source);
};

// A key object's private (or public) part as text in the format: PEM, or
// DER as the library's hexadecimal text.
std::string ExportKey(const Object& key, Format format, bool public_only, const KeyProtection& protection);

// Writes that export to path (DER as bytes).
void SaveKey(const Object& key, const std::string& path, Format format, bool public_only,
             const KeyProtection& protection = KeyProtection());

Object LoadCertificate(const std::string& path, const std::string& pass_source);
void SaveCertificate(const Object& cert, const std::string& path, Format format);

}  // namespace orvane

#endif  // ORVANE_TOOL_COMMON_H
