// cert new, show, verify, export-p12, import-p12.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "commands.h"
#include "common.h"
#include "runtime/os/calendar.h"

namespace orvane {

namespace {

// "CN=Alice,O=Example" into the key/value array the certificate takes; a
// backslash keeps the next character ("O=Smith\, Jones").
std::vector<std::string> ParseName(const std::string& text, const char* option) {
  // Splits at unescaped commas first and at "=" afterwards. "CN=Alice,O=Smith\, Jones" becomes
  // {"CN", "Alice", "O", "Smith, Jones"}: names at even positions, values at odd ones.
  std::vector<std::string> out;
  std::string part;
  std::vector<std::string> parts;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has no character to protect, fails this test and is kept as an
    // ordinary character.
    if (text[i] == '\\' && i + 1 < text.size()) {
      part.push_back(text[++i]);
    } else if (text[i] == ',') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(text[i]);
    }
  }
  // The last part has no comma after it and is added here, even when empty. An empty text or a
  // trailing comma therefore yields an empty part, which the check below refuses.
  parts.push_back(part);
  auto trim = [](std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  for (const std::string& p : parts) {
    // Only the first "=" separates, so "OU=a=b" gives the value "a=b". An empty name is refused,
    // while an empty value is let through.
    const size_t eq = p.find('=');
    if (eq == std::string::npos || trim(p.substr(0, eq)).empty()) {
      throw UsageError(std::string(option) + ": expected NAME=VALUE pairs separated by commas, got '" + p + "'");
    }
    out.push_back(trim(p.substr(0, eq)));
    out.push_back(trim(p.substr(eq + 1)));
  }
  return out;
}

// Automation dates count days from 30 December 1899; the certificate
// stores the fields as given and labels them UTC, so they are UTC here.
constexpr double kUnixEpochAsDate = 25569.0;

// The fraction is the time of day: t = 129600, a day and a half after the Unix epoch, gives
// 25570.5.
double DateOfTime(std::time_t t) { return kUnixEpochAsDate + static_cast<double>(t) / 86400.0; }

double ParseDate(const std::string& text, const char* option) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  // The suppressed %*1[T ] is not counted, so n is 3 for a date alone, 6 with a time and 7 when a
  // further character follows the seconds.
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
  // The civil date without the C library's time zone; a day the month
  // does not have (02-31) is refused like any other malformed date.
  const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  // The length test for n == 3 refuses "2024-05-01T" and "2024-5-1", which also scan as three
  // numbers. "2023-02-31" passes the simple range tests and is caught by day.ok().
  if (!((n == 3 && text.size() == 10) || n == 6 || (n == 7 && tail == 'Z')) || mo < 1 || mo > 12 || d < 1 ||
      !day.ok() || h > 23 || mi > 59 || s > 59) {
    throw UsageError(std::string(option) + ": expected YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (UTC), got '" + text + "'");
  }
  // The time is handed over as seconds since midnight: 10:30:00 is 10 * 3600 + 30 * 60 = 37800.
  return ovos::DateOf(day, h * 3600 + mi * 60 + s);
}

struct NewOptions {
  std::string subject, issuer, key, passin, ca, ca_key, ca_pass, digest = "sha1", out = "-", format = "pem";
  // Empty means not given: RunNew then draws a random serial number, starts the validity now and
  // ends it after the given number of days.
  std::string serial, not_before, not_after;
  long days = 365;
  std::vector<std::string> ext, critical;
};

std::string RandomSerial() {
  // Call takes pointers to its arguments, so even a constant needs a named Var.
  Var n(8L);
  std::vector<uint8_t> b = Object::Create("ov_c_Library").Call("GetRandomBytes", {&n}).AsBytes();
  unsigned long long v = 0;
  // The first byte ends up as the most significant one.
  for (uint8_t x : b) v = (v << 8) | x;
  // The shift drops the lowest bit and leaves the top bit clear: eight bytes of 0xFF give
  // 9223372036854775807, the largest signed 64-bit number.
  return std::to_string(v >> 1);  // positive, 63 bits
}

