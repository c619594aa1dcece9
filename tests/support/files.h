// What the tests of file-writing members share: a cap on the size of the
// files this process may write, and the temporary files a write left.
#ifndef OV_TESTS_SUPPORT_FILES_H
#define OV_TESTS_SUPPORT_FILES_H

#include <sys/resource.h>

#include <string>
#include <vector>

namespace ovtest {

// Caps the size of files this process may write, so that writes beyond it
// fail with EFBIG instead of raising SIGXFSZ; the old cap and handler come
// back at the end of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

// Entries of dir whose name starts with a dot: temporary files left behind.
std::vector<std::string> HiddenEntries(const std::string& dir);

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_FILES_H
