#include "library/output_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "runtime/os/file_system.h"

namespace ov {

ReplacementFile::ReplacementFile() = default;

ReplacementFile::~ReplacementFile() { Discard(); }

bool ReplacementFile::Open(const std::string& target) {
  Discard();
  if (target.empty() || target.find('\0') != std::string::npos) {
    ovos::SetLastError(ovos::Failure::kInvalidName);
    return false;
  }
  if (buffer_ == nullptr) {
    buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
    if (buffer_ == nullptr) {
      ovos::SetLastError(ovos::Failure::kOutOfMemory);
      return false;
    }
  }
  switch (ovos::KindOfPath(target.c_str())) {
    case ovos::PathKind::kDirectory:
      ovos::SetLastError(ovos::Failure::kIsDirectory);
      return false;
    case ovos::PathKind::kOther: {
      // A device or pipe is written in place: there is no stored file to
      // protect, and renaming over it would replace the device itself.
      file_ = ovos::File::Open(target.c_str(), ovos::Access::kWrite, ovos::Disposition::kOpenExisting);
      direct_ = file_.open();
      return direct_;
    }
    case ovos::PathKind::kRegularFile: {
      // Writing in place would have needed write access to the file; the
      // rename alone would not ask for it.
      ovos::File probe = ovos::File::Open(target.c_str(), ovos::Access::kWrite, ovos::Disposition::kOpenExisting);
      if (!probe.open()) return false;
      // Through a symbolic link the file it names is replaced, not the link.
      std::string resolved = ovos::ResolvedPath(target.c_str());
      target_ = resolved.empty() ? target : std::move(resolved);
      break;
    }
    case ovos::PathKind::kMissing:
      target_ = target;
      break;
  }
  std::string temp;
  ovos::File file = ovos::CreateTempBeside(target_.c_str(), &temp);
  if (!file.open()) {
    target_.clear();
    return false;
  }
  file_ = std::move(file);
  temp_path_ = std::move(temp);
  return true;
}

bool ReplacementFile::Write(const void* data, size_t n) {
  if (!file_.open()) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const size_t piece = std::min(n, kBufferSize - buffered_);
    std::memcpy(buffer_.get() + buffered_, p, piece);
    buffered_ += piece;
    p += piece;
    n -= piece;
    if (buffered_ == kBufferSize && !Flush()) return false;
  }
  return true;
}

bool ReplacementFile::Flush() {
  if (!file_.open()) return false;
  if (buffered_ == 0) return true;
  const bool ok = file_.Write(buffer_.get(), buffered_) == static_cast<int64_t>(buffered_);
  unflushed_ += buffered_;
  buffered_ = 0;
  if (!ok) return false;
  // Let the disk work while the caller computes the next part, so that the
  // flush before the rename waits only for the last few megabytes.
  if (!direct_ && unflushed_ >= kWriteBackInterval) {
    ovos::StartWriteBack(temp_path_.c_str());
    unflushed_ = 0;
  }
  return true;
}

bool ReplacementFile::Commit() {
  if (!file_.open()) return false;
  if (direct_) {
    const bool ok = Flush();
    direct_ = false;
    const bool closed = file_.Close();
    Discard();
    return ok && closed;
  }
  if (!Flush() || !file_.Sync() || !file_.Close() || !ovos::ReplaceFile(temp_path_.c_str(), target_.c_str())) {
    Discard();
    return false;
  }
  temp_path_.clear();
  Discard();
  return true;
}

void ReplacementFile::Discard() {
  const uint32_t saved = ovos::LastError();
  if (file_.open()) file_.Close();
  direct_ = false;
  if (buffer_ != nullptr) OPENSSL_cleanse(buffer_.get(), kBufferSize);
  buffered_ = 0;
  unflushed_ = 0;
  if (!temp_path_.empty()) ovos::RemoveFile(temp_path_.c_str());
  temp_path_.clear();
  target_.clear();
  ovos::SetLastError(saved);
}

}  // namespace ov
