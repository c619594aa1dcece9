// keygen, key show, key convert, and the key and certificate file forms
// the other commands share.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "common.h"

namespace orvane {

// --- Shared forms -------------------------------------------------------------------

std::string ToHex(const std::vector<uint8_t>& bytes, bool secret) {
  if (bytes.empty()) return std::string();
  Var array = Var::Bytes(bytes.data(), bytes.size());
  if (secret) array.Sensitive();
  Var hex = Object::Create("ov_c_Library").Call("BLOBToHex", {&array});
  if (secret) hex.Sensitive();
  return hex.AsText();
}

std::vector<uint8_t> FromHex(const std::string& hex, bool secret) {
  if (hex.empty()) return {};
  Var text = Var::Text(hex);
  if (secret) text.Sensitive();
  Var bytes = Object::Create("ov_c_Library").Call("HexToBLOB", {&text});
  if (secret) bytes.Sensitive();
  return bytes.AsBytes();
}

Format ParseFormat(const std::string& word) {
  return LookupOrThrow(Enumeration(kExportFormatEnum), word, "--format") == 1 ? Format::kDer : Format::kPem;
}

namespace {

bool IsPem(const std::vector<uint8_t>& bytes) {
  static const std::string begin = "-----BEGIN ";
  return std::search(bytes.begin(), bytes.end(), begin.begin(), begin.end()) != bytes.end();
}

bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// Keeps the pass phrase for an encrypted PEM input, asked once.
struct InputPass {
  std::string source;
  std::string what;
  Secret value;
  bool asked = false;
  const Secret& Get() {
    if (!asked) {
      value = PassPhrase(source, "Enter pass phrase for " + what, false);
      asked = true;
    }
    return value;
  }
};

}  // namespace

LoadedKey LoadKey(const std::string& path, const std::string& pass_source) {
  // The file's bytes are a private key: overwritten on every way out.
  struct WipedBytes {
    std::vector<uint8_t> v;
    ~WipedBytes() { Wipe(v.data(), v.size()); }
  } file{ReadAll(path)};
  const std::vector<uint8_t>& bytes = file.v;
  LoadedKey out;
  if (IsPem(bytes)) {
    const Secret text_holder(std::string(bytes.begin(), bytes.end()));
    const std::string& text = text_holder.str();
    struct Try {
      const char* label;
      const char* coclass;
      const char* member;
      const char* kind;
      bool is_private;
    };
    static const Try tries[] = {
        {"-----BEGIN RSA PRIVATE KEY-----", "ov_c_RSAKey", "ImportPrivateKey", "rsa", true},
        {"-----BEGIN DSA PRIVATE KEY-----", "ov_c_DSAKey", "ImportPrivateKey", "dsa", true},
        {"-----BEGIN RSA PUBLIC KEY-----", "ov_c_RSAKey", "ImportPublicKey", "rsa", false},
        {"-----BEGIN DSA PUBLIC KEY-----", "ov_c_DSAKey", "ImportPublicKey", "dsa", false},
    };
    for (const Try& t : tries) {
      const size_t at = text.find(t.label);
      if (at == std::string::npos) continue;
      const size_t end = text.find("-----END", at);
      const bool encrypted = Contains(text.substr(at, end == std::string::npos ? std::string::npos : end - at),
                                      "ENCRYPTED");
      InputPass pass{pass_source, path, Secret(), false};
      Var fmt(0L);
      Var p = encrypted ? Var::SecretText(pass.Get()) : Var::Text("");
      Var body = Var::Text(text);
      body.Sensitive();
      out.key = Object::Create(t.coclass);
      out.key.Call(t.member, {&fmt, &p, &body});
      out.kind = t.kind;
      out.has_private = t.is_private;
      return out;
    }
    throw ToolFailure(path + ": no RSA or DSA key block (RSA/DSA PRIVATE KEY, RSA/DSA PUBLIC KEY) in the text");
  }
  // DER: the encodings are told apart by trying them, private ones first.
  const Secret hex(ToHex(bytes, true));
  struct Try {
    const char* coclass;
    const char* member;
    const char* kind;
    bool is_private;
  };
  static const Try tries[] = {
      {"ov_c_RSAKey", "ImportPrivateKey", "rsa", true},
      {"ov_c_DSAKey", "ImportPrivateKey", "dsa", true},
      {"ov_c_RSAKey", "ImportPublicKey", "rsa", false},
      {"ov_c_DSAKey", "ImportPublicKey", "dsa", false},
  };
  std::unique_ptr<CallFailure> last;
  for (const Try& t : tries) {
    Object key = Object::Create(t.coclass);
    Var fmt(1L), p = Var::Text(""), body = Var::Text(hex.str());
    body.Sensitive();
    try {
      key.Call(t.member, {&fmt, &p, &body});
    } catch (const CallFailure& f) {
      last = std::make_unique<CallFailure>(f);
      continue;
    }
    out.key = std::move(key);
    out.kind = t.kind;
    out.has_private = t.is_private;
    return out;
  }
  if (last) throw *last;
  throw ToolFailure(path + ": not a key");
}

KeyProtection KeyProtection::Ask(Format format, const std::string& cipher, const std::string& pass_source) {
  KeyProtection out;
  out.algo = LookupOrThrow(Enumeration(kCipherEnum), cipher, "--cipher");
  if (out.algo != 0 && format == Format::kDer) {
    throw UsageError("--cipher: DER output is never encrypted; use --format pem");
  }
  if (out.algo != 0) out.pass = PassPhrase(pass_source, "Enter pass phrase for the key", true);
  return out;
}

std::string ExportKey(const Object& key, Format format, bool public_only, const KeyProtection& protection) {
  Var fmt(static_cast<long>(format)), a(protection.algo), p = Var::SecretText(protection.pass);
  Var text = key.Call(public_only ? "ExportPublicKey" : "ExportPrivateKey", {&fmt, &a, &p});
  return text.Sensitive().AsText();
}

void SaveKey(const Object& key, const std::string& path, Format format, bool public_only,
             const KeyProtection& protection) {
  Secret text(ExportKey(key, format, public_only, protection));
  const Readers readers = public_only ? Readers::kUmask : Readers::kOwner;
  if (format == Format::kDer) {
    std::vector<uint8_t> der = FromHex(text.str(), !public_only);
    WriteAll(path, der.data(), der.size(), readers);
    Wipe(der.data(), der.size());
  } else {
    WriteAll(path, text.str(), readers);
  }
}

Object LoadCertificate(const std::string& path, const std::string& pass_source) {
  const std::vector<uint8_t> bytes = ReadAll(path);
  Object cert = Object::Create("ov_c_Certificate");
  if (IsPem(bytes)) {
    const std::string text(bytes.begin(), bytes.end());
    InputPass pass{pass_source, path, Secret(), false};
    Var fmt(0L), p = Contains(text, "ENCRYPTED") ? Var::SecretText(pass.Get()) : Var::Text(""), body = Var::Text(text);
    cert.Call("Import", {&fmt, &p, &body});
  } else {
    Var fmt(1L), p = Var::Text(""), body = Var::Text(ToHex(bytes));
    cert.Call("Import", {&fmt, &p, &body});
  }
  return cert;
}

void SaveCertificate(const Object& cert, const std::string& path, Format format) {
  Var fmt(static_cast<long>(format)), a(0L), p = Var::Text("");
  const std::string text = cert.Call("Export", {&fmt, &a, &p}).AsText();
  if (format == Format::kDer) {
    const std::vector<uint8_t> der = FromHex(text);
    WriteAll(path, der.data(), der.size(), Readers::kUmask);
  } else {
    WriteAll(path, text, Readers::kUmask);
  }
}

namespace {

// --- keygen ------------------------------------------------------------------------

struct KeygenOptions {
  std::string kind;
  long bits = 0;
  std::string exponent = "65537";
  long generator = 2;
  std::string out = "-";
  std::string pubout;
  std::string format = "pem";
  std::string cipher = "none";
  std::string pass;
};

// The live indicator: one counter per progress step the key reports.
struct Indicator {
  Progress progress;
  long counts[4] = {0, 0, 0, 0};
  const char* names[4];
  static void OnEvent(void* self, DISPID id, long step) {
    auto* me = static_cast<Indicator*>(self);
    if (id != 1 || step < 0 || step > 3) return;
    ++me->counts[step];
    std::string note;
    for (int i = 0; i < 4; ++i) note += std::to_string(me->counts[i]) + " " + me->names[i] + (i < 3 ? ", " : "");
    me->progress.Note(note);
  }
};

std::string BitsOfHex(const std::string& hex) {
  size_t i = 0;
  while (i < hex.size() && hex[i] == '0') ++i;
  if (i == hex.size()) return "0";
  const int top = std::stoi(hex.substr(i, 1), nullptr, 16);
  int top_bits = 0;
  for (int v = top; v; v >>= 1) ++top_bits;
  return std::to_string((hex.size() - i - 1) * 4 + static_cast<size_t>(top_bits));
}

void RunKeygen(const KeygenOptions& o) {
  const Format format = ParseFormat(o.format);
  if (o.kind == "dh" && (o.cipher != "none" || !o.pubout.empty() || o.format != "pem")) {
    throw UsageError("keygen dh writes its numbers as text: --cipher, --pubout and --format do not apply");
  }
  const KeyProtection protection = KeyProtection::Ask(format, o.cipher, o.pass);
  if (o.kind == "rsa") {
    char* end = nullptr;
    const long exponent = std::strtol(o.exponent.c_str(), &end, 0);
    if (o.exponent.empty() || *end != '\0' || exponent <= 0) throw UsageError("--exponent: a positive number");
    Object key = Object::Create("ov_c_RSAKey");
    {
      Indicator ind{Progress("generating RSA key", 0), {}, {"candidates", "tests passed", "rejected", "accepted"}};
      EventConnection events(key, "_Iov_c_RSAKeyEvents", &Indicator::OnEvent, &ind);
      Var e(exponent), b(o.bits ? o.bits : 2048);
      key.Call("GenerateKey", {&e, &b});
    }
    SaveKey(key, o.out, format, false, protection);
    if (!o.pubout.empty()) SaveKey(key, o.pubout, format, true);
  } else if (o.kind == "dsa") {
    Object key = Object::Create("ov_c_DSAKey");
    {
      Indicator ind{Progress("generating DSA parameters", 0), {}, {"candidates", "tests passed", "q found", "p found"}};
      EventConnection events(key, "_Iov_c_DSAKeyEvents", &Indicator::OnEvent, &ind);
      Var b(o.bits ? o.bits : 2048), seed = Var::Text("");
      key.Call("GenerateParameters", {&b, &seed});
      key.Call("GenerateKey");
    }
    SaveKey(key, o.out, format, false, protection);
    if (!o.pubout.empty()) SaveKey(key, o.pubout, format, true);
  } else {
    Object key = Object::Create("ov_c_DHKey");
    {
      Indicator ind{Progress("generating DH parameters", 0), {}, {"candidates", "tests passed", "safe tests", "found"}};
      EventConnection events(key, "_Iov_c_DHKeyEvents", &Indicator::OnEvent, &ind);
      Var b(o.bits ? o.bits : 2048), g(o.generator);
      key.Call("GenerateParameters", {&b, &g});
      key.Call("GenerateKey");
    }
    Secret text(std::string("# Diffie-Hellman key, hexadecimal big numbers\n") +
                "prime = " + key.Get("prime").AsText() + "\n" + "generator = " + key.Get("generator").AsText() + "\n" +
                "private = " + key.Get("privateKey").Sensitive().AsText() + "\n" + "public = " + key.Get("publicKey").AsText() +
                "\n");
    WriteAll(o.out, text.str());
  }
}

// --- key show / convert ---------------------------------------------------------------

void RunKeyShow(const std::string& path, const std::string& pass) {
  LoadedKey k = LoadKey(path, pass);
  std::printf("type: %s\n", k.kind.c_str());
  std::printf("part: %s\n", k.has_private ? "private and public" : "public only");
  Var fmt(1L), none(0L), empty = Var::Text("");
  const std::string pub_der = k.key.Call("ExportPublicKey", {&fmt, &none, &empty}).AsText();
  if (k.kind == "rsa") {
    // The size of an encryption with the public key is the modulus's
    // (maxEncryptSize needs the private part).
    Var one = Var::Text("01");
    const size_t modulus_bytes = k.key.Call("PublicEncrypt", {&one}).AsText().size() / 2;
    std::printf("bits: %zu\n", modulus_bytes * 8);
  } else {
    const std::string p = k.key.Get("p").AsText();
    std::printf("bits: %s\n", BitsOfHex(p).c_str());
    std::printf("p: %s\nq: %s\ng: %s\ny: %s\n", p.c_str(), k.key.Get("q").AsText().c_str(),
                k.key.Get("g").AsText().c_str(), k.key.Get("publicKey").AsText().c_str());
  }
  Var sha1(1L), der = Var::Bytes(FromHex(pub_der).data(), pub_der.size() / 2);
  std::printf("public key SHA1: %s\n", Object::Create("ov_c_Hash").Call("HashBLOB", {&sha1, &der}).AsText().c_str());
}

struct ConvertOptions {
  std::string in, out = "-", format = "pem", cipher = "none", passin, passout;
  bool pubout = false;
};

void RunKeyConvert(const ConvertOptions& o) {
  const Format format = ParseFormat(o.format);
  if (o.passin == "stdin" && o.in == "-") throw UsageError("--passin stdin cannot share standard input with the key");
  LoadedKey k = LoadKey(o.in, o.passin);
  if (!o.pubout && !k.has_private) throw ToolFailure(o.in + " holds a public key only: use --pubout");
  SaveKey(k.key, o.out, format, o.pubout, KeyProtection::Ask(format, o.cipher, o.passout));
}

}  // namespace

void AddKeyCommands(CLI::App& app) {
  auto o = std::make_shared<KeygenOptions>();
  CLI::App* g = app.add_subcommand("keygen", "Generate an RSA, DSA or Diffie-Hellman key");
  g->add_option("KIND", o->kind, "rsa, dsa or dh")->required()->check(CLI::IsMember({"rsa", "dsa", "dh"}));
  g->add_option("-b,--bits", o->bits, "size in bits (default 2048)");
  g->add_option("-e,--exponent", o->exponent, "RSA public exponent: 3 or 65537 (0x10001)")->capture_default_str();
  g->add_option("-g,--generator", o->generator, "DH generator: 2 or 5")->capture_default_str();
  g->add_option("-o,--out", o->out, "output file, - for standard output")->capture_default_str();
  g->add_option("--pubout", o->pubout, "also write the public key to this file (RSA, DSA)");
  g->add_option("-f,--format", o->format, "pem or der (RSA, DSA)")->capture_default_str();
  g->add_option("--cipher", o->cipher, "encrypt the PEM private key with this cipher row (des3-cbc, ...)")
      ->capture_default_str();
  g->add_option("--pass", o->pass, kPassHelp)->type_name("SOURCE");
  g->footer("RSA and DSA keys are written as RSA/DSA PRIVATE KEY (PKCS#1 and the traditional DSA form).\n"
            "An encrypted PEM key is keyed with the library's 32-byte derivation of the pass phrase.\n"
            "DH keys are written as text: prime, generator, private and public value in hexadecimal.");
  g->callback([o] { RunKeygen(*o); });

  CLI::App* key = app.add_subcommand("key", "Show or convert an RSA or DSA key");
  key->require_subcommand(1);
  auto show_in = std::make_shared<std::string>();
  auto show_pass = std::make_shared<std::string>();
  CLI::App* show = key->add_subcommand("show", "Show a key's type, size and public values");
  show->add_option("FILE", *show_in, "key file (PEM or DER), - for standard input")->required();
  show->add_option("--passin", *show_pass, kPassHelp)->type_name("SOURCE");
  show->callback([show_in, show_pass] { RunKeyShow(*show_in, *show_pass); });

  auto c = std::make_shared<ConvertOptions>();
  CLI::App* conv = key->add_subcommand("convert", "Convert a key between PEM and DER, encrypt or decrypt it, or take its public part");
  conv->add_option("IN", c->in, "key file (PEM or DER), - for standard input")->required();
  conv->add_option("-o,--out", c->out, "output file, - for standard output")->capture_default_str();
  conv->add_option("-f,--format", c->format, "pem or der")->capture_default_str();
  conv->add_flag("--pubout", c->pubout, "write the public key");
  conv->add_option("--cipher", c->cipher, "encrypt the PEM output with this cipher row")->capture_default_str();
  conv->add_option("--passin", c->passin, "pass phrase of an encrypted input; SOURCE as for --pass")->type_name("SOURCE");
  conv->add_option("--passout", c->passout, "pass phrase for --cipher; SOURCE as for --pass")->type_name("SOURCE");
  conv->callback([c] { RunKeyConvert(*c); });
}

}  // namespace orvane
