// POSIX implementation of the path queries.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "paths.h"

namespace ovos {

PathKind KindOfPath(const char* path) {
  if (!path) {
    errno = EINVAL;
    return PathKind::kMissing;
  }
  struct stat st;
  // Because stat follows links, a dangling link is reported as missing; so is a path that fails
  // for lack of permission, and only errno tells them apart.
  if (stat(path, &st) != 0) return PathKind::kMissing;
  if (S_ISREG(st.st_mode)) return PathKind::kRegularFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

std::string ResolvedPath(const char* path) {
  if (!path) {
    errno = EINVAL;
    return std::string();
  }
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free, not delete.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path, nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace ovos
