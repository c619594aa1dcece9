// What a path names, for callers that replace files by renaming a new one
// over them and must not rename over something that is not a plain file.
#ifndef OVOS_PATHS_H
#define OVOS_PATHS_H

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

}  // namespace ovos

#endif  // OVOS_PATHS_H
