// Whole-file reads and writes of the certificate's exchange formats (PEM
// and DER certificates, PKCS#12 files).
//
// A written file appears complete or not at all (frame/output_file.h): a
// failed write leaves an existing target as it was and no new file behind.
// Without overwrite an existing target is refused; the name is claimed with
// an exclusive create first, so two writers cannot both believe they made a
// new file.
#ifndef OV_CERTIFICATE_CERTIFICATE_FILES_H
#define OV_CERTIFICATE_CERTIFICATE_FILES_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ov {

// Files read whole are refused beyond this size: no certificate or PKCS#12
// file comes near it, and the text forms built from a file take several
// times its size in memory.
inline constexpr int64_t kMaxExchangeFileSize = 64 * 1024 * 1024;

enum class FileWriteStatus {
  kOk,
  kOpenFailed,   // the name is invalid, exists without overwrite, or cannot be written
  kWriteFailed,  // writing, flushing or moving into place failed
};

// WriteExchangeFile writes bytes to path (narrow text in the system code
// page) as described above. On failure the reason is in ovos::LastError().
FileWriteStatus WriteExchangeFile(const std::string& path, bool overwrite, std::span<const uint8_t> bytes);

enum class FileReadStatus {
  kOk,
  kOpenFailed,  // missing, a directory, not readable, or an invalid name
  kSizeFailed,  // the size could not be determined
  kReadFailed,  // a failed or short read, or larger than kMaxExchangeFileSize
};

// ReadExchangeFile reads the whole file at path into *bytes (cleared
// first). On failure the reason is in ovos::LastError().
FileReadStatus ReadExchangeFile(const std::string& path, std::vector<uint8_t>* bytes);

}  // namespace ov

#endif  // OV_CERTIFICATE_CERTIFICATE_FILES_H
