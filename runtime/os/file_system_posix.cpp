// POSIX implementation of the file-system queries and hints.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "file_system.h"

namespace ovos {

PathKind KindOfPath(const char* path) {
  if (!path) {
    errno = EINVAL;
    return PathKind::kMissing;
  }
  struct stat st;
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
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path, nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool StartWriteBack(const char* path) {
  if (!path) {
    errno = EINVAL;
    return false;
  }
  // Write-back works on the file, not the descriptor, so a descriptor of
  // its own serves.
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
  ::close(fd);
  return ok;
}

}  // namespace ovos
