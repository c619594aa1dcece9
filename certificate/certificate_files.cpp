#include "certificate/certificate_files.h"

#include "frame/output_file.h"
#include "runtime/os/os.h"

namespace ov {

namespace {

// A name the file calls can take: not empty, no zero byte.
bool UsableName(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

}  // namespace

FileWriteStatus WriteExchangeFile(const std::string& path, bool overwrite, std::span<const uint8_t> bytes) {
  ReplacementFile file;
  if (!file.Open(path, overwrite ? ReplacementFile::Creation::kCreateOrReplace : ReplacementFile::Creation::kCreateNew))
    return FileWriteStatus::kOpenFailed;
  if (!file.Write(bytes.data(), bytes.size()) || !file.Commit()) return FileWriteStatus::kWriteFailed;
  return FileWriteStatus::kOk;
}

FileReadStatus ReadExchangeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (!UsableName(path)) {
    ovos::SetLastError(ovos::Failure::kInvalidName);
    return FileReadStatus::kOpenFailed;
  }
  ovos::File file = ovos::File::Open(path.c_str(), ovos::Access::kRead, ovos::Disposition::kOpenExisting);
  if (!file.open()) return FileReadStatus::kOpenFailed;
  int64_t size = file.Size();
  if (size < 0) return FileReadStatus::kSizeFailed;
  if (size > kMaxExchangeFileSize) {
    ovos::SetLastError(ovos::Failure::kTooLarge);
    return FileReadStatus::kReadFailed;
  }
  bytes->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes->size()) {
    int64_t n = file.Read(bytes->data() + done, bytes->size() - done);
    if (n <= 0) {
      bytes->clear();
      if (n == 0) ovos::SetLastError(ovos::Failure::kShortRead);  // the file shrank while it was read
      return FileReadStatus::kReadFailed;
    }
    done += static_cast<size_t>(n);
  }
  return FileReadStatus::kOk;
}

}  // namespace ov
