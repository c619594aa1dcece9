/*
 * Widens ASCII, formats bytes as hex and runs Python scripts for tests that compare results with
 * Python's; a script and its input pass through temporary files, and its output comes back through
 * a pipe.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "os/os.h"

namespace ov_test {

std::u16string Ascii16(std::string_view ascii) {
  std::u16string out;
  // Going through unsigned char prevents sign extension: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

std::string RunPython(const std::string& script, const std::string& input) {
  const std::string dir = testing::TempDir();
  static int calls = 0;
  // The process id and the counter keep the files of parallel runs and repeated calls apart.
  const std::string stem =
      dir + "frame_values_" + std::to_string(ovos::CurrentProcessId()) + "_" + std::to_string(++calls);
  const std::string script_path = stem + ".py";
  const std::string input_path = stem + ".in";
  // The temporary stream closes at the end of the statement, so the file is complete before popen.
  std::ofstream(script_path, std::ios::binary) << script;
  std::ofstream(input_path, std::ios::binary) << input;
  const std::string command = std::string(OV_PYTHON) + " " + script_path + " < " + input_path;
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  std::remove(script_path.c_str());
  std::remove(input_path.c_str());
  if (status != 0) {
    ADD_FAILURE() << command << " exited with " << status;
    return {};
  }
  return output;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace ov_test
