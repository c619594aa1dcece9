// Replacing an output file keeps that file: every method that writes files,
// called as root and as an unprivileged user (each call in a child of its
// own), against the targets where a rename would change what the file is:
// its mode, its owner, a second hard link, a long name or path, a
// directory the caller cannot write, a sticky directory, a disk without
// room for the old and the new file at once, symbolic links, and a pipe
// without a reader. After every call the directory is compared entry by
// entry (type, mode, owner, inode, link count, content or link text), the
// child's temporary directory must be empty, and the code and the system
// error text are checked.
//
// The suite needs root: it makes files of other owners and mounts small
// file systems in a mount namespace of its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace diskfaults;

constexpr int kSha1 = 1;
constexpr int kMd5 = 3;

enum class Who { kRoot, kUser };
const Who kEveryone[] = {Who::kRoot, Who::kUser};
const char* NameOf(Who who) { return who == Who::kRoot ? "root" : "an unprivileged user"; }
uid_t Own(Who who) { return who == Who::kRoot ? 0 : kNobody; }

// What a call leaves behind.
enum class Result {
  kRefused,    // failed; the directory exactly as it was
  kRenamed,    // a new file (new inode) holds the output under the target's name
  kInPlace,    // the target's own inode holds the output
  kCreated,    // a file that did not exist holds the output
  kRemoved,    // the wipe: the name is gone
  kWipedKept,  // the wipe: overwritten, but its name could not be removed
};

struct Want {
  Result result;
  HRESULT code = S_OK;
  const char* system_text = nullptr;  // the text after "System error: "
  // The file that holds the output (kRenamed, kInPlace, kCreated).
  unsigned mode = 0;
  uid_t owner = 0;  // owner and group alike
  nlink_t links = 1;
};

Want Refused(HRESULT code, int err) { return {Result::kRefused, code, std::strerror(err)}; }

// The output of a writer that replaces, or the refusal of one that must
// create a new file.
Want Output(const Writer& w, Result result, unsigned mode, uid_t owner, nlink_t links = 1) {
  if (w.kind == WriterKind::kCreatesNew && result != Result::kCreated) return Refused(w.open_failure, EEXIST);
  return {result, S_OK, nullptr, mode, owner, links};
}

struct Scene {
  std::string dir;                   // the directory that is compared
  std::string target;                // what the writer is given
  std::string holder;                // the entry of dir that holds the output (or is wiped)
  std::vector<std::string> also;     // entries that are the holder's file under other names
  std::function<void()> cleanup;     // after the checks
};

struct Case {
  const char* what;
  // Makes the scene inside base (a fresh directory, mode 0777, root's) for
  // a call of w by who.
  std::function<Scene(const std::string& base, const Writer& w, Who who)> make;
  // What the call must do; nothing for a writer the case does not apply to.
  std::function<std::optional<Want>(const Writer& w, Who who)> want;
};

const std::vector<uint8_t>& OldContent(const Writer& w) {
  return w.kind == WriterKind::kWipes ? WipeContent() : ExistingContent();
}

Scene FileScene(const std::string& dir, const std::string& name, const std::vector<uint8_t>& content, unsigned mode,
                uid_t owner) {
  MakeFile(dir + "/" + name, content, mode, owner, owner);
  return {dir, dir + "/" + name, name, {}, nullptr};
}

