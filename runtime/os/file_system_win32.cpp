// Windows implementation of the file-system queries and hints.
#include <windows.h>

#include <string>

#include "file_system.h"

namespace ovos {

namespace {

// Opens path for queries only (no data access), following reparse points,
// directories included.
HANDLE OpenForQuery(const char* path) {
  return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

PathKind KindOfPath(const char* path) {
  if (!path) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return PathKind::kMissing;
  }
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Devices (NUL, CON, named pipes) have no attributes but do open.
    HANDLE h = OpenForQuery(path);
    if (h == INVALID_HANDLE_VALUE) return PathKind::kMissing;
    CloseHandle(h);
    return PathKind::kOther;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kDirectory;
  HANDLE h = OpenForQuery(path);
  if (h == INVALID_HANDLE_VALUE) return PathKind::kRegularFile;  // there, if not openable now
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_DISK ? PathKind::kRegularFile : PathKind::kOther;
}

std::string ResolvedPath(const char* path) {
  if (!path) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return std::string();
  }
  HANDLE h = OpenForQuery(path);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string out(MAX_PATH, '\0');
  DWORD n = GetFinalPathNameByHandleA(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  if (n >= out.size()) {
    out.resize(n + 1);
    n = GetFinalPathNameByHandleA(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= out.size()) return std::string();
  out.resize(n);
  // The system answers in its long form; callers get the ordinary one.
  if (out.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + out.substr(8);
  if (out.rfind("\\\\?\\", 0) == 0) return out.substr(4);
  return out;
}

bool StartWriteBack(const char*) {
  // The platform has no call that starts write-back without waiting for it.
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

}  // namespace ovos
