#include "frame/output_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

namespace ov {

ReplacementFile::ReplacementFile() = default;

ReplacementFile::~ReplacementFile() { Discard(); }

bool ReplacementFile::Open(const std::string& target, Creation creation) {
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
  return target_.Prepare(target.c_str(), creation == Creation::kCreateNew);
}

bool ReplacementFile::Write(const void* data, size_t n) {
  if (!is_open()) return false;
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

bool ReplacementFile::WriteBuffer() {
  ovos::File& out = target_.staging();
  const int64_t start = out.Seek(0, 1);
  if (out.Write(buffer_.get(), buffered_) == static_cast<int64_t>(buffered_)) return true;
  // Out of room for the old and the new file at once: the rest can still
  // go in place. What this write put down before it failed is written again.
  if (start < 0 || out.Seek(start, 0) != start || !target_.RecoverFromFullDisk()) return false;
  return target_.staging().Write(buffer_.get(), buffered_) == static_cast<int64_t>(buffered_);
}

bool ReplacementFile::Flush() {
  if (!is_open()) return false;
  if (buffered_ == 0) return true;
  const bool ok = WriteBuffer();
  unflushed_ += buffered_;
  buffered_ = 0;
  if (!ok) return false;
  // Let the disk work while the caller computes the next part, so that the
  // flush before the rename waits only for the last few megabytes.
  if (unflushed_ >= kWriteBackInterval) {
    target_.StartWriteBack();
    unflushed_ = 0;
  }
  return true;
}

bool ReplacementFile::Commit() {
  if (!is_open()) return false;
  const bool ok = Flush() && target_.Finish(buffer_.get(), kBufferSize);
  Discard();
  return ok;
}

void ReplacementFile::Discard() {
  const uint32_t saved = ovos::LastError();
  target_.Abandon();
  if (buffer_ != nullptr) OPENSSL_cleanse(buffer_.get(), kBufferSize);
  buffered_ = 0;
  unflushed_ = 0;
  ovos::SetLastError(saved);
}

}  // namespace ov
