// File-system queries and hints beyond os.h, for callers that replace a
// file by renaming a complete new one over it: what a path names (so that a
// device or a directory is never renamed over), the file a symbolic link
// leads to, and starting the write-back of a new file's data early so that
// the flush before the rename has little left to do.
#ifndef OVOS_FILE_SYSTEM_H
#define OVOS_FILE_SYSTEM_H

#include <string>

namespace ovos {

enum class PathKind {
  kMissing,      // nothing there (or not reachable)
  kRegularFile,  // a plain file
  kDirectory,
  kOther,        // a device, pipe or socket
};

// The kind of what path names, following symbolic links.
PathKind KindOfPath(const char* path);

// The path with every symbolic link of an existing entry resolved, as an
// absolute path; empty when path does not name an existing entry.
std::string ResolvedPath(const char* path);

// Asks the system to start writing the file's changed data to the disk,
// without waiting for it (a hint: File::Sync still makes it durable).
// Returns false when the system refused; nothing depends on it.
bool StartWriteBack(const char* path);

}  // namespace ovos

#endif  // OVOS_FILE_SYSTEM_H
