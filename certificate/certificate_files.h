// Whole-file reads and writes of the certificate's exchange formats (PEM
// and DER certificates, PKCS#12 files), the codes their failures report,
// and the read-back of what an encoder wrote to a memory stream.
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

#include <openssl/bio.h>

#include "ovplatform.h"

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
[[nodiscard]] FileWriteStatus WriteExchangeFile(const std::string& path, bool overwrite, std::span<const uint8_t> bytes);

enum class FileReadStatus {
  kOk,
  kOpenFailed,  // missing, a directory, not readable, or an invalid name
  kSizeFailed,  // the size could not be determined
  kReadFailed,  // a failed or short read, or larger than kMaxExchangeFileSize
};

// ReadExchangeFile reads the whole file at path into *bytes (cleared
// first). On failure the reason is in ovos::LastError().
[[nodiscard]] FileReadStatus ReadExchangeFile(const std::string& path, std::vector<uint8_t>* bytes);

// ReportWriteStatus and ReportReadStatus report a failed status with
// source: 0xC2050206 for a target that cannot be opened, 0xC205020A for a
// failed write; 0xC2050205 for an input that cannot be opened, 0xC2050207
// when its size is unknown, 0xC2050209 for a failed read. S_OK for kOk.
[[nodiscard]] HRESULT ReportWriteStatus(FileWriteStatus status, const char* source);
[[nodiscard]] HRESULT ReportReadStatus(FileReadStatus status, const char* source);

// --- Memory streams ----------------------------------------------------------------

// ReadStream reads everything written to a memory stream into *text. False
// when the count is unknown (0 bytes: 0xC2040007) or the read fails
// (0xC2040008), with *code the failure to report.
[[nodiscard]] bool ReadStream(BIO* stream, std::string* text, HRESULT* code);

}  // namespace ov

#endif  // OV_CERTIFICATE_CERTIFICATE_FILES_H
