/*
 * Runs file-writing methods of the library in forked children and supplies what is needed to judge
 * the files they leave. MakeInputs has to come first: it fills the key and the reference map in
 * the parent, which later children inherit through the fork. A suite then picks a row of
 * Writers(), runs its call through RunInChild, and compares the resulting Outcome and file with
 * the row's error codes and reference output. Snap and Describe record a directory's state so that
 * states before and after a call can be compared and printed.
 */
#include "support.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "OrvaneLib.h"
#include "certificate/Cov_c_Certificate.h"
#include "in_process.h"
#include "module/module.h"
#include "keys/Cov_c_RSAKey.h"
#include "library/Cov_c_Library.h"
#include "random/Cov_c_PRNGenerator.h"
#include "random/prng_state.h"

namespace diskfaults {

namespace fs = std::filesystem;
using ovtest::CallResult;
using ovtest::Object;
using ovtest::Var;

namespace {

constexpr int kBlowfishCbc = 19;
// The encoder job in MakeInputs spells this digest as "sha1", so the two have to change together.
constexpr int kSha1 = 1;
const char kPass[] = "disk fault pass phrase";
const char kSalt[] = "salt of sixteen+";
constexpr size_t kPlainSize = 100000;  // beyond one 64 KiB output buffer

using ovtest::NewObject;

// The certificates' key, made once by the openssl command: with one key the
// exports have the same size in every child.
std::string& CertificateKeyPem() {
  static std::string pem;
  return pem;
}

// A signed certificate and its key, made in the child.
struct SignedCertificate {
  // Both objects exist before the constructor body runs, and they stay alive as long as this
  // struct, so a writer must hold it in a local variable until its export call has returned.
  Object key = NewObject<ov::Cov_c_RSAKey>();
  Object certificate = NewObject<ov::Cov_c_Certificate>();
  SignedCertificate() {
    key.Call("ImportPrivateKey", {Var::I4(ORVANE_EXPORT_FORMAT_PEM), Var::NullStr(), Var::Str8(CertificateKeyPem())});
    // Fixed serial number, names and dates keep the certificate the same in every child; the
    // ExportToFile rows marked deterministic are compared byte for byte and depend on this.
    certificate.Put("serialNumber", Var::Str(u"4660"));
    certificate.Put("subjectFDN", Var::StrArray({u"CN", u"Disk Fault"}));
    certificate.Put("issuerFDN", Var::StrArray({u"CN", u"Disk Fault"}));
    certificate.Put("notBefore", Var::Date(37073.0));
    certificate.Put("notAfter", Var::Date(48031.0));
    certificate.Put("publicKey", Var::Dispatch(key.get()));
    certificate.Call("Sign", {Var::Dispatch(key.get()), Var::I4(kSha1)});
  }
};

// Keyed by Writer::name and filled by MakeInputs in the parent process.
std::map<std::string, std::vector<uint8_t>>& References() {
  static std::map<std::string, std::vector<uint8_t>> references;
  return references;
}

}  // namespace

std::string PlainPath() { return Base() + "/input.plain"; }
std::string EncryptedPath() { return Base() + "/input.enc"; }

CallResult EncryptFile(const std::string& in, const std::string& out) {
  return NewObject<ov::Cov_c_Library>().Call("EncryptFile", {Var::I4(kBlowfishCbc), Var::I4(kSha1), Var::Str8(kPass),
                                                             Var::Str8(kSalt), Var::Str8(in), Var::Str8(out)});
}

// Everything but the digest matches EncryptFile, which uses kSha1; another digest number lets a
// caller decrypt with parameters that differ from those of the encryption.
CallResult DecryptFile(const std::string& in, const std::string& out, int digest) {
  return NewObject<ov::Cov_c_Library>().Call("DecryptFile", {Var::I4(kBlowfishCbc), Var::I4(digest), Var::Str8(kPass),
                                                             Var::Str8(kSalt), Var::Str8(in), Var::Str8(out)});
}

// The directories are made on the first call only. Permissions are set explicitly after creation
// because the umask could otherwise remove the read and search bits that an unprivileged child
// needs on both levels.
const std::string& Base() {
  static const std::string base = [] {
    const std::string root = ovtest::TempDir();
    fs::permissions(root, fs::perms(0755));
    const std::string dir = root + "/disk-faults";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    return dir;
  }();
  return base;
}

const std::string& ChildTempDir() {
  static const std::string dir = [] {
    const std::string d = Base() + "/child-tmp";
    fs::create_directories(d);
    // World-writable with the sticky bit: a child that became kNobody can create scratch files
    // here, but cannot remove those of another user.
    fs::permissions(d, fs::perms(01777));
    return d;
  }();
  return dir;
}

Outcome RunInChild(const ChildLimits& limits, const std::function<CallResult()>& call) {
  // Evaluated before the fork, so that the parent creates this directory and Base(), and the child
  // inherits the finished paths; an unprivileged child could not set these up itself.
  const std::string temp_dir = ChildTempDir();
  const ovtest::ChildRun run = ovtest::InChild([&] {
    // Set first, so that the time limit also covers the setup and the loading of the library.
    alarm(limits.alarm_seconds);
    setenv("TMPDIR", temp_dir.c_str(), 1);
    // The user changes before the library loads, so loading and the call both run without
    // privileges. Lowering the soft size limit afterwards needs none.
    if (limits.unprivileged && !ovtest::BecomeNobody()) _exit(3);
    if (limits.file_size) {
      // By default SIGXFSZ kills the process that writes past the limit. Ignored, it lets the
      // write fail with EFBIG, and the library gets to report its own error.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      // Only the soft limit changes. A value above the hard limit makes setrlimit fail, and the
      // child exits before making the call.
      limit.rlim_cur = *limits.file_size;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    }
    ov::ModuleLoad();
    ov::SetSeedUpdateFrequency(-1);
    const CallResult r = call();
    const uint32_t status = static_cast<uint32_t>(r.status());
    // The report is the four raw bytes of the status followed by the description. The explicit
    // length matters: S_OK is four zero bytes, which a C string constructor would read as empty.
    // Both processes run on the same machine, so byte order is no concern.
    std::string message(reinterpret_cast<const char*>(&status), sizeof status);
    return message + r.description;
  });
  const std::string& message = run.output;
  Outcome outcome;
  // A child that did not end cleanly or sent less than a status gives the default Outcome, whose
  // status is S_OK; callers must therefore test completed before they look at status.
  if (!run.clean || message.size() < 4) return outcome;
  uint32_t status = 0;
  std::memcpy(&status, message.data(), sizeof status);
  outcome.completed = true;
  outcome.status = static_cast<HRESULT>(status);
  outcome.description = message.substr(4);
  return outcome;
}

// Each name is also a file name in the reference directory and a key of References(), so names
// must be unique and free of slashes. The certificate names are repeated in the openssl commands
// of MakeInputs. For EncryptFile the expected code depends on the limit: 3 bytes cannot hold the
// length header and give kCannotWriteLength, while 4 bytes let it through and the later data fails
// with kCannotWrite.
const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"EncryptFile", WriterKind::kReplaces, [](const std::string& target) { return EncryptFile(PlainPath(), target); },
       // The four-byte length header is written and flushed first.
       [](rlim_t limit) { return limit < 4 ? kCannotWriteLength : kCannotWrite; }, kCannotOpenOutput, true},
      {"DecryptFile", WriterKind::kReplaces,
       [](const std::string& target) { return DecryptFile(EncryptedPath(), target, kSha1); },
       [](rlim_t) { return kCannotWrite; }, kCannotOpenOutput, true},
      {"SaveToFile", WriterKind::kReplaces,
       [](const std::string& target) {
         // A new generator on each call writes different bytes each time, so this row is compared
         // by size only.
         return NewObject<ov::Cov_c_PRNGenerator>().Call("SaveToFile", {Var::Str8(target)});
       },
       [](rlim_t) { return kCannotSaveSeed; }, kCannotOpenOutput, false},
      {"WipeFile", WriterKind::kWipes,
       [](const std::string& target) { return NewObject<ov::Cov_c_Library>().Call("WipeFile", {Var::Str8(target)}); },
       [](rlim_t) { return kCannotWrite; }, kCannotOpenInput, false},
      {"Certificate.ExportToFile", WriterKind::kReplaces,
       [](const std::string& target) {
         SignedCertificate made;
         return made.certificate.Call("ExportToFile", {Var::I4(ORVANE_EXPORT_FORMAT_PEM), Var::I4(0), Var::NullStr(),
                                                       Var::Str8(target), Var::I4(1)});
       },
       [](rlim_t) { return kCannotWrite; }, kCannotOpenOutput, true},
      {"Certificate.ExportToFile (no overwrite)", WriterKind::kCreatesNew,
       [](const std::string& target) {
         SignedCertificate made;
         // The last argument is 0 here and 1 in the row above: this row must refuse an existing
         // target, that one replaces it.
         return made.certificate.Call("ExportToFile", {Var::I4(ORVANE_EXPORT_FORMAT_DER), Var::I4(0), Var::NullStr(),
                                                       Var::Str8(target), Var::I4(0)});
       },
       [](rlim_t) { return kCannotWrite; }, kCannotOpenOutput, true},
      {"Certificate.ExportToPKCS12File", WriterKind::kReplaces,
       [](const std::string& target) {
         SignedCertificate made;
         // The password is repeated in the openssl pkcs12 check of MakeInputs and must match it
         // there.
         return made.certificate.Call("ExportToPKCS12File", {Var::Str8(target), Var::I4(1), Var::Str8("p12 password"),
                                                             Var::Str8("friendly"), Var::Dispatch(made.key.get())});
       },
       [](rlim_t) { return kCannotWrite; }, kCannotOpenOutput, false},
  };
  return writers;
}

