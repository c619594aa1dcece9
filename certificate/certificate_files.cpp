/*
 * Carries whole files between disk and memory and turns each outcome into the HRESULT a caller
 * returns. The read and write functions hand back only a status; a caller passes it with its own
 * source name to the matching report function, which picks the catalogue code. ReadStream stands
 * apart: it moves the content of an OpenSSL memory stream into a string and leaves the reporting
 * to its caller.
 */
#include "certificate/certificate_files.h"

#include <climits>

#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/output_file.h"
#include "runtime/os/os.h"

namespace ov {

namespace {

constexpr HRESULT kBufferSizeUnknown = CatalogueCode(0xC2040007);
constexpr HRESULT kBufferReadFailed = CatalogueCode(0xC2040008);
constexpr HRESULT kOpenInputFailed = CatalogueCode(0xC2050205);
constexpr HRESULT kOpenOutputFailed = CatalogueCode(0xC2050206);
constexpr HRESULT kInputSizeUnknown = CatalogueCode(0xC2050207);
constexpr HRESULT kReadFileFailed = CatalogueCode(0xC2050209);
constexpr HRESULT kWriteFileFailed = CatalogueCode(0xC205020A);

// A name the file calls can take: not empty, no zero byte.
bool UsableName(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

}  // namespace

FileWriteStatus WriteExchangeFile(const std::string& path, bool overwrite, std::span<const uint8_t> bytes) {
  ReplacementFile file;
  if (!file.Open(path, overwrite ? ReplacementFile::Creation::kCreateOrReplace : ReplacementFile::Creation::kCreateNew))
    return FileWriteStatus::kOpenFailed;
  // Commit is reached only after a successful Write, so partial content is never moved into place.
  if (!file.Write(bytes.data(), bytes.size()) || !file.Commit()) return FileWriteStatus::kWriteFailed;
  return FileWriteStatus::kOk;
}

FileReadStatus ReadExchangeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  // Open below takes c_str(), which ends at the first zero byte: a name such as "a\0b" would open
  // the file "a" instead.
  if (!UsableName(path)) {
    ovos::SetLastError(ovos::Failure::kInvalidName);
    return FileReadStatus::kOpenFailed;
  }
  ovos::File file = ovos::File::Open(path.c_str(), ovos::Access::kRead, ovos::Disposition::kOpenExisting);
  if (!file.open()) return FileReadStatus::kOpenFailed;
  int64_t size = file.Size();
  if (size < 0) return FileReadStatus::kSizeFailed;
  // Tested before the buffer is sized, so an oversized file costs no allocation; a file of exactly
  // the limit is still read.
  if (size > kMaxExchangeFileSize) {
    ovos::SetLastError(ovos::Failure::kTooLarge);
    return FileReadStatus::kReadFailed;
  }
  bytes->resize(static_cast<size_t>(size));
  size_t done = 0;
  // One Read may deliver less than asked for, so the loop resumes at done; an empty file skips it
  // and yields kOk with no bytes.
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

HRESULT ReportWriteStatus(FileWriteStatus status, const char* source) {
  switch (status) {
    case FileWriteStatus::kOk:
      return S_OK;
    case FileWriteStatus::kOpenFailed:
      return ReportCatalogueError(kOpenOutputFailed, source);
    case FileWriteStatus::kWriteFailed:
      break;
  }
  return ReportCatalogueError(kWriteFileFailed, source);
}

HRESULT ReportReadStatus(FileReadStatus status, const char* source) {
  switch (status) {
    case FileReadStatus::kOk:
      return S_OK;
    case FileReadStatus::kOpenFailed:
      return ReportCatalogueError(kOpenInputFailed, source);
    case FileReadStatus::kSizeFailed:
      return ReportCatalogueError(kInputSizeUnknown, source);
    case FileReadStatus::kReadFailed:
      break;
  }
  return ReportCatalogueError(kReadFileFailed, source);
}

bool ReadStream(BIO* stream, std::string* text, HRESULT* code) {
  uint64_t written = BIO_number_written(stream);
  // The upper bound is needed because BIO_read takes its length as an int.
  if (written == 0 || written > INT_MAX) {
    *code = kBufferSizeUnknown;
    return false;
  }
  text->resize(static_cast<size_t>(written));
  int read = BIO_read(stream, text->data(), static_cast<int>(written));
  if (read < 0) {
    *code = kBufferReadFailed;
    return false;
  }
  // Cuts the text to what was delivered, which is less than the written count if part of the
  // stream was read earlier.
  text->resize(static_cast<size_t>(read));
  return true;
}

}  // namespace ov
