// Disk faults for every method that writes files: a file-size limit
// (RLIMIT_FSIZE with SIGXFSZ ignored, so writes past it fail with EFBIG), a
// directory that does not exist, one removed between two calls, and one the
// caller may not write to. Each call runs in a forked child that loads the
// library itself, so the limits and the dropped privileges never touch the
// test process (which never loads the library, and so has no threads to
// fork). After every failing call the directory must be exactly as it was:
// an existing target byte for byte, an absent one still absent, and no
// temporary file left; at the limit that just fits, the call succeeds.
//
// Adding a method that writes files is one row in Writers().
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "certificate/Cov_c_Certificate.h"
#include "frame/module.h"
#include "keys/Cov_c_RSAKey.h"
#include "library/Cov_c_Library.h"
#include "random/Cov_c_PRNGenerator.h"
#include "random/prng_state.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using ovtest::CallResult;
using ovtest::Object;
using ovtest::Var;

constexpr HRESULT kCannotOpenInput = static_cast<HRESULT>(0xC2050205);
constexpr HRESULT kCannotOpenOutput = static_cast<HRESULT>(0xC2050206);
constexpr HRESULT kCannotWriteLength = static_cast<HRESULT>(0xC2050208);
constexpr HRESULT kCannotWrite = static_cast<HRESULT>(0xC205020A);
constexpr HRESULT kCannotSaveSeed = static_cast<HRESULT>(0xC2050250);

constexpr int kBlowfishCbc = 19;
constexpr int kSha1 = 1;
const char kPass[] = "disk fault pass phrase";
const char kSalt[] = "salt of sixteen+";
constexpr size_t kPlainSize = 100000;  // beyond one 64 KiB output buffer

// --- Files ---------------------------------------------------------------------------

using ovtest::Pattern;
using ovtest::ReadFile;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, fs::perms perms = fs::perms(0644)) {
  ovtest::WriteFile(path, bytes);
  fs::permissions(path, perms);
}

// Every entry of a directory with its content (directories as empty).
using Snapshot = std::map<std::string, std::vector<uint8_t>>;
Snapshot Snap(const std::string& dir) {
  Snapshot snap;
  if (!fs::exists(dir)) return snap;
  for (const auto& entry : fs::directory_iterator(dir))
    snap[entry.path().filename().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : std::vector<uint8_t>{};
  return snap;
}

std::string Names(const Snapshot& snap) {
  std::string names;
  for (const auto& [name, bytes] : snap) names += name + "(" + std::to_string(bytes.size()) + ") ";
  return names;
}

// A directory every user may read, so that an unprivileged child reaches
// the inputs; the test's own temporary directory is private.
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

// --- Children ------------------------------------------------------------------------

struct ChildLimits {
  std::optional<rlim_t> file_size;  // RLIMIT_FSIZE
  bool unprivileged = false;        // drop root (or rely on the mode bits when not root)
};

struct Outcome {
  bool completed = false;  // the child reported back
  HRESULT status = S_OK;
  std::string description;
};

// Runs call in a forked child with the library loaded there. The child
// reports the call's status and description through a pipe and leaves with
// _exit, so nothing of the test process runs in it.
Outcome RunInChild(const ChildLimits& limits, const std::function<CallResult()>& call) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(fds[0]);
    alarm(120);  // a hung call ends the child; the parent sees no report
    if (limits.unprivileged && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    if (limits.file_size) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = *limits.file_size;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    }
    ov::ModuleLoad();
    ov::SetSeedUpdateFrequency(-1);
    const CallResult r = call();
    const uint32_t status = static_cast<uint32_t>(r.status());
    std::string message(reinterpret_cast<const char*>(&status), sizeof status);
    message += r.description;
    size_t done = 0;
    while (done < message.size()) {
      const ssize_t n = write(fds[1], message.data() + done, message.size() - done);
      if (n <= 0) _exit(5);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    message.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  Outcome outcome;
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0 || message.size() < 4) return outcome;
  uint32_t status = 0;
  std::memcpy(&status, message.data(), sizeof status);
  outcome.completed = true;
  outcome.status = static_cast<HRESULT>(status);
  outcome.description = message.substr(4);
  return outcome;
}

