// hash, ciphers, encrypt, decrypt.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"

namespace orvane {

namespace {

constexpr size_t kPiece = 1 << 20;

// --- hash ------------------------------------------------------------------------

struct HashOptions {
  std::string algorithm = "sha1";
  std::vector<std::string> files;
  std::string text;
  bool have_text = false;
  bool utf8 = false;
  bool list = false;
};

std::string HashStream(const Object& hash, std::FILE* f, const std::string& name, uint64_t total) {
  std::vector<uint8_t> buffer(kPiece);
  Progress progress("hashing " + name, total);
  uint64_t done = 0;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    Var piece = Var::Bytes(buffer.data(), n);
    hash.Call("AddBLOB", {&piece});
    done += n;
    progress.Update(done);
    if (!total) progress.Note(std::to_string(done >> 10) + " KiB");
  }
  if (std::ferror(f)) throw ToolFailure("cannot read " + name + ": " + std::strerror(errno));
  progress.Done();
  return hash.Call("FinishHash").AsText();
}

void RunHash(const HashOptions& o) {
  const EnumTable& hashes = Enumeration(kHashEnum);
  if (o.list) {
    for (size_t i = 0; i < hashes.count; ++i) {
      if (hashes.values[i].value == 0) continue;
      std::printf("%-12s %s\n", ShortName(hashes, hashes.values[i]).c_str(), hashes.values[i].help);
    }
    return;
  }
  Var algorithm(LookupOrThrow(hashes, o.algorithm, "--algorithm"));
  if (o.have_text) {
    if (!o.files.empty()) throw UsageError("give files or --text, not both");
    // The incremental hash, so that an empty text has its digest too.
    Object hash = Object::Create("ov_c_IncrementalHash");
    hash.Call("StartHash", {&algorithm});
    if (!o.text.empty()) {
      Var piece = o.utf8 ? Var::Bytes(o.text.data(), o.text.size()) : Var::Text(o.text);
      hash.Call(o.utf8 ? "AddBLOB" : "AddString", {&piece});
    }
    std::printf("%s\n", hash.Call("FinishHash").AsText().c_str());
    return;
  }
  if (o.utf8) throw UsageError("--utf8 applies to --text");
  std::vector<std::string> files = o.files.empty() ? std::vector<std::string>{"-"} : o.files;
  bool failed = false;
  for (const std::string& file : files) {
    Object hash = Object::Create("ov_c_IncrementalHash");
    hash.Call("StartHash", {&algorithm});
    std::FILE* f = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (!f) {
      std::fprintf(stderr, "orvane: hash: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
      failed = true;
      continue;
    }
    const int64_t size = file == "-" ? -1 : FileSize(file);
    std::string digest;
    try {
      digest = HashStream(hash, f, file, size > 0 ? static_cast<uint64_t>(size) : 0);
    } catch (const ToolFailure& e) {
      std::fprintf(stderr, "orvane: hash: %s\n", e.what());
      failed = true;
    }
    if (f != stdin) std::fclose(f);
    if (digest.empty()) continue;
    std::printf("%s  %s\n", digest.c_str(), file.c_str());
    std::fflush(stdout);
  }
  if (failed) throw Failed();
}

// --- ciphers ------------------------------------------------------------------------

struct CipherRow {
  std::string name;
  long value;
  long block, key, iv;
  std::string note;
};

// Key length from the row's help text; block and IV lengths are asked of
// the incremental cipher in raw mode: it refuses an IV text shorter than
// twice the row's IV length, and pads one byte up to the block size.
CipherRow Describe(const EnumTable& ciphers, const EnumValue& row) {
  CipherRow r{ShortName(ciphers, row), row.value, 0, 0, 0, ""};
  // "... key size 256 bit (32 bytes) ...": the number in parentheses.
  const std::string help = row.help;
  const size_t at = help.find("key size ");
  const size_t open = at == std::string::npos ? at : help.find('(', at);
  if (open != std::string::npos) r.key = std::strtol(help.c_str() + open + 1, nullptr, 10);
  Object probe = Object::Create("ov_c_IncrementalCipher");
  Var algo(row.value);
  Var key = Var::Text("00");
  for (long iv = 0; iv <= 64; ++iv) {
    Var ivec = Var::Text(std::string(static_cast<size_t>(2 * iv), '0'));
    try {
      probe.Call("StartEncryptRaw", {&algo, &key, &ivec});
    } catch (const CallFailure&) {
      continue;
    }
    r.iv = iv;
    Var one = Var::Bytes("x", 1);
    const size_t first = probe.Call("EncryptBLOB", {&one}).AsBytes().size();
    r.block = static_cast<long>(first + probe.Call("FinishEncrypt").AsBytes().size());
    break;
  }
  const std::string& n = r.name;
  auto has = [&](const char* part) { return ("-" + n + "-").find(std::string("-") + part + "-") != std::string::npos; };
  if (row.value == 0) {
    r.note = "no encryption";
  } else if (has("des") || has("rc4")) {
    r.note = "weak: avoid";
  } else if (has("ecb")) {
    r.note = "ECB: avoid";
  } else if (r.iv == 8) {
    r.note = "64-bit block: legacy";
  } else if (has("cbc") && r.key >= 16) {
    r.note = "preferred";
  }
  return r;
}

void RunCiphers(bool names_only) {
  const EnumTable& ciphers = Enumeration(kCipherEnum);
  if (names_only) {
    for (const std::string& n : ShortNames(ciphers)) std::printf("%s\n", n.c_str());
    return;
  }
  std::printf("%-18s %5s %5s %4s %3s  %s\n", "name", "value", "block", "key", "iv", "use for new files");
  for (size_t i = 0; i < ciphers.count; ++i) {
    const CipherRow r = Describe(ciphers, ciphers.values[i]);
    std::printf("%-18s %5ld %5ld %4ld %3ld  %s\n", r.name.c_str(), r.value, r.block, r.key, r.iv, r.note.c_str());
  }
  std::printf("\nLengths in bytes. encrypt needs a cipher other than none; the default is rijndael-cbc-256.\n");
}

// --- encrypt / decrypt --------------------------------------------------------------

struct FileCipherOptions {
  std::string cipher = "rijndael-cbc-256";
  std::string digest = "sha1";
  std::string salt;
  std::string pass;
  std::string in, out;
};

void RunFileCipher(const FileCipherOptions& o, bool encrypt) {
  const long cipher = LookupOrThrow(Enumeration(kCipherEnum), o.cipher, "--cipher");
  const long digest = LookupOrThrow(Enumeration(kHashEnum), o.digest, "--digest");
  if (o.in == "-" && o.pass == "stdin") throw UsageError("--pass stdin cannot share standard input with the data");
  if (o.in != "-" && !Exists(o.in)) throw ToolFailure("cannot open " + o.in + ": no such file");
  Secret pass = PassPhrase(o.pass, encrypt ? "Enter encryption pass phrase" : "Enter decryption pass phrase", encrypt);

  std::unique_ptr<TempDir> temp;
  std::string in = o.in, out = o.out;
  if (in == "-" || out == "-") temp = std::make_unique<TempDir>();
  if (in == "-") {
    in = temp->File("input");
    CopyStdinTo(in);
  }
  if (out == "-") out = temp->File("output");

  const int64_t in_size = FileSize(in);
  uint64_t total = in_size > 0 ? static_cast<uint64_t>(in_size) : 0;
  if (!encrypt && total >= 4) total -= 4;
  const std::string member = encrypt ? "EncryptFile" : "DecryptFile";
  auto plain_temp_cleanup = [&] {
    // Plain text the tool put into a temporary file is overwritten before
    // it goes: encryption's input, decryption's output.
    const std::string plain = encrypt ? (o.in == "-" ? in : "") : (o.out == "-" ? out : "");
    if (!plain.empty() && Exists(plain)) {
      try {
        Var name = Var::Text(plain);
        Object::Create("ov_c_Library").Call("WipeFile", {&name});
      } catch (...) {
      }
    }
  };
  try {
    RunWithProgress(encrypt ? "encrypting" : "decrypting", total,
                    [&] {
                      Var c(cipher), d(digest), p = Var::SecretText(pass), s = Var::Text(o.salt), i = Var::Text(in),
                                                  w = Var::Text(out);
                      Object::Create("ov_c_Library").Call(member.c_str(), {&c, &d, &p, &s, &i, &w});
                    },
                    // The library reads its input front to back: how far it
                    // has read is how far it has got.
                    [&] { return OpenFilePosition(in); },
                    [&, before = StandInsBeside(out)] {
                      // The library's unfinished output goes; the tool's own
                      // temporary folder (plain text from standard input or
                      // for standard output) too.
                      for (const std::string& t : StandInsBeside(out)) {
                        if (std::find(before.begin(), before.end(), t) == before.end()) RemoveQuietly(t);
                      }
                      if (temp) temp.reset();
                    });
    if (o.out == "-") CopyToStdout(out);
  } catch (...) {
    plain_temp_cleanup();
    throw;
  }
  plain_temp_cleanup();
}

void AddFileCipher(CLI::App& app, bool encrypt) {
  auto o = std::make_shared<FileCipherOptions>();
  CLI::App* c = app.add_subcommand(encrypt ? "encrypt" : "decrypt",
                                   encrypt ? "Encrypt a file into the library's encrypted-file format"
                                           : "Decrypt a file made by encrypt (or EncryptFile) and check its digest");
  c->add_option("-c,--cipher", o->cipher, "cipher row (see 'orvane ciphers')")->capture_default_str();
  c->add_option("-d,--digest", o->digest,
                encrypt ? "digest stored in the file to detect changes; none for no digest"
                        : "digest the file was made with; none for a file made without one")
      ->capture_default_str();
  c->add_option("--salt", o->salt, "salt text (not stored in the file: give the same one to decrypt)");
  c->add_option("--pass", o->pass, kPassHelp)->type_name("SOURCE");
  c->add_option("IN", o->in, "input file, - for standard input")->required();
  c->add_option("OUT", o->out, "output file, - for standard output; replaced only when the call succeeds")->required();
  c->footer(encrypt ? "The pass phrase is asked twice on the terminal unless --pass gives it.\n"
                      "Example: orvane encrypt -c serpent-cbc-256 report.pdf report.pdf.ov"
                    : "A wrong pass phrase, salt, cipher or digest, or a changed file, fails and leaves no output.\n"
                      "Example: orvane decrypt -c serpent-cbc-256 report.pdf.ov report.pdf");
  c->callback([o, encrypt] { RunFileCipher(*o, encrypt); });
}

}  // namespace

void AddHashCommand(CLI::App& app) {
  auto o = std::make_shared<HashOptions>();
  CLI::App* c = app.add_subcommand("hash", "Digests of files, standard input or a text");
  c->add_option("-a,--algorithm", o->algorithm, "digest algorithm (see --list)")->capture_default_str();
  c->add_option("FILE", o->files, "files to hash; - or none for standard input");
  c->add_option("--text", o->text,
                "hash this text instead, as the library does: its UTF-16 code units, two bytes each, low byte first")
      ->each([o](const std::string&) { o->have_text = true; });
  c->add_flag("--utf8", o->utf8, "with --text: hash the UTF-8 bytes of the text instead of its UTF-16 code units");
  c->add_flag("--list", o->list, "list the digest algorithms");
  c->footer("Prints the upper-case hexadecimal digest and the file name, one line each.");
  c->callback([o] { RunHash(*o); });
}

void AddCipherCommands(CLI::App& app) {
  auto names_only = std::make_shared<bool>(false);
  CLI::App* c = app.add_subcommand("ciphers", "List the cipher rows with their lengths and which to prefer");
  c->add_flag("--names", *names_only, "print only the names");
  c->callback([names_only] { RunCiphers(*names_only); });
  AddFileCipher(app, true);
  AddFileCipher(app, false);
}

}  // namespace orvane