void AddExtension(const Object& cert, const std::string& assignment, bool critical) {
  // Splits at the first "=", so a value may hold further ones: "basicConstraints=CA:TRUE" gives
  // the name "basicConstraints" and the value "CA:TRUE". A missing or leading "=" is refused, but
  // an empty value goes on to the library.
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) throw UsageError("--ext: expected NAME=VALUE, got '" + assignment + "'");
  Var name = Var::Text(assignment.substr(0, eq)), value = Var::Text(assignment.substr(eq + 1)), flag(critical ? 1L : 0L);
  cert.Call("ExtAdd", {&name, &value, &flag});
}

// Fills the certificate field by field and signs it last, with its own key or with the CA's. The
// option checks at the top come before the key is loaded, so a mistake they catch ends the command
// before a key file is opened.
void RunNew(const NewOptions& o) {
  const Format format = ParseFormat(o.format);
  const long digest = LookupOrThrow(Enumeration(kHashEnum), o.digest, "--digest");
  // The two sides differ when exactly one of the options was given; both or neither pass.
  if (o.ca.empty() != o.ca_key.empty()) throw UsageError("--ca and --ca-key go together");
  if (!o.ca.empty() && !o.issuer.empty()) throw UsageError("--issuer is the CA certificate's subject with --ca");
  if (o.days <= 0) throw UsageError("--days: a positive number of days");
  const std::vector<std::string> subject = ParseName(o.subject, "--subject");

  LoadedKey key = LoadKey(o.key, o.passin);
  Object cert = Object::Create("ov_c_Certificate");
  cert.Put("Version", Var(2L));
  cert.Put("serialNumber", Var::Text(o.serial.empty() ? RandomSerial() : o.serial));
  cert.Put("subjectFDN", Var::Strings(subject));
  const std::time_t now = std::time(nullptr);
  const double not_before = o.not_before.empty() ? DateOfTime(now) : ParseDate(o.not_before, "--not-before");
  // Dates are in days, so the day count is simply added: a start of 45000.5 with 365 days ends at
  // 45365.5, the same time of day.
  const double not_after =
      o.not_after.empty() ? not_before + static_cast<double>(o.days) : ParseDate(o.not_after, "--not-after");
  // Can trigger only with an explicit --not-after, since days is known to be positive here. Equal
  // dates are accepted.
  if (not_after < not_before) throw UsageError("--not-after lies before --not-before");
  cert.Put("notBefore", Var::Date(not_before));
  cert.Put("notAfter", Var::Date(not_after));
  // Taken from --key in both cases: with a CA this key is the one being certified, and the CA's
  // key does the signing.
  cert.Put("publicKey", Var::Object(key.key.get()));
  // Extensions have to be in place before Sign, because an X.509 signature covers them together
  // with the other fields. The plain ones are added first, then the critical ones, whatever their
  // order on the command line.
  for (const std::string& e : o.ext) AddExtension(cert, e, false);
  for (const std::string& e : o.critical) AddExtension(cert, e, true);
  Var d(digest);
  if (o.ca.empty()) {
    // With a CA a public key is enough for --key, so the private half is demanded only in this
    // branch, where the key signs its own certificate.
    if (!key.has_private) throw ToolFailure(o.key + " holds a public key only: a self-signed certificate needs the private key");
    // Issuer and subject are the same name unless --issuer says otherwise.
    cert.Put("issuerFDN", Var::Strings(o.issuer.empty() ? subject : ParseName(o.issuer, "--issuer")));
    Var signer = Var::Object(key.key.get());
    cert.Call("Sign", {&signer, &d});
  } else {
    Object ca = LoadCertificate(o.ca, "");
    LoadedKey ca_key = LoadKey(o.ca_key, o.ca_pass);
    if (!ca_key.has_private) throw ToolFailure(o.ca_key + " holds a public key only");
    // The CA's subject is passed on as the library returned it, without going through text, since
    // a verifier finds the issuer by matching this name.
    Var issuer = ca.Get("subjectFDN");
    cert.Put("issuerFDN", std::move(issuer));
    Var signer = Var::Object(ca_key.key.get());
    cert.Call("Sign", {&signer, &d});
  }
  SaveCertificate(cert, o.out, format);
}

