// Output files that are replaced only when they are complete.
//
// Every method that writes a file writes it through a ReplacementFile: the
// new content is collected apart from the target and becomes the target's
// only on Commit. Until then the target, if it exists, is left untouched; a
// failure or an early return leaves no temporary file behind. A target that
// is also the input being read is safe.
//
// Replacing keeps what the file is: its mode, owner and group, its other
// hard links and its name. Where the system allows, a stand-in beside the
// target takes the file's mode and owner and is renamed over it, so readers
// see the old or the new file, never a mix. Where a rename would change
// what the file is (see ovos::OutputTarget), the complete content is
// collected in an unnamed scratch file and copied over the old content at
// Commit; only a failure during that copy can damage the old content.
//
// A new file is readable and writable by its owner only. A symbolic link is
// followed: the file it names is written, and created if missing. A device
// or pipe is written in place.
#ifndef OV_FRAME_OUTPUT_FILE_H
#define OV_FRAME_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/os/file_system.h"

namespace ov {

class ReplacementFile {
 public:
  ReplacementFile();
  ~ReplacementFile();  // Discard unless committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  enum class Creation {
    kCreateOrReplace,  // created if missing, its content replaced if present
    kCreateNew,        // refused when the file exists
  };

  // Open prepares to write target. It refuses, returning false with the
  // reason in ovos::LastError(), an empty name or one holding a zero byte, a
  // target that is a directory, an existing target that cannot be opened for
  // writing (so a read-only file stays protected as if it were written in
  // place), a place where the file cannot be created, and with kCreateNew an
  // existing file.
  [[nodiscard]] bool Open(const std::string& target, Creation creation = Creation::kCreateOrReplace);

  // Write appends n bytes. They are collected in a buffer of fixed size and
  // written when it fills, so a failing write may show only at a later
  // Write, at Flush or at Commit; false means the content is incomplete.
  [[nodiscard]] bool Write(const void* data, size_t n);

  // Flush writes what the buffer holds; false on an error or a short write.
  [[nodiscard]] bool Flush();

  // Commit writes the rest and makes the content the target's, durably.
  // Returns false when any step fails, with nothing left behind and the
  // target untouched (except by a failed final copy in place).
  [[nodiscard]] bool Commit();

  // Discard drops what was written; the target stays as it was. The buffer
  // is wiped (it may have held plain text). The last system error is kept,
  // so a caller can report the failure that led here.
  void Discard();

  bool is_open() const { return target_.way() != ovos::OutputTarget::Way::kNone; }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;
  // How much new content may wait in memory before its write-back starts.
  static constexpr size_t kWriteBackInterval = size_t{8} << 20;

  [[nodiscard]] bool WriteBuffer();

  ovos::OutputTarget target_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffered_ = 0;
  size_t unflushed_ = 0;  // written since the last write-back hint
};

}  // namespace ov

#endif  // OV_FRAME_OUTPUT_FILE_H
