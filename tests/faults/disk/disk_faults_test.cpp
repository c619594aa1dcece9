// Disk faults for every method that writes files: a file-size limit
// (RLIMIT_FSIZE with SIGXFSZ ignored, so writes past it fail with EFBIG), a
// directory that does not exist, one removed between two calls, and one the
// caller may not write to. Each call runs in a forked child (support.h), so
// the limits and the dropped privileges never touch the test process. After
// every failing call the directory must be exactly as it was: an existing
// target byte for byte with its mode, owner, inode and links, an absent one
// still absent, and no temporary file left; at the limit that just fits,
// the call succeeds.
//
// Adding a method that writes files is one row in Writers().
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace diskfaults;

const std::vector<uint8_t>& ContentFor(const Writer& w) {
  return w.kind == WriterKind::kWipes ? WipeContent() : ExistingContent();
}

class DiskFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MakeInputs(); }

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
    const Outcome outcome = RunInChild(limits, [&] { return w.call(target); });
    const std::string label = std::string(w.name) + ": " + what;
    ASSERT_TRUE(outcome.completed) << label << ": the child did not report back";
    EXPECT_EQ(outcome.status, expected) << label << ": " << outcome.description;
    const Snapshot after = Snap(dir);
    EXPECT_TRUE(Snap(ChildTempDir()).empty()) << label << ": left in the temporary directory"
                                              << Describe(Snap(ChildTempDir()));
    if (FAILED(expected)) {
      EXPECT_EQ(after, before) << label << ": before" << Describe(before) << ", after" << Describe(after);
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
    if (w.kind == WriterKind::kWipes) {
      EXPECT_FALSE(fs::exists(target)) << label;
    } else {
      ASSERT_TRUE(fs::exists(target)) << label;
      EXPECT_TRUE(IsCompleteOutput(w, ovtest::ReadFile(target))) << label << ": target not replaced";
    }
  }

  // The size of the writer's complete output (for the wipe: of its file).
  size_t OutputSize(const Writer& w) {
    return w.kind == WriterKind::kWipes ? WipeContent().size() : ReferenceOutput(w).size();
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
    if (w.kind == WriterKind::kWipes) {
      targets = {{"existing file", WipeContent()}};
    } else {
      targets = {{"no file", std::nullopt}};
      if (w.kind == WriterKind::kReplaces) {
        targets.push_back({"larger existing file", ExistingContent()});
        targets.push_back({"small existing file", std::vector<uint8_t>{'o', 'l', 'd', '\n'}});
      }
    }
    for (const Target& t : targets) {
      for (rlim_t limit : limits) {
        if (limit >= full) continue;
        if (t.content) MakeFile(dir_ + "/target", *t.content, 0666);
        const HRESULT code = w.write_failure(limit);
        Expect(w, dir_, "target", {limit, false}, code, std::string(t.what) + ", limit " + std::to_string(limit),
               std::strerror(EFBIG));
        fs::remove(dir_ + "/target");
      }
      // Exactly enough room: the whole output fits.
      if (t.content) MakeFile(dir_ + "/target", *t.content, 0666);
      Expect(w, dir_, "target", {full, false}, S_OK, std::string(t.what) + ", limit = size " + std::to_string(full));
      fs::remove(dir_ + "/target");
    }
  }
}

TEST_F(DiskFaults, MissingAndVanishedDirectoriesAreReportedAndNotRecreated) {
  for (const Writer& w : Writers()) {
    // A directory that never existed.
    const std::string missing = dir_ + "/never";
    Expect(w, missing, "target", {}, w.open_failure, "missing directory", std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(missing)) << w.name;

    // A directory that works for the first call and is gone for the second.
    const std::string vanishing = dir_ + "/vanishing";
    fs::create_directory(vanishing);
    fs::permissions(vanishing, fs::perms(0777));
    if (w.kind == WriterKind::kWipes) MakeFile(vanishing + "/target", WipeContent(), 0666);
    Expect(w, vanishing, "target", {}, S_OK, "before the directory goes");
    fs::remove_all(vanishing);
    if (w.kind == WriterKind::kWipes) {
      // Another file for the wipe, then its directory goes too.
      fs::create_directory(vanishing);
      MakeFile(vanishing + "/target", WipeContent(), 0666);
      fs::remove_all(vanishing);
    }
    Expect(w, vanishing, "target", {}, w.open_failure, "after the directory went", std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(vanishing)) << w.name;
  }
}

TEST_F(DiskFaults, UnwritableDirectoriesAndFilesAreRefusedUntouched) {
  const std::string locked = dir_ + "/locked";
  fs::create_directory(locked);
  for (const Writer& w : Writers()) {
    // An existing file the caller may not write, in a directory it may not
    // write either; and no file at all there.
    MakeFile(locked + "/target", ContentFor(w), 0644);
    fs::permissions(locked, fs::perms(0555));
    // A file that must be new meets the existing one first.
    Expect(w, locked, "target", {std::nullopt, true}, w.open_failure, "read-only file, read-only directory",
           std::strerror(w.kind == WriterKind::kCreatesNew ? EEXIST : EACCES));
    if (w.kind != WriterKind::kWipes) {
      fs::permissions(locked, fs::perms(0755));
      fs::remove(locked + "/target");
      fs::permissions(locked, fs::perms(0555));
      Expect(w, locked, "target", {std::nullopt, true}, w.open_failure, "no file, read-only directory",
             std::strerror(EACCES));
    }
    fs::permissions(locked, fs::perms(0755));
    fs::remove(locked + "/target");
  }
}

}  // namespace