void RunShow(const std::string& path, const std::string& pass) {
  Object cert = LoadCertificate(path, pass);
  std::string text = cert.Call("GenerateCertificateText").AsText();
  std::fputs(text.c_str(), stdout);
  // Ends an unfinished last line so that the fingerprint starts on a line of its own.
  if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
  std::printf("SHA1 Fingerprint: %s\n", cert.Get("sha1Hash").AsText().c_str());
}

struct VerifyOptions {
  std::string cert, issuer, key, passin;
};

void RunVerify(const VerifyOptions& o) {
  // Equal emptiness means that both or neither were given; exactly one source for the issuer's key
  // is accepted.
  if (o.issuer.empty() == o.key.empty()) throw UsageError("give the issuer as --issuer CERT or --key KEY");
  Object cert = LoadCertificate(o.cert, "");
  Object public_key;
  if (!o.issuer.empty()) {
    Object issuer = LoadCertificate(o.issuer, "");
    // DetachObject gives up its reference and Object adopts it, so the count stays right without
    // an extra AddRef. A certificate without a key gives null, which the next line turns into a
    // failure.
    public_key = Object(issuer.Get("publicKey").DetachObject());
    if (!public_key) throw ToolFailure(o.issuer + " has no public key");
  } else {
    public_key = LoadKey(o.key, o.passin).key;
  }
  Var k = Var::Object(public_key.get());
  // Only the exact value 1 counts as verified; any other number takes the failure path.
  if (cert.Call("VerifySignature", {&k}).AsLong() != 1) {
    std::fprintf(stderr, "orvane: cert verify: %s: the signature does not verify\n", o.cert.c_str());
    // The message has already been printed at this point, so that it can name the certificate
    // file.
    throw Failed();
  }
  std::printf("%s: OK\n", o.cert.c_str());
}

struct ExportP12Options {
  std::string cert, key, out, name, pass, passin;
};

// Loads the certificate and the key and checks for the private half before asking for the new
// file's password, so an unusable input is reported first.
void RunExportP12(const ExportP12Options& o) {
  Object cert = LoadCertificate(o.cert, "");
  LoadedKey key = LoadKey(o.key, o.passin);
  if (!key.has_private) throw ToolFailure(o.key + " holds a public key only");
  Secret password = PassPhrase(o.pass, "Enter export password", true);
  // The library writes to a named file, so standard output is served through a temporary one. The
  // pointer is declared outside the block below so that the directory object lives until the copy
  // at the end is done.
  std::unique_ptr<TempDir> temp;
  std::string file = o.out;
  if (file == "-") {
    temp = std::make_unique<TempDir>();
    file = temp->File("out.p12");
  }
  // Passed in the order file, overwrite flag, password, friendly name, key. A missing name goes as
  // a null string, and the password Var is wiped when the function ends.
  Var f = Var::Text(file), overwrite(1L), p = Var::SecretText(password),
      n = o.name.empty() ? Var::NullText() : Var::Text(o.name), k = Var::Object(key.key.get());
  cert.Call("ExportToPKCS12File", {&f, &overwrite, &p, &n, &k});
  if (o.out == "-") CopyToStdout(file);
}

struct ImportP12Options {
  std::string in, cert_out = "-", key_out = "-", pass, format = "pem", cipher = "none", passout;
};

