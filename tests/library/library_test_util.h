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

inline std::string TempPath(const std::string& name) { return ovtest::TempDir() + "/" + name; }

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Runs Python (Debian's) with a program and arguments; returns its output
// with the trailing line break removed.
inline std::string Python(const std::string& program, const std::vector<std::string>& args = {}) {
  std::string command = std::string(OV_PYTHON) + " -c " + ovtest::ShellQuote(program);
  for (const std::string& a : args) command += " " + ovtest::ShellQuote(a);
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
