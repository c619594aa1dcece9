// What the disk-fault suites share: every method that writes files as a
// row of Writers(), children that make one call each (with the library
// loaded there, under limits or as an unprivileged user), and snapshots of
// a directory that record what each entry is (type, mode, owner, inode,
// links, content or link text).
//
// The test process itself never loads the library, and so has no threads
// to fork; every child reports back through a pipe and leaves with _exit.
#ifndef OV_TESTS_DISK_FAULTS_SUPPORT_H
#define OV_TESTS_DISK_FAULTS_SUPPORT_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "error_codes.h"
#include "ovplatform.h"
#include "test_support.h"

namespace diskfaults {

using namespace ovtest::codes;

// The unprivileged user the children become, and another one that owns
// files the caller did not make.
using ovtest::kNobody;
constexpr uid_t kSomeoneElse = 1234;

// A directory every user may read, so that an unprivileged child reaches
// the inputs; the test's own temporary directory is private.
const std::string& Base();
// The temporary directory (TMPDIR) of every child: scratch files go here
// and must never stay.
const std::string& ChildTempDir();

// --- Children ------------------------------------------------------------------------

struct ChildLimits {
  std::optional<rlim_t> file_size;  // RLIMIT_FSIZE
  bool unprivileged = false;        // run as kNobody, without supplementary groups
  unsigned alarm_seconds = 120;     // a hung call ends the child
};

struct Outcome {
  bool completed = false;  // the child reported back
  HRESULT status = S_OK;
  std::string description;
};

// Runs call in a forked child with the library loaded there.
Outcome RunInChild(const ChildLimits& limits, const std::function<ovtest::CallResult()>& call);

// --- The methods that write files -----------------------------------------------------

enum class WriterKind {
  kReplaces,   // creates the file or replaces its content
  kCreatesNew, // creates the file, refuses an existing one
  kWipes,      // overwrites an existing file in place, then deletes it
};

struct Writer {
  const char* name;
  WriterKind kind;
  // Writes (or, for the wipe, destroys) target. Runs in the child.
  std::function<ovtest::CallResult(const std::string& target)> call;
  // The code of a failed write under a limit of limit bytes.
  std::function<HRESULT(rlim_t limit)> write_failure;
  HRESULT open_failure;  // target unusable: missing, vanished or unwritable directory
  // The output is the same on every call (no random salt or seed).
  bool deterministic;
};

const std::vector<Writer>& Writers();

// Makes the inputs of the writers (the plain and the encrypted file, the
// certificates' key). Call once per test process, before any writer.
void MakeInputs();

// The inputs, and the two file methods on them with the pass phrase and
// salt the inputs were made with (digest: a hash algorithm number).
std::string PlainPath();
std::string EncryptedPath();
ovtest::CallResult EncryptFile(const std::string& in, const std::string& out);
ovtest::CallResult DecryptFile(const std::string& in, const std::string& out, int digest);

// The complete output of w, made once in a child as root.
const std::vector<uint8_t>& ReferenceOutput(const Writer& w);

// Whether bytes are a complete output of w: the reference itself, or for
// a writer with random content one of the same size.
bool IsCompleteOutput(const Writer& w, const std::vector<uint8_t>& bytes);

// The existing target of the rows that replace a file: larger than any
// output, so that a torn replacement would show.
const std::vector<uint8_t>& ExistingContent();
// The file a wipe works on.
const std::vector<uint8_t>& WipeContent();

// --- Snapshots -----------------------------------------------------------------------

struct Entry {
  unsigned type = 0;  // S_IFMT bits
  unsigned mode = 0;  // permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  std::vector<uint8_t> content;  // a regular file's bytes, a link's text
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

// Every entry of dir (not followed into subdirectories).
Snapshot Snap(const std::string& dir);
std::string Describe(const Snapshot& snap);

// Writes bytes to path with the given mode and owner.
void MakeFile(const std::string& path, const std::vector<uint8_t>& bytes, unsigned mode, uid_t uid = 0,
              gid_t gid = 0);

}  // namespace diskfaults

#endif  // OV_TESTS_DISK_FAULTS_SUPPORT_H
