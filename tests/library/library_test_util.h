// Shared helpers of the library object's tests: the object, files, Python.
#ifndef OV_TESTS_LIBRARY_LIBRARY_TEST_UTIL_H
#define OV_TESTS_LIBRARY_LIBRARY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "in_process.h"
#include "library/Cov_c_Library.h"
#include "test_support.h"

namespace library_test {

inline ovtest::Object NewLibrary() { return ovtest::NewObject<ov::Cov_c_Library>(); }

using ovtest::FileSizeLimit;
using ovtest::HiddenEntries;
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

}  // namespace library_test

#endif  // OV_TESTS_LIBRARY_LIBRARY_TEST_UTIL_H