void MakeInputs() {
  static bool inputs_made = false;
  if (inputs_made) return;
  int status = 0;
  // With -traditional the PEM header reads "BEGIN RSA PRIVATE KEY", which the assertion below
  // looks for. The key must be stored before a certificate writer forks, since the child reads it
  // from inherited memory.
  CertificateKeyPem() = ovtest::RunCommand("openssl genrsa -traditional 1024 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(CertificateKeyPem().find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  const std::vector<uint8_t> plain = ovtest::Pattern(kPlainSize, 1);
  MakeFile(PlainPath(), plain, 0644);
  // Needed before the loop below, because the DecryptFile row reads this file.
  const Outcome made = RunInChild({}, [] { return EncryptFile(PlainPath(), EncryptedPath()); });
  ASSERT_TRUE(made.completed && made.status == S_OK) << made.description;
  // Makes the file readable for unprivileged children whatever mode the library created it with.
  fs::permissions(EncryptedPath(), fs::perms(0644));
  const std::string reference_dir = Base() + "/reference";
  // An earlier attempt that failed midway may have left files here, and the no-overwrite row needs
  // its target to be absent.
  fs::remove_all(reference_dir);
  fs::create_directories(reference_dir);
  for (const Writer& w : Writers()) {
    // A wipe deletes its target, so there is no output to keep.
    if (w.kind == WriterKind::kWipes) continue;
    const std::string probe = reference_dir + "/" + w.name;
    const Outcome outcome = RunInChild({}, [&] { return w.call(probe); });
    ASSERT_TRUE(outcome.completed && outcome.status == S_OK) << w.name << ": " << outcome.description;
    References()[w.name] = ovtest::ReadFile(probe);
    ASSERT_FALSE(References()[w.name].empty()) << w.name;
  }
  // The references checked against what does not come from the writers:
  // the plain file, the independent encoder of the encrypted layout, and
  // the openssl command.
  ASSERT_EQ(References()["DecryptFile"], plain);
  // The content is random, which leaves the size as the only thing to compare.
  ASSERT_EQ(References()["SaveToFile"].size(), 1024u);
  // Hex digits of each byte, with a zero byte after it for UTF-16LE, which is right for ASCII text
  // only: "d" becomes 6400 as UTF-16 and 64 without. The pass phrase goes to the encoder in the
  // wide form, the salt byte for byte.
  auto hex = [](const std::string& text, bool utf16) {
    std::string out;
    char two[3];
    for (unsigned char c : text) {
      std::snprintf(two, sizeof two, "%02x", c);
      out += two;
      if (utf16) out += "00";
    }
    return out;
  };
  const std::string encoded = reference_dir + "/encoded";
  const std::string jobs = reference_dir + "/jobs.json";
  ovtest::WriteFile(jobs, [&] {
    const std::string json = "[{\"algorithm\":" + std::to_string(kBlowfishCbc) + ",\"pass_hex\":\"" + hex(kPass, true) +
                             "\",\"salt_hex\":\"" + hex(kSalt, false) + "\",\"digest\":\"sha1\",\"plain\":\"" +
                             PlainPath() + "\",\"out\":\"" + encoded + "\"}]";
    return std::vector<uint8_t>(json.begin(), json.end());
  }());
  const std::string script = std::string(OV_SOURCE_DIR) + "/tests/library/encrypted_file_reference.py";
  std::string output = ovtest::RunCommand(std::string(OV_PYTHON) + " " + ovtest::ShellQuote(script) + " " +
                                              ovtest::ShellQuote(jobs) + " 2>&1",
                                          &status);
  ASSERT_EQ(status, 0) << output;
  // Compares the library's encryption with the encoder's, byte for byte; this works because pass
  // phrase, salt and plain file are the same for both.
  ASSERT_EQ(References()["EncryptFile"], ovtest::ReadFile(encoded));
  const std::string dir = ovtest::ShellQuote(reference_dir) + "/";
  for (const std::string& check :
       {"openssl x509 -noout -in " + dir + "'Certificate.ExportToFile'",
        "openssl x509 -noout -inform DER -in " + dir + "'Certificate.ExportToFile (no overwrite)'",
        "openssl pkcs12 -legacy -noout -passin 'pass:p12 password' -in " + dir + "'Certificate.ExportToPKCS12File'"}) {
    // The exit status shows whether openssl could parse the export; its error text is captured for
    // the assertion message.
    output = ovtest::RunCommand(check + " 2>&1", &status);
    ASSERT_EQ(status, 0) << check << ": " << output;
  }
  // Set only at the end: a failed assertion returns earlier, and the next call starts again from
  // the key.
  inputs_made = true;
}

// For a wipe row, or before MakeInputs has run, the lookup inserts and returns an empty vector.
const std::vector<uint8_t>& ReferenceOutput(const Writer& w) { return References()[w.name]; }

bool IsCompleteOutput(const Writer& w, const std::vector<uint8_t>& bytes) {
  const std::vector<uint8_t>& reference = ReferenceOutput(w);
  // A decrypted file cut at 65536 of its 100000 bytes fails either test, while two seed files of
  // 1024 bytes pass although their content differs.
  return w.deterministic ? bytes == reference : bytes.size() == reference.size();
}

const std::vector<uint8_t>& ExistingContent() {
  // At 150000 bytes it exceeds the 100000 of the plain file, so a decryption that overwrote it
  // without truncating would leave 50000 old bytes at the end.
  static const std::vector<uint8_t> bytes = ovtest::Pattern(150000, 99);
  return bytes;
}

const std::vector<uint8_t>& WipeContent() {
  static const std::vector<uint8_t> bytes = ovtest::Pattern(70000, 98);
  return bytes;
}

Snapshot Snap(const std::string& dir) {
  Snapshot snap;
  // A missing directory gives the same empty snapshot as an empty one.
  if (!fs::exists(dir)) return snap;
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string path = item.path().string();
    struct stat st;
    // lstat describes a symbolic link itself and not its target. An entry that cannot be examined,
    // for instance because it has just vanished, is left out.
    if (lstat(path.c_str(), &st) != 0) continue;
    Entry e;
    e.type = st.st_mode & S_IFMT;
    // Keeps the setuid, setgid and sticky bits too: a st_mode of 0100644 splits into type 0100000
    // and mode 0644.
    e.mode = st.st_mode & 07777;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    // Entry's comparison includes the inode, so a file replaced by a new one differs from the old
    // even when the bytes are equal.
    e.inode = st.st_ino;
    e.links = st.st_nlink;
    if (S_ISREG(st.st_mode)) {
      e.content = ovtest::ReadFile(path);
    } else if (S_ISLNK(st.st_mode)) {
      const std::string target = fs::read_symlink(item.path()).string();
      e.content.assign(target.begin(), target.end());
    }
    // The map sorts by name, so the order in which the directory lists its entries does not affect
    // comparisons.
    snap[item.path().filename().string()] = std::move(e);
  }
  return snap;
}

std::string Describe(const Snapshot& snap) {
  std::string out;
  for (const auto& [name, e] : snap) {
    char line[160];
    // The shift drops the twelve permission bits, so in octal a regular file shows type 10, a
    // directory 4 and a symbolic link 12. Long names are cut to 40 bytes to leave room for the
    // numbers.
    std::snprintf(line, sizeof line, " [%.40s%s type %o mode %o owner %u:%u inode %lu links %lu size %zu]",
                  name.c_str(), name.size() > 40 ? "..." : "", e.type >> 12, e.mode, e.uid, e.gid,
                  static_cast<unsigned long>(e.inode), static_cast<unsigned long>(e.links), e.content.size());
    out += line;
  }
  return out.empty() ? " (empty)" : out;
}

void MakeFile(const std::string& path, const std::vector<uint8_t>& bytes, unsigned mode, uid_t uid, gid_t gid) {
  ovtest::WriteFile(path, bytes);
  // Giving a file to another user requires root. The mode is set after the owner because chown may
  // clear the setuid and setgid bits, and chmod also overrides what the umask removed.
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

}  // namespace diskfaults
