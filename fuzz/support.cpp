/*
 * Prepares a fuzz process and gives it scratch files, value conversions and checks. InitLibrary
 * makes the temporary directory before loading the module. Exit handlers run in reverse order of
 * registration, so the module is unloaded while that directory still exists. A failed check ends
 * in Fail, whose abort runs no exit handlers, so the directory then stays on disk.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "module/module.h"
#include "random/prng_state.h"

namespace ovfuzz {

namespace {

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp needs the six trailing X characters and overwrites
  // them in place, so pattern holds the real name afterwards.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ovfuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create the temporary directory");
  return pattern;
}

void RemoveTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(TempDir(), ignored);
}

}  // namespace

const std::string& TempDir() {
  // Never destroyed: the exit handler that removes the directory runs after
  // the destructors of statics made later than it was registered.
  static const std::string* const dir = [] {
    auto* made = new std::string(MakeTempDir());
    std::atexit(RemoveTempDir);
    return made;
  }();
  return *dir;
}

void ClearTempDir() {
  std::error_code ignored;
  // If the directory cannot be opened, the iterator starts at its end and nothing is removed.
  for (const auto& entry : std::filesystem::directory_iterator(TempDir(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

void InitLibrary(bool quiet_collector) {
  // The static initialiser runs once, so only the first call's quiet_collector has an effect.
  static const bool done = [quiet_collector] {
    TempDir();
    ov::ModuleLoad();
    std::atexit(ov::ModuleUnload);
    if (quiet_collector) ov::SetSeedUpdateFrequency(-1);
    return true;
  }();
  (void)done;
}

std::u16string WideFromBytes(std::span<const uint8_t> bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  // The bytes 34 12 give 0x1234; five bytes give two units.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return out;
}

std::u16string WideFromNarrow(std::span<const uint8_t> bytes) { return std::u16string(bytes.begin(), bytes.end()); }

std::u16string WideFromNarrow(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  // Where char is signed, 0xE9 would widen to 0xFFE9 without the cast.
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckByteArray(SAFEARRAY* array, LONG start, std::span<const uint8_t> expected) {
  LONG lower = 0, upper = 0;
  OVFUZZ_CHECK(SafeArrayGetLBound(array, 1, &lower) == S_OK && lower == start);
  OVFUZZ_CHECK(SafeArrayGetUBound(array, 1, &upper) == S_OK);
  // Bounds are inclusive: 5 to 7 is three cells, and an empty array has upper one below lower. The
  // 64-bit sum cannot overflow.
  OVFUZZ_CHECK(int64_t{upper} - lower + 1 == static_cast<int64_t>(expected.size()));
  void* cells = nullptr;
  OVFUZZ_CHECK(SafeArrayAccessData(array, &cells) == S_OK);
  OVFUZZ_CHECK(expected.empty() || std::memcmp(cells, expected.data(), expected.size()) == 0);
  SafeArrayUnaccessData(array);
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ovfuzz
