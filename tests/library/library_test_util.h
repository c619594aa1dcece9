// Shared helpers of the library object's tests: the object, files, Python.
#ifndef OV_TESTS_LIBRARY_LIBRARY_TEST_UTIL_H
#define OV_TESTS_LIBRARY_LIBRARY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/Cov_c_Library.h"
#include "test_support.h"

namespace library_test {

inline ovtest::Object NewLibrary() {
  IDispatch* dispatch = nullptr;
  EXPECT_EQ(ov::Cov_c_Library::CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  return ovtest::Object(dispatch);
}

using ovtest::Pattern;
using ovtest::ReadFile;
using ovtest::TempPath;
using ovtest::WriteFile;

// Runs Python (Debian's) with a program and arguments; returns its output
// with the trailing line break removed.
inline std::string Python(const std::string& program, const std::vector<std::string>& args = {}) {
  std::string command = std::string(OV_PYTHON) + " -c " + ovtest::ShellQuote(program);
  for (const std::string& a : args) command += ' ' + ovtest::ShellQuote(a);
  int status = 0;
  std::string out = ovtest::RunCommand(command, &status);
  EXPECT_EQ(status, 0) << command;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Entries whose name starts with a dot: temporary files left behind.
inline std::vector<std::string> HiddenEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] == '.') names.push_back(name);
  }
  return names;
}

// Caps the size of files this process may write, so that writes beyond it
// fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

}  // namespace library_test

#endif  // OV_TESTS_LIBRARY_LIBRARY_TEST_UTIL_H