// A file system of 1 MiB, full once the scene is made: the target holds
// old bytes and a filler takes every free block.
Scene FullDiskScene(const std::string& base, const std::vector<uint8_t>& old, Who who) {
  EXPECT_EQ(mount("tmpfs", base.c_str(), "tmpfs", 0, "size=1m,mode=0777"), 0) << std::strerror(errno);
  Scene scene = FileScene(base, "t", old, 0644, Own(who));
  const int fd = open((base + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  EXPECT_GE(fd, 0);
  const std::vector<uint8_t> block(4096, 0xEE);
  while (write(fd, block.data(), block.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
  scene.cleanup = [base] { umount2(base.c_str(), MNT_DETACH); };
  return scene;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"an existing 0664 file",
       [](const std::string& base, const Writer& w, Who who) { return FileScene(base, "t", OldContent(w), 0664, Own(who)); },
       [](const Writer& w, Who who) -> std::optional<Want> {
         if (w.kind == WriterKind::kWipes) return Want{Result::kRemoved};
         return Output(w, Result::kRenamed, 0664, Own(who));
       }},
      {"a file of another user, writable by the caller",
       [](const std::string& base, const Writer& w, Who) { return FileScene(base, "t", OldContent(w), 0666, kSomeoneElse); },
       [](const Writer& w, Who who) -> std::optional<Want> {
         if (w.kind == WriterKind::kWipes) return Want{Result::kRemoved};
         // Only root may give a new file another owner.
         return Output(w, who == Who::kRoot ? Result::kRenamed : Result::kInPlace, 0666, kSomeoneElse);
       }},
      {"a file with a second hard link",
       [](const std::string& base, const Writer& w, Who who) {
         Scene scene = FileScene(base, "t", OldContent(w), 0644, Own(who));
         EXPECT_EQ(link(scene.target.c_str(), (base + "/second").c_str()), 0);
         scene.also = {"second"};
         return scene;
       },
       [](const Writer& w, Who who) -> std::optional<Want> {
         if (w.kind == WriterKind::kWipes) return Want{Result::kRemoved};
         return Output(w, Result::kInPlace, 0644, Own(who), 2);
       }},
      {"an existing file with a name of 255 bytes",
       [](const std::string& base, const Writer& w, Who who) {
         return FileScene(base, std::string(255, 'n'), OldContent(w), 0644, Own(who));
       },
       [](const Writer& w, Who who) -> std::optional<Want> {
         if (w.kind == WriterKind::kWipes) return Want{Result::kRemoved};
         return Output(w, Result::kRenamed, 0644, Own(who));
       }},
      {"a new file at a path of 4095 bytes",
       [](const std::string& base, const Writer& w, Who who) {
         std::string dir = base;
         while (dir.size() + 1 + 200 + 1 + 20 < 4095) {
           dir += "/" + std::string(200, 'd');
           EXPECT_EQ(mkdir(dir.c_str(), 0777), 0) << std::strerror(errno);
           chmod(dir.c_str(), 0777);
         }
         const std::string name(4095 - dir.size() - 1, 'f');
         Scene scene{dir, dir + "/" + name, name, {}, nullptr};
         EXPECT_EQ(scene.target.size(), 4095u);
         if (w.kind == WriterKind::kWipes) MakeFile(scene.target, WipeContent(), 0644, Own(who), Own(who));
         return scene;
       },
       [](const Writer& w, Who who) -> std::optional<Want> {
         if (w.kind == WriterKind::kWipes) return Want{Result::kRemoved};
         return Output(w, Result::kCreated, 0600, Own(who));
       }},
      {"a writable file in a directory the caller cannot write",
       [](const std::string& base, const Writer& w, Who) {
         Scene scene = FileScene(base, "t", OldContent(w), 0666, 0);
         chmod(base.c_str(), 0555);
         scene.cleanup = [base] { chmod(base.c_str(), 0777); };
         return scene;
       },
       [](const Writer& w, Who who) -> std::optional<Want> {
         // Root may write any directory.
         if (w.kind == WriterKind::kWipes)
           return who == Who::kRoot ? Want{Result::kRemoved} : Want{Result::kWipedKept, E_FAIL, std::strerror(EACCES)};
         return Output(w, who == Who::kRoot ? Result::kRenamed : Result::kInPlace, 0666, 0);
       }},
      {"another user's writable file in a sticky directory",
       [](const std::string& base, const Writer& w, Who) {
         Scene scene = FileScene(base, "t", OldContent(w), 0666, kSomeoneElse);
         chmod(base.c_str(), 01777);
         return scene;
       },
       [](const Writer& w, Who who) -> std::optional<Want> {
         if (w.kind == WriterKind::kWipes)
           return who == Who::kRoot ? Want{Result::kRemoved} : Want{Result::kWipedKept, E_FAIL, std::strerror(EPERM)};
         return Output(w, who == Who::kRoot ? Result::kRenamed : Result::kInPlace, 0666, kSomeoneElse);
       }},
      {"a full disk where the old file has room for the new content",
       [](const std::string& base, const Writer& w, Who who) { return FullDiskScene(base, OldContent(w), who); },
       [](const Writer& w, Who who) -> std::optional<Want> {
         if (w.kind == WriterKind::kWipes) return Want{Result::kRemoved};
         return Output(w, Result::kInPlace, 0644, Own(who));
       }},
      {"a full disk where the old file has no room for the new content",
       [](const std::string& base, const Writer&, Who who) { return FullDiskScene(base, {'o'}, who); },
       [](const Writer& w, Who who) -> std::optional<Want> {
         if (w.kind == WriterKind::kWipes) return Want{Result::kRemoved};
         // The old file's one block holds a small output.
         if (ReferenceOutput(w).size() <= 4096) return Output(w, Result::kInPlace, 0644, Own(who));
         if (w.kind == WriterKind::kCreatesNew) return Refused(w.open_failure, EEXIST);
         return Refused(w.write_failure(1u << 30), ENOSPC);
       }},
      {"a symbolic link to a file",
       [](const std::string& base, const Writer& w, Who who) {
         Scene scene = FileScene(base, "real", OldContent(w), 0644, Own(who));
         EXPECT_EQ(symlink("real", (base + "/t").c_str()), 0);
         scene.target = base + "/t";
         return scene;
       },
       [](const Writer& w, Who who) -> std::optional<Want> {
         // The wipe overwrites the file the link names and removes the link.
         if (w.kind == WriterKind::kWipes) return std::nullopt;
         return Output(w, Result::kRenamed, 0644, Own(who));
       }},
      {"a dangling symbolic link",
       [](const std::string& base, const Writer&, Who) {
         EXPECT_EQ(symlink("made", (base + "/t").c_str()), 0);
         return Scene{base, base + "/t", "made", {}, nullptr};
       },
       [](const Writer& w, Who who) -> std::optional<Want> {
         if (w.kind == WriterKind::kWipes) return Refused(w.open_failure, ENOENT);
         return Output(w, Result::kCreated, 0600, Own(who));
       }},
      {"a loop of symbolic links",
       [](const std::string& base, const Writer&, Who) {
         EXPECT_EQ(symlink("u", (base + "/t").c_str()), 0);
         EXPECT_EQ(symlink("t", (base + "/u").c_str()), 0);
         return Scene{base, base + "/t", "t", {}, nullptr};
       },
       [](const Writer& w, Who) -> std::optional<Want> { return Refused(w.open_failure, ELOOP); }},
      {"a pipe without a reader",
       [](const std::string& base, const Writer&, Who who) {
         const std::string fifo = base + "/t";
         EXPECT_EQ(mkfifo(fifo.c_str(), 0666), 0);
         chown(fifo.c_str(), Own(who), Own(who));
         return Scene{base, fifo, "t", {}, nullptr};
       },
       // The other writers write a pipe as it is, and so wait for a reader.
       [](const Writer& w, Who) -> std::optional<Want> {
         if (w.kind != WriterKind::kWipes) return std::nullopt;
         return Refused(kNoFileSize, ENXIO);
       }},
  };
  return cases;
}

class Replacement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(geteuid(), 0u) << "the suite makes files of other users and mounts file systems: run it as root";
    // A mount namespace of this process's own, so that the file systems it
    // mounts are nobody else's and end with it.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    MakeInputs();
  }

  void SetUp() override {
    root_ = Base() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms(0777));
  }
  void TearDown() override {
    std::printf("replacement cases tried: %d\n", cases_);
    fs::remove_all(root_);
  }

  // A fresh directory for one call.
  std::string FreshDir() {
    const std::string dir = root_ + "/" + std::to_string(++cases_);
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(0777));
    return dir;
  }

  // Runs call as who on the scene and checks what it left behind.
  void Check(const std::string& label, const Scene& scene, const Writer& w, Who who, const Want& want,
             const std::function<ovtest::CallResult()>& call) {
    const Snapshot before = Snap(scene.dir);
    const Outcome outcome = RunInChild({std::nullopt, who == Who::kUser, 20}, call);
    ASSERT_TRUE(outcome.completed) << label << ": the child did not report back";
    EXPECT_EQ(outcome.status, want.code) << label << ": " << outcome.description;
    if (want.system_text != nullptr) {
      EXPECT_NE(outcome.description.find(std::string("System error: ") + want.system_text), std::string::npos)
          << label << ": " << outcome.description;
    }
    EXPECT_TRUE(Snap(ChildTempDir()).empty()) << label << ": left in TMPDIR" << Describe(Snap(ChildTempDir()));
    const Snapshot after = Snap(scene.dir);
    if (want.result == Result::kRefused) {
      EXPECT_EQ(after, before) << label << ": before" << Describe(before) << "\nafter" << Describe(after);
      return;
    }
    // Nothing but the holder and its other names changed.
    Snapshot rest_before = before, rest_after = after;
    for (const std::string& name : scene.also) rest_before.erase(name), rest_after.erase(name);
    rest_before.erase(scene.holder);
    rest_after.erase(scene.holder);
    EXPECT_EQ(rest_after, rest_before) << label << ": before" << Describe(before) << "\nafter" << Describe(after);

    const auto was = before.find(scene.holder);
    const auto now = after.find(scene.holder);
    if (want.result == Result::kRemoved || want.result == Result::kWipedKept) {
      ASSERT_NE(was, before.end()) << label;
      // Every other name of the file keeps it, overwritten.
      std::vector<std::string> kept = scene.also;
      if (want.result == Result::kWipedKept) kept.push_back(scene.holder);
      else EXPECT_EQ(now, after.end()) << label << ": not removed";
      for (const std::string& name : kept) {
        ASSERT_EQ(after.count(name), 1u) << label << ": " << name;
        const Entry& e = after.at(name);
        EXPECT_EQ(e.inode, was->second.inode) << label << ": " << name;
        EXPECT_EQ(e.content.size(), was->second.content.size()) << label << ": " << name;
        EXPECT_NE(e.content, was->second.content) << label << ": " << name << " not overwritten";
      }
      return;
    }
    ASSERT_NE(now, after.end()) << label << ": no output" << Describe(after);
    const Entry& out = now->second;
    EXPECT_EQ(out.type, static_cast<unsigned>(S_IFREG)) << label;
    EXPECT_TRUE(IsCompleteOutput(w, out.content)) << label << ": output of " << out.content.size() << " bytes";
    EXPECT_EQ(out.mode, want.mode) << label;
    EXPECT_EQ(out.uid, want.owner) << label;
    EXPECT_EQ(out.gid, want.owner) << label;
    EXPECT_EQ(out.links, want.links) << label;
    switch (want.result) {
      case Result::kCreated:
        EXPECT_EQ(was, before.end()) << label;
        break;
      case Result::kRenamed:
        ASSERT_NE(was, before.end()) << label;
        EXPECT_NE(out.inode, was->second.inode) << label << ": not replaced by a new file";
        break;
      default:
        ASSERT_NE(was, before.end()) << label;
        EXPECT_EQ(out.inode, was->second.inode) << label << ": not written in place";
        break;
    }
    for (const std::string& name : scene.also) {
      ASSERT_EQ(after.count(name), 1u) << label << ": " << name;
      EXPECT_EQ(after.at(name), out) << label << ": " << name << " is no longer the same file";
    }
  }

  std::string root_;
  int cases_ = 0;
};

