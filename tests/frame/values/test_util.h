// Helpers shared by the frame value tests.
#ifndef OV_TESTS_FRAME_VALUES_TEST_UTIL_H
#define OV_TESTS_FRAME_VALUES_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov_test {

// Widens ASCII text code unit by code unit, independently of the code
// under test.
std::u16string Ascii16(std::string_view ascii);

// Runs a Python script (the interpreter the build found) with input on its
// standard input and returns its standard output. Fails the test and
// returns an empty string when the script does not exit with 0.
std::string RunPython(const std::string& script, const std::string& input);

// Hexadecimal of bytes, lower case, for readable failure messages.
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace ov_test

#endif  // OV_TESTS_FRAME_VALUES_TEST_UTIL_H