template <class T>
Object New() {
  IDispatch* dispatch = nullptr;
  EXPECT_EQ(T::CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  return Object(dispatch);
}

// The certificates' key, made once by the openssl command: with one key the
// exports have the same size in every child.
std::string& CertificateKeyPem() {
  static std::string pem;
  return pem;
}

// A signed certificate and its key, made in the child.
struct SignedCertificate {
  Object key = New<ov::Cov_c_RSAKey>();
  Object certificate = New<ov::Cov_c_Certificate>();
  SignedCertificate() {
    key.Call("ImportPrivateKey", {Var::I4(ORVANE_EXPORT_FORMAT_PEM), Var::NullStr(), Var::Str8(CertificateKeyPem())});
    certificate.Put("serialNumber", Var::Str(u"4660"));
    certificate.Put("subjectFDN", Var::StrArray({u"CN", u"Disk Fault"}));
    certificate.Put("issuerFDN", Var::StrArray({u"CN", u"Disk Fault"}));
    certificate.Put("notBefore", Var::Date(37073.0));
    certificate.Put("notAfter", Var::Date(48031.0));
    certificate.Put("publicKey", Var::Dispatch(key.get()));
    certificate.Call("Sign", {Var::Dispatch(key.get()), Var::I4(kSha1)});
  }
};

// --- The methods that write files -----------------------------------------------------

struct Writer {
  const char* name;
  // Writes (or, for the wipe, destroys) target. Runs in the child.
  std::function<CallResult(const std::string& target)> call;
  // The code of a failed write under a limit of limit bytes.
  std::function<HRESULT(rlim_t limit)> write_failure;
  HRESULT open_failure;            // target unusable: missing, vanished or unwritable directory
  bool target_must_exist = false;  // the wipe destroys an existing file
  bool overwrites = true;          // false: refuses an existing target
};

std::string PlainPath() { return Base() + "/input.plain"; }
std::string EncryptedPath() { return Base() + "/input.enc"; }

CallResult Encrypt(const std::string& in, const std::string& out) {
  return New<ov::Cov_c_Library>().Call("EncryptFile", {Var::I4(kBlowfishCbc), Var::I4(kSha1), Var::Str8(kPass),
                                                       Var::Str8(kSalt), Var::Str8(in), Var::Str8(out)});
}

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"EncryptFile", [](const std::string& target) { return Encrypt(PlainPath(), target); },
       // The four-byte length header is written and flushed first.
       [](rlim_t limit) { return limit < 4 ? kCannotWriteLength : kCannotWrite; }, kCannotOpenOutput},
      {"DecryptFile",
       [](const std::string& target) {
         return New<ov::Cov_c_Library>().Call(
             "DecryptFile", {Var::I4(kBlowfishCbc), Var::I4(kSha1), Var::Str8(kPass), Var::Str8(kSalt),
                             Var::Str8(EncryptedPath()), Var::Str8(target)});
       },
       [](rlim_t) { return kCannotWrite; }, kCannotOpenOutput},
      {"SaveToFile",
       [](const std::string& target) { return New<ov::Cov_c_PRNGenerator>().Call("SaveToFile", {Var::Str8(target)}); },
       [](rlim_t) { return kCannotSaveSeed; }, kCannotOpenOutput},
      {"WipeFile",
       [](const std::string& target) { return New<ov::Cov_c_Library>().Call("WipeFile", {Var::Str8(target)}); },
       [](rlim_t) { return kCannotWrite; }, kCannotOpenInput, true},
      {"Certificate.ExportToFile",
       [](const std::string& target) {
         SignedCertificate made;
         return made.certificate.Call("ExportToFile", {Var::I4(ORVANE_EXPORT_FORMAT_PEM), Var::I4(0), Var::NullStr(),
                                                       Var::Str8(target), Var::I4(1)});
       },
       [](rlim_t) { return kCannotWrite; }, kCannotOpenOutput},
      {"Certificate.ExportToFile (no overwrite)",
       [](const std::string& target) {
         SignedCertificate made;
         return made.certificate.Call("ExportToFile", {Var::I4(ORVANE_EXPORT_FORMAT_DER), Var::I4(0), Var::NullStr(),
                                                       Var::Str8(target), Var::I4(0)});
       },
       [](rlim_t) { return kCannotWrite; }, kCannotOpenOutput, false, false},
      {"Certificate.ExportToPKCS12File",
       [](const std::string& target) {
         SignedCertificate made;
         return made.certificate.Call("ExportToPKCS12File", {Var::Str8(target), Var::I4(1), Var::Str8("p12 password"),
                                                             Var::Str8("friendly"), Var::Dispatch(made.key.get())});
       },
       [](rlim_t) { return kCannotWrite; }, kCannotOpenOutput},
  };
  return writers;
}

