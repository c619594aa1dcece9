// Windows implementation of the file-system services.
//
// OutputTarget replaces a file by moving a stand-in over it
// (MoveFileEx with write-through); a device or pipe is written as it is.
#include <windows.h>

#include <new>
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

// The path with every reparse point of an existing entry resolved; empty
// when path does not name an existing entry.
std::string ResolvedPath(const char* path) {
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

// A new owner-only file beside target with a short unique name, open for
// reading and writing.
File CreateStandIn(const std::string& target, std::string* path) {
  const size_t cut = target.find_last_of("\\/:");
  const std::string dir = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  FileOptions options;
  options.owner_only = true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[8];
    if (!OsRandom(random, sizeof random)) return File();
    std::string candidate = dir + ".ov";
    for (uint8_t r : random) candidate.push_back(kLetters[r % 36]);
    File file = File::Open(candidate.c_str(), Access::kReadWrite, Disposition::kCreateNew, options);
    if (file.open()) {
      *path = std::move(candidate);
      return file;
    }
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return File();
  }
  return File();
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

struct OutputTarget::Names {
  std::string target;    // the file to replace, reparse points resolved
  std::string stand_in;  // while it exists
};

// Here, where Names is complete.
OutputTarget::OutputTarget() = default;

OutputTarget::~OutputTarget() { Abandon(); }

bool OutputTarget::Prepare(const char* path, bool create_new) {
  Abandon();
  if (!path || !*path) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  names_.reset(new (std::nothrow) Names);
  if (!names_) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  Names& n = *names_;
  if (create_new) {
    File claim = File::Open(path, Access::kWrite, Disposition::kCreateNew);
    if (!claim.open()) return false;
    claim.Close();
    claimed_ = true;
    n.target = path;
  }
  switch (KindOfPath(path)) {
    case PathKind::kDirectory:
      ::SetLastError(ERROR_ACCESS_DENIED);  // what the system answers for a directory opened to write
      return false;
    case PathKind::kOther:
      // A device or pipe is written as it is: there is no stored file to
      // protect, and a move over it would replace the device itself.
      staging_ = File::Open(path, Access::kWrite, Disposition::kOpenExisting);
      if (!staging_.open()) return false;
      way_ = Way::kDirect;
      return true;
    case PathKind::kRegularFile: {
      // Writing in place would have needed write access to the file; the
      // move alone would not ask for it.
      File probe = File::Open(path, Access::kWrite, Disposition::kOpenExisting);
      if (!probe.open()) return false;
      // Through a symbolic link the file it names is replaced, not the link.
      std::string resolved = ResolvedPath(path);
      n.target = resolved.empty() ? std::string(path) : std::move(resolved);
      break;
    }
    case PathKind::kMissing:
      n.target = path;
      break;
  }
  staging_ = CreateStandIn(n.target, &n.stand_in);
  if (!staging_.open()) return false;
  way_ = Way::kRename;
  return true;
}

void OutputTarget::StartWriteBack() {
  // The platform has no call that starts write-back without waiting for it.
}

bool OutputTarget::RecoverFromFullDisk() { return false; }

bool OutputTarget::Finish(uint8_t*, size_t) {
  switch (way_) {
    case Way::kNone:
    case Way::kInPlace:
      ::SetLastError(ERROR_INVALID_HANDLE);
      return false;
    case Way::kDirect:
      return Done(staging_.Close());
    case Way::kRename:
      break;
  }
  Names& n = *names_;
  if (!staging_.Sync() || !staging_.Close()) return false;
  // Write-through: the call returns once the new name is on the disk.
  if (!MoveFileExA(n.stand_in.c_str(), n.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return false;
  n.stand_in.clear();
  return Done(true);
}

void OutputTarget::Abandon() {
  const DWORD saved = ::GetLastError();
  if (staging_.open()) staging_.Close();
  if (existing_.open()) existing_.Close();
  if (names_) {
    if (!names_->stand_in.empty()) DeleteFileA(names_->stand_in.c_str());
    if (claimed_ && !names_->target.empty()) DeleteFileA(names_->target.c_str());
    names_.reset();
  }
  claimed_ = false;
  way_ = Way::kNone;
  ::SetLastError(saved);
}

}  // namespace ovos
