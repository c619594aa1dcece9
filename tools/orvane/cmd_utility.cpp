// random, wipe, crypt.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "common.h"

namespace orvane {

namespace {

// GetRandomBytes is asked for at most this many bytes per call, here 1048576. A count of 2500000
// becomes calls for 1048576, 1048576 and 402848 bytes; the last subtraction takes left below zero,
// which ends the loop.
constexpr long kRandomPiece = 1 << 20;

struct RandomOptions {
  long count = 0;
  bool hex = false, base64 = false;
  std::string out = "-";
};

void RunRandom(const RandomOptions& o) {
  if (o.count <= 0) throw UsageError("random: N must be a positive number of bytes");
  Object library = Object::Create("ov_c_Library");
  std::vector<uint8_t> bytes;
  for (long left = o.count; left > 0; left -= kRandomPiece) {
    Var n(left < kRandomPiece ? left : kRandomPiece);
    std::vector<uint8_t> piece = library.Call("GetRandomBytes", {&n}).AsBytes();
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  // The parser rejects --hex together with --base64, so at most one is set here and testing hex
  // alone picks the conversion.
  if (o.hex || o.base64) {
    Var array = Var::Bytes(bytes.data(), bytes.size());
    std::string text = library.Call(o.hex ? "BLOBToHex" : "BLOBToBase64", {&array}).AsText();
    // Text output ends in a newline, added only when the library's text lacks one. Raw bytes get
    // nothing added, so the output is exactly N bytes.
    if (text.empty() || text.back() != '\n') text += '\n';
    WriteAll(o.out, text);
  } else {
    WriteAll(o.out, bytes.data(), bytes.size());
  }
}

// A CallFailure on one file is reported and the rest are still wiped. The closing Failed then
// gives exit status 1 without a second message. Any other exception ends the loop at once.
void RunWipe(const std::vector<std::string>& files) {
  bool failed = false;
  for (const std::string& file : files) {
    const int64_t size = FileSize(file);
    try {
      // FileSize gives -1 when the size cannot be read. That becomes 0, for which the progress
      // display shows a spinner instead of a bar.
      RunWithProgress("wiping " + file, size > 0 ? static_cast<uint64_t>(size) : 0,
                      [&] {
                        // This runs on the worker thread, which has its own Apartment, so the
                        // library object is created here and not outside the lambda.
                        Var name = Var::Text(file);
                        Object::Create("ov_c_Library").Call("WipeFile", {&name});
                      },
                      [&] { return OpenFilePosition(file); });
    } catch (const CallFailure& f) {
      std::fprintf(stderr, "orvane: wipe: %s: %s\n", file.c_str(), f.text.c_str());
      failed = true;
    }
  }
  if (failed) throw Failed();
}

struct CryptOptions {
  std::string salt, pass;
};

void RunCrypt(const CryptOptions& o) {
  static const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string salt = o.salt;
  if (salt.empty()) {
    Var n(2L);
    // The alphabet has 64 characters and 256 is a multiple of 64, so the remainder favours none of
    // them. Byte 200 gives index 8, the character '6'.
    for (uint8_t b : Object::Create("ov_c_Library").Call("GetRandomBytes", {&n}).AsBytes()) salt += kAlphabet[b % 64];
  } else {
    if (salt.size() != 2 || salt.find_first_not_of(kAlphabet) != std::string::npos) {
      throw UsageError("--salt: two characters of ./0-9A-Za-z");
    }
  }
  // The salt is checked before this, so a bad one fails without a prompt. The password is asked
  // once, with no confirmation, and PassPhrase refuses an empty one.
  Secret password = PassPhrase(o.pass, "Password", false);
  Var text = Var::SecretText(password), s = Var::Text(salt);
  std::printf("%s\n", Object::Create("ov_c_Library").Call("UnixCryptASCII", {&text, &s}).AsText().c_str());
}

}  // namespace

void AddUtilityCommands(CLI::App& app) {
  // The options bind to fields of this object and the callback runs during parsing, after this
  // function has returned. The callback's copy of the pointer keeps the fields alive until then;
  // the other two commands do the same.
  auto r = std::make_shared<RandomOptions>();
  CLI::App* rnd = app.add_subcommand("random", "Random bytes from the library's generator");
  rnd->add_option("N", r->count, "number of bytes")->required();
  auto* hex = rnd->add_flag("--hex", r->hex, "as upper-case hexadecimal text");
  rnd->add_flag("--base64", r->base64, "as Base64 text")->excludes(hex);
  rnd->add_option("-o,--out", r->out, "output file, - for standard output")->capture_default_str();
  rnd->callback([r] { RunRandom(*r); });

  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* w = app.add_subcommand("wipe", "Overwrite files several times with patterns, then delete them");
  w->add_option("FILE", *files, "files to wipe")->required();
  w->footer("WARNING: the data cannot be brought back. File systems that copy on write or keep\n"
            "snapshots, and flash storage, may keep old copies that overwriting does not reach.");
  w->callback([files] { RunWipe(*files); });

  auto c = std::make_shared<CryptOptions>();
  CLI::App* cr = app.add_subcommand("crypt", "The traditional DES-based Unix crypt of a password");
  cr->add_option("--salt", c->salt, "two salt characters of ./0-9A-Za-z (default: random)");
  cr->add_option("--pass", c->pass, std::string("the password: ") + kPassHelp)->type_name("SOURCE");
  cr->footer("Only the first eight characters count. This hash is weak: use it only where a system needs it.");
  cr->callback([c] { RunCrypt(*c); });
}

}  // namespace orvane
