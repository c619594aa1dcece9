// File-system services beyond os.h: what a path names, and the system half
// of writing a file's complete new content (OutputTarget).
//
// OutputTarget does the system calls; frame/output_file.h builds the
// library's writers on it (buffering, wiping, reporting). Use that, not
// this, for an output file of a method.
#ifndef OVOS_FILE_SYSTEM_H
#define OVOS_FILE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "os.h"

namespace ovos {

enum class PathKind {
  kMissing,      // nothing there (or not reachable)
  kRegularFile,  // a plain file
  kDirectory,
  kOther,        // a device, pipe or socket
};

// The kind of what path names, following symbolic links.
PathKind KindOfPath(const char* path);

// --- Writing a file's new content ---------------------------------------------------

// An output file whose new content is staged and moved into place only when
// it is complete, so that a failure before Finish leaves the old file (or
// the absence of one) exactly as it was and no stand-in file behind.
//
// How the content gets there:
//  - kRename: into a stand-in beside the file (a short hidden name in its
//    directory), which has been given the existing file's mode, owner and
//    group, then renamed over it. Readers see the old or the new file,
//    never a mix. A new file gets read and write for its owner only.
//  - kInPlace: where a rename would change what the existing file is (it
//    has more than one name, its directory is not writable, a sticky
//    directory lets only the owner replace it, or its owner and group
//    cannot be given to a new file), into an unnamed scratch file (beside
//    the file if the directory allows, else in the user's temporary
//    directory); Finish then copies it over the file's old content in
//    place, cuts the file to the new length and syncs it. Only a failure
//    during that copy can damage the old content.
//  - kDirect: a device, pipe or socket is written as it is opened.
//
// A symbolic link is followed to the file it names; that file is created if
// it does not exist. A loop of links fails with the system's loop error.
// Every failure leaves the reason in LastError().
class OutputTarget {
 public:
  enum class Way { kNone, kRename, kInPlace, kDirect };

  OutputTarget();
  ~OutputTarget();  // Abandon unless finished
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Prepares path. With create_new the file must not exist yet: its name is
  // claimed at once (and given back by Abandon). Refuses a directory, an
  // existing file the caller cannot open for writing and a place where the
  // file cannot be created.
  bool Prepare(const char* path, bool create_new);

  Way way() const { return way_; }

  // Where the new content goes, positioned at its end. Valid after a
  // successful Prepare until Finish or Abandon.
  File& staging() { return staging_; }

  // Asks the system to start writing the staged data to the disk without
  // waiting for it (a hint; nothing depends on it).
  void StartWriteBack();

  // After a write to the stand-in failed for lack of room: carries on in
  // place when the file already exists (its old blocks then take the new
  // content), copying what was staged before the current position into a
  // scratch file in the user's temporary directory. False, with the reason
  // of the failure before it restored, when that is not possible.
  bool RecoverFromFullDisk();

  // Makes the staged content the file's (rename or copy, see above) and
  // durable. buffer serves an in-place copy. On failure the old file is
  // untouched, except by a failed in-place copy.
  bool Finish(uint8_t* buffer, size_t buffer_size);

  // Drops the staged content, removes a stand-in or a claimed name, and
  // leaves the file as it was. Keeps the last error.
  void Abandon();

 private:
  struct Names;
  bool StageInPlace(bool beside);
  bool CopyInPlace(uint8_t* buffer, size_t buffer_size);
  bool Done(bool ok);  // ends the job after Finish, keeping what succeeded

  Way way_ = Way::kNone;
  File staging_;
  File existing_;  // the existing file, open for writing
  bool claimed_ = false;  // create_new: the name is the file Prepare created
  std::unique_ptr<Names> names_;
};

}  // namespace ovos

#endif  // OVOS_FILE_SYSTEM_H