// The existing target of the rows that replace a file: larger than any
// output, so that a torn replacement would show.
const std::vector<uint8_t>& ExistingContent() {
  static const std::vector<uint8_t> bytes = Pattern(150000, 99);
  return bytes;
}

// The file a wipe works on: beyond every limit tried below its size.
const std::vector<uint8_t>& WipeContent() {
  static const std::vector<uint8_t> bytes = Pattern(70000, 98);
  return bytes;
}

const std::vector<uint8_t>& ContentFor(const Writer& w) {
  return w.target_must_exist ? WipeContent() : ExistingContent();
}

class DiskFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int status = 0;
    CertificateKeyPem() = ovtest::RunCommand("openssl genrsa -traditional 1024 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(CertificateKeyPem().find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    WriteFile(PlainPath(), Pattern(kPlainSize, 1));
    const Outcome made = RunInChild({}, [] { return Encrypt(PlainPath(), EncryptedPath()); });
    ASSERT_TRUE(made.completed && made.status == S_OK) << made.description;
    fs::permissions(EncryptedPath(), fs::perms(0644));
  }

  void SetUp() override {
    dir_ = Base() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms(0777));  // an unprivileged child may write here
  }
  void TearDown() override {
    // The figure for the record: how many calls this test made under faults.
    std::printf("disk-fault cases tried: %d\n", cases_);
    fs::permissions(dir_, fs::perms(0777));
    fs::remove_all(dir_);
  }

  // Calls the writer on dir/name under limits and checks the outcome: the
  // expected code, and after a failure the directory exactly as before.
  void Expect(const Writer& w, const std::string& dir, const std::string& name, const ChildLimits& limits,
              HRESULT expected, const std::string& what, const char* system_text = nullptr) {
    ++cases_;
    const std::string target = dir + "/" + name;
    const Snapshot before = Snap(dir);
    const bool existed = fs::exists(target);
    const Outcome outcome = RunInChild(limits, [&] { return w.call(target); });
    const std::string label = std::string(w.name) + ": " + what;
    ASSERT_TRUE(outcome.completed) << label << ": the child did not report back";
    EXPECT_EQ(outcome.status, expected) << label << ": " << outcome.description;
    const Snapshot after = Snap(dir);
    if (FAILED(expected)) {
      EXPECT_EQ(after, before) << label << ": before " << Names(before) << "after " << Names(after);
      if (FAILED(outcome.status) && outcome.status != E_FAIL) {
        EXPECT_NE(outcome.description.find("\r\n"), std::string::npos) << label << ": no description";
      }
      if (system_text != nullptr) {
        EXPECT_NE(outcome.description.find(std::string("System error: ") + system_text), std::string::npos)
            << label << ": " << outcome.description;
      }
      return;
    }
    // Success: only the target changed, and it is complete.
    Snapshot others_before = before, others_after = after;
    others_before.erase(name);
    others_after.erase(name);
    EXPECT_EQ(others_after, others_before) << label << ": files beside the target changed";
    if (w.target_must_exist) {
      EXPECT_FALSE(fs::exists(target)) << label;
    } else {
      ASSERT_TRUE(fs::exists(target)) << label;
      if (existed) {
        EXPECT_NE(ReadFile(target), before.at(name)) << label << ": target not replaced";
      }
    }
  }

  // The size of the writer's complete output (for the wipe: of its file).
  size_t OutputSize(const Writer& w) {
    if (w.target_must_exist) return WipeContent().size();
    const std::string probe = dir_ + "/probe";
    const Outcome outcome = RunInChild({}, [&] { return w.call(probe); });
    EXPECT_TRUE(outcome.completed && outcome.status == S_OK) << w.name << ": " << outcome.description;
    const size_t size = fs::exists(probe) ? fs::file_size(probe) : 0;
    fs::remove(probe);
    return size;
  }

  std::string dir_;
  int cases_ = 0;
};