void RunImportP12(const ImportP12Options& o) {
  const Format format = ParseFormat(o.format);
  std::unique_ptr<TempDir> temp;
  std::string file = o.in;
  if (file == "-") {
    // The password and the file cannot both be read from one stream, so this is refused before
    // standard input is consumed.
    if (o.pass == "stdin") throw UsageError("--pass stdin cannot share standard input with the file");
    temp = std::make_unique<TempDir>();
    file = temp->File("in.p12");
    CopyStdinTo(file);
  }
  Secret password = PassPhrase(o.pass, "Enter import password", false);
  Object cert = Object::Create("ov_c_Certificate");
  Var f = Var::Text(file), p = Var::SecretText(password);
  // A null key means that the import returned no key object; the certificate is then still written
  // and the key output is skipped below.
  Object key(cert.Call("ImportFromPKCS12File", {&f, &p}).DetachObject());
  // Both outputs default to "-", so DER needs at least one of them named.
  if (o.cert_out == o.key_out && format == Format::kDer) {
    throw UsageError("DER holds one object: give --cert-out and --key-out different files");
  }
  // Settled before the first output is written, so a failure here leaves no certificate file
  // behind without its key.
  const KeyProtection protection = KeyProtection::Ask(format, o.cipher, o.passout);
  if (o.cert_out == o.key_out) {
    // One PEM text holding both, certificate first.
    Var fmt(0L), none(0L), empty = Var::Text("");
    // Held as a Secret because the private key may be appended to the certificate text. A single
    // WriteAll then puts both into the shared destination.
    Secret text(cert.Call("Export", {&fmt, &none, &empty}).AsText());
    if (key) text.mutable_str() += ExportKey(key, Format::kPem, false, protection);
    WriteAll(o.cert_out, text.str());
    return;
  }
  SaveCertificate(cert, o.cert_out, format);
  if (key) SaveKey(key, o.key_out, format, false, protection);
}

}  // namespace