TEST_F(Replacement, EveryWriterKeepsWhatTheTargetIsOrRefusesWithTheRealReason) {
  for (const Case& c : Cases()) {
    for (const Writer& w : Writers()) {
      for (Who who : kEveryone) {
        const std::optional<Want> want = c.want(w, who);
        if (!want) continue;
        const Scene scene = c.make(FreshDir(), w, who);
        Check(std::string(w.name) + " as " + NameOf(who) + ", " + c.what, scene, w, who, *want,
              [&] { return w.call(scene.target); });
        if (scene.cleanup) scene.cleanup();
      }
    }
  }
}

// Input and output the same file, on both ways of replacing it: the output
// is complete and the file is still the one it was where it must be. A
// decryption whose digest check fails leaves the file as it was.
TEST_F(Replacement, InputAsOutputOnEveryPath) {
  const Writer& encrypt = Writers()[0];
  const Writer& decrypt = Writers()[1];
  ASSERT_STREQ(encrypt.name, "EncryptFile");
  ASSERT_STREQ(decrypt.name, "DecryptFile");
  const std::vector<uint8_t> plain = ovtest::ReadFile(PlainPath());
  const std::vector<uint8_t> encrypted = ovtest::ReadFile(EncryptedPath());
  struct Where {
    const char* what;
    bool hard_link;  // in place
  };
  for (Where where : {Where{"a file of its own", false}, Where{"a file with a second hard link", true}}) {
    for (Who who : kEveryone) {
      const std::string label = std::string(where.what) + " as " + NameOf(who);
      const std::string dir = FreshDir();
      Scene scene = FileScene(dir, "f", plain, 0640, Own(who));
      if (where.hard_link) {
        ASSERT_EQ(link(scene.target.c_str(), (dir + "/second").c_str()), 0);
        scene.also = {"second"};
      }
      const Result way = where.hard_link ? Result::kInPlace : Result::kRenamed;
      const nlink_t links = where.hard_link ? 2 : 1;
      Check(label + ": EncryptFile", scene, encrypt, who, Want{way, S_OK, nullptr, 0640, Own(who), links},
            [&] { return EncryptFile(scene.target, scene.target); });
      EXPECT_EQ(ovtest::ReadFile(scene.target), encrypted) << label;
      Check(label + ": DecryptFile with the wrong digest", scene, decrypt, who,
            Want{Result::kRefused, kSignatureMismatch}, [&] { return DecryptFile(scene.target, scene.target, kMd5); });
      Check(label + ": DecryptFile", scene, decrypt, who, Want{way, S_OK, nullptr, 0640, Own(who), links},
            [&] { return DecryptFile(scene.target, scene.target, kSha1); });
      EXPECT_EQ(ovtest::ReadFile(scene.target), plain) << label;
    }
  }
}

}  // namespace