TEST_F(DiskFaults, FileSizeLimitsFailTheWriteAndKeepWhatWasThere) {
  for (const Writer& w : Writers()) {
    const size_t full = OutputSize(w);
    ASSERT_GT(full, 0u) << w.name;
    std::vector<rlim_t> limits = {0, 1, 3, 4, 5, 511, 4096, 65535, 65536, 65537, full / 2, full - 1};
    // Targets: none, an existing larger file, an existing small one.
    struct Target {
      const char* what;
      std::optional<std::vector<uint8_t>> content;
    };
    std::vector<Target> targets;
    if (w.target_must_exist) {
      targets = {{"existing file", WipeContent()}};
    } else {
      targets = {{"no file", std::nullopt}};
      if (w.overwrites) {
        targets.push_back({"larger existing file", ExistingContent()});
        targets.push_back({"small existing file", std::vector<uint8_t>{'o', 'l', 'd', '\n'}});
      }
    }
    for (const Target& t : targets) {
      for (rlim_t limit : limits) {
        if (limit >= full) continue;
        if (t.content) WriteFile(dir_ + "/target", *t.content, fs::perms(0666));
        const HRESULT code = w.write_failure(limit);
        Expect(w, dir_, "target", {limit, false}, code, std::string(t.what) + ", limit " + std::to_string(limit),
               std::strerror(EFBIG));
        fs::remove(dir_ + "/target");
      }
      // Exactly enough room: the whole output fits.
      if (t.content) WriteFile(dir_ + "/target", *t.content, fs::perms(0666));
      Expect(w, dir_, "target", {full, false}, S_OK, std::string(t.what) + ", limit = size " + std::to_string(full));
      fs::remove(dir_ + "/target");
    }
  }
}

TEST_F(DiskFaults, MissingAndVanishedDirectoriesAreReportedAndNotRecreated) {
  for (const Writer& w : Writers()) {
    // A directory that never existed.
    const std::string missing = dir_ + "/never";
    Expect(w, missing, "target", {}, w.open_failure, "missing directory");
    EXPECT_FALSE(fs::exists(missing)) << w.name;

    // A directory that works for the first call and is gone for the second.
    const std::string vanishing = dir_ + "/vanishing";
    fs::create_directory(vanishing);
    fs::permissions(vanishing, fs::perms(0777));
    if (w.target_must_exist) WriteFile(vanishing + "/target", WipeContent(), fs::perms(0666));
    Expect(w, vanishing, "target", {}, S_OK, "before the directory goes");
    fs::remove_all(vanishing);
    if (w.target_must_exist) {
      // Another file for the wipe, then its directory goes too.
      fs::create_directory(vanishing);
      WriteFile(vanishing + "/target", WipeContent(), fs::perms(0666));
      fs::remove_all(vanishing);
    }
    Expect(w, vanishing, "target", {}, w.open_failure, "after the directory went");
    EXPECT_FALSE(fs::exists(vanishing)) << w.name;
  }
}

TEST_F(DiskFaults, UnwritableDirectoriesAndFilesAreRefusedUntouched) {
  const std::string locked = dir_ + "/locked";
  fs::create_directory(locked);
  for (const Writer& w : Writers()) {
    // An existing file the caller may not write, in a directory it may not
    // write either; and no file at all there.
    WriteFile(locked + "/target", ContentFor(w), fs::perms(0644));
    fs::permissions(locked, fs::perms(0555));
    Expect(w, locked, "target", {std::nullopt, true}, w.open_failure, "read-only file, read-only directory");
    if (!w.target_must_exist) {
      fs::permissions(locked, fs::perms(0755));
      fs::remove(locked + "/target");
      fs::permissions(locked, fs::perms(0555));
      Expect(w, locked, "target", {std::nullopt, true}, w.open_failure, "no file, read-only directory");
    }
    fs::permissions(locked, fs::perms(0755));
    fs::remove(locked + "/target");
  }
}

TEST_F(DiskFaults, AWritableFileInAReadOnlyDirectoryIsKeptWhole) {
  // Replacing needs a temporary file beside the target: refused before any
  // byte of the target changes. Only the wipe may overwrite in place, and
  // then reports that it could not delete the file.
  const std::string locked = dir_ + "/locked";
  fs::create_directory(locked);
  for (const Writer& w : Writers()) {
    fs::permissions(locked, fs::perms(0755));
    WriteFile(locked + "/target", ContentFor(w), fs::perms(0666));
    fs::permissions(locked, fs::perms(0555));
    if (!w.target_must_exist) {
      Expect(w, locked, "target", {std::nullopt, true}, w.overwrites ? S_OK : w.open_failure,
             "writable file, read-only directory");
      continue;
    }
    ++cases_;
    const Outcome outcome = RunInChild({std::nullopt, true}, [&] { return w.call(locked + "/target"); });
    ASSERT_TRUE(outcome.completed) << w.name;
    EXPECT_EQ(outcome.status, E_FAIL) << w.name << ": " << outcome.description;
    EXPECT_TRUE(fs::exists(locked + "/target")) << w.name;
    EXPECT_EQ(fs::file_size(locked + "/target"), WipeContent().size()) << w.name;
  }
  fs::permissions(locked, fs::perms(0755));
}

}  // namespace