// CLI11 stores references to the option fields and runs the callbacks while parsing, after this
// function has returned. The structures are therefore held by shared_ptr, and each callback's copy
// of the pointer keeps its own alive.
void AddCertCommands(CLI::App& app) {
  CLI::App* cert = app.add_subcommand("cert", "Make, show and verify X.509 certificates; PKCS#12 files");
  // Makes a bare "cert" a usage error, since it has no action of its own.
  cert->require_subcommand(1);

  auto n = std::make_shared<NewOptions>();
  CLI::App* c = cert->add_subcommand("new", "Make a certificate: self-signed, or signed by a CA");
  c->add_option("-s,--subject", n->subject, "subject name, e.g. \"CN=Alice,O=Example,C=AU\"")->required();
  c->add_option("-i,--issuer", n->issuer, "issuer name of a self-signed certificate (default: the subject)");
  c->add_option("-k,--key", n->key, "the subject's key file; its private key signs a self-signed certificate")
      ->required();
  c->add_option("--passin", n->passin, "pass phrase of an encrypted --key; SOURCE as for --pass")->type_name("SOURCE");
  c->add_option("--ca", n->ca, "CA certificate: its subject becomes the issuer");
  c->add_option("--ca-key", n->ca_key, "CA private key that signs");
  c->add_option("--ca-pass", n->ca_pass, "pass phrase of an encrypted --ca-key; SOURCE as for --pass")
      ->type_name("SOURCE");
  // The option pointer is kept so that --not-after can exclude it below: the two are alternative
  // ways to set the end, and giving both is refused by the parser.
  auto* days = c->add_option("--days", n->days, "validity in days from --not-before")->capture_default_str();
  c->add_option("--not-before", n->not_before, "start of validity, YYYY-MM-DD[THH:MM:SS] UTC (default: now)");
  c->add_option("--not-after", n->not_after, "end of validity, YYYY-MM-DD[THH:MM:SS] UTC (default: --days later)")
      ->excludes(days);
  c->add_option("--serial", n->serial, "serial number in decimal (default: random 63 bits)");
  c->add_option("-e,--ext", n->ext, "extension NAME=VALUE, e.g. basicConstraints=CA:TRUE (repeatable)");
  c->add_option("--critical-ext", n->critical, "critical extension NAME=VALUE (repeatable)");
  // capture_default_str shows the value the field holds at this moment, so a default belongs in
  // the structure's initializer, where help and behaviour stay in step.
  c->add_option("-d,--digest", n->digest, "signature digest")->capture_default_str();
  c->add_option("-o,--out", n->out, "output file, - for standard output")->capture_default_str();
  c->add_option("-f,--format", n->format, "pem or der")->capture_default_str();
  c->callback([n] { RunNew(*n); });

  auto show_in = std::make_shared<std::string>();
  auto show_pass = std::make_shared<std::string>();
  CLI::App* s = cert->add_subcommand("show", "Print a certificate as text");
  s->add_option("FILE", *show_in, "certificate (PEM or DER), - for standard input")->required();
  s->add_option("--passin", *show_pass, "pass phrase of an encrypted PEM certificate; SOURCE as for --pass")
      ->type_name("SOURCE");
  s->callback([show_in, show_pass] { RunShow(*show_in, *show_pass); });

  auto v = std::make_shared<VerifyOptions>();
  CLI::App* ver = cert->add_subcommand("verify", "Check a certificate's signature with its issuer's key");
  ver->add_option("CERT", v->cert, "certificate to check, - for standard input")->required();
  // Neither this nor --key is marked as required, because the parser would then insist on both;
  // RunVerify checks that exactly one is present.
  ver->add_option("--issuer", v->issuer, "issuer's certificate (its public key checks the signature)");
  ver->add_option("--key", v->key, "or the issuer's key file");
  ver->add_option("--passin", v->passin, "pass phrase of an encrypted --key; SOURCE as for --pass")->type_name("SOURCE");
  ver->footer("Exit status 0 when the signature verifies, 1 when it does not.");
  ver->callback([v] { RunVerify(*v); });

  auto e = std::make_shared<ExportP12Options>();
  CLI::App* ex = cert->add_subcommand("export-p12", "Write a certificate and its private key to a PKCS#12 file");
  ex->add_option("--cert", e->cert, "certificate file")->required();
  ex->add_option("--key", e->key, "private key file")->required();
  // Required, unlike the output options of "new" and "import-p12", so binary data reaches standard
  // output only when the user asks for it with "-".
  ex->add_option("-o,--out", e->out, "PKCS#12 file, - for standard output")->required();
  ex->add_option("--name", e->name, "friendly name stored with both");
  ex->add_option("--pass", e->pass, std::string("the file's password (asked twice); ") + kPassHelp)->type_name("SOURCE");
  ex->add_option("--passin", e->passin, "pass phrase of an encrypted --key; SOURCE as for --pass")->type_name("SOURCE");
  ex->callback([e] { RunExportP12(*e); });

  auto i = std::make_shared<ImportP12Options>();
  CLI::App* im = cert->add_subcommand("import-p12", "Read the certificate and private key of a PKCS#12 file");
  im->add_option("FILE", i->in, "PKCS#12 file, - for standard input")->required();
  im->add_option("--cert-out", i->cert_out, "certificate output, - for standard output")->capture_default_str();
  im->add_option("--key-out", i->key_out, "private key output, - for standard output")->capture_default_str();
  im->add_option("-f,--format", i->format, "pem or der")->capture_default_str();
  im->add_option("--cipher", i->cipher, "encrypt the PEM key output with this cipher row")->capture_default_str();
  im->add_option("--pass", i->pass, std::string("the file's password; ") + kPassHelp)->type_name("SOURCE");
  im->add_option("--passout", i->passout, "pass phrase for --cipher; SOURCE as for --pass")->type_name("SOURCE");
  im->callback([i] { RunImportP12(*i); });
}

}  // namespace orvane
