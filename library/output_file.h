// Output files that are replaced only when they are complete.
//
// A ReplacementFile collects the new content of a target file in a
// temporary file beside it (same directory, so the final move is a rename
// on one file system) and moves it over the target only on Commit. Until
// then the target, if it exists, is left untouched; a failure or an early
// return removes the temporary file. Readers therefore see either the old
// file or the whole new one, never a torn one, and a target that is also
// the input being read is safe.
//
// The new file is readable and writable by its owner only. A symbolic link
// to a file is followed: the file it names is replaced. A device or pipe is
// written in place, as there is no stored file to protect.
#ifndef OV_LIBRARY_OUTPUT_FILE_H
#define OV_LIBRARY_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/os/os.h"

namespace ov {

class ReplacementFile {
 public:
  ReplacementFile();
  ~ReplacementFile();  // Discard unless committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Open prepares to replace target. It refuses, returning false with the
  // reason in ovos::LastError(), an empty name or one holding a zero byte, a
  // target that is a directory, an existing target that cannot be opened for
  // writing (so a read-only file stays protected as if it were written in
  // place), and a directory where no temporary file can be created.
  bool Open(const std::string& target);

  // Write appends n bytes. They are collected in a buffer of fixed size and
  // written when it fills, so a failing write may show only at a later
  // Write, at Flush or at Commit; false means the content is incomplete.
  bool Write(const void* data, size_t n);

  // Flush writes what the buffer holds; false on an error or a short write.
  bool Flush();

  // Commit writes the rest, makes the content durable (fsync), closes the
  // temporary file and moves it over the target. Returns false, with the
  // temporary file removed and the target untouched, when any step fails.
  bool Commit();

  // Discard closes and removes the temporary file; the target stays as it
  // was. The buffer is wiped (it may have held plain text). The last system
  // error is kept, so a caller can report the failure that led here.
  void Discard();

  bool is_open() const { return file_.open(); }
  const std::string& temp_path() const { return temp_path_; }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;
  // How much new content may wait in memory before its write-back starts.
  static constexpr size_t kWriteBackInterval = size_t{8} << 20;

  ovos::File file_;
  bool direct_ = false;  // writing a device or pipe in place
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffered_ = 0;
  size_t unflushed_ = 0;  // written since the last write-back hint
  std::string target_;
  std::string temp_path_;
};

}  // namespace ov

#endif  // OV_LIBRARY_OUTPUT_FILE_H
