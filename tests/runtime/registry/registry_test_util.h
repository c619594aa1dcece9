// Helpers of the registry tests: a private store per test, reading keys and
// values by path, and asking the loader which modules are mapped.
#ifndef OV_TESTS_REGISTRY_REGISTRY_TEST_UTIL_H
#define OV_TESTS_REGISTRY_REGISTRY_TEST_UTIL_H

#include <link.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ovplatform.h"
#include "ovrt/registry.h"
#include "test_support.h"

namespace ovtest {

// Points ORVANE_REGISTRY at a fresh file (in a folder of its own below
// base) for the scope's lifetime.
class ScopedStore {
 public:
  // The name only labels the folder. The counter appended to it keeps apart two scopes of the same
  // name and base, such as the two "elsewhere" stores of one test. Only the folder is made here,
  // not the file, so a test can start from nothing or put its own bytes at path() first.
  explicit ScopedStore(const std::string& name, const std::string& base = TempDir()) {
    dir_ = std::filesystem::path(base) / ("store-" + name + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "registry.sqlite").string();
    const char* old = getenv("ORVANE_REGISTRY");
    // An unset variable and an empty one are different states, and the destructor has to bring
    // back the right one.
    had_old_ = old != nullptr;
    // Copied before setenv below, which may invalidate the pointer getenv returned.
    if (old) old_ = old;
    setenv("ORVANE_REGISTRY", path_.c_str(), 1);
  }
  // Putting back the previous value lets scopes nest: when an inner one ends, the outer store is
  // current again. The folder stays on disk.
  ~ScopedStore() {
    if (had_old_)
      setenv("ORVANE_REGISTRY", old_.c_str(), 1);
    else
      unsetenv("ORVANE_REGISTRY");
  }
  ScopedStore(const ScopedStore&) = delete;
  ScopedStore& operator=(const ScopedStore&) = delete;

  const std::string& path() const { return path_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::string path_;
  std::string old_;
  bool had_old_ = false;
};

// False means the key could not be opened for reading, whatever the error was.
inline bool KeyExists(const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A value of HKCR\path (the default value when name is empty).
inline std::optional<std::string> ReadValue(const std::string& path, const char* name = "") {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD size = 0, type = 0;
  std::optional<std::string> result;
  // The first query passes no buffer and only learns the type and size.
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    std::string data(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
      // The size counts the terminating zero: "abc" reports 4 and is cut to 3. The test for 0
      // keeps the subtraction from wrapping.
      data.resize(size ? size - 1 : 0);
      result = data;
    }
  }
  RegCloseKey(key);
  return result;
}

inline LONG WriteValue(const std::string& path, const char* name, const std::string& value) {
  HKEY key;
  LONG err = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (err != ERROR_SUCCESS) return err;
  err = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return err;
}

// An empty result stands for a key without subkeys as well as one that cannot be opened.
inline std::vector<std::string> SubkeyNames(const std::string& path) {
  std::vector<std::string> names;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // Reset in each round, because the call replaces the capacity with the length of the name it
    // returned.
    DWORD chars = sizeof name;
    if (RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return names;
}

inline std::string GuidText(REFGUID guid) {
  // The braced form has 38 characters, 39 with the terminator.
  OLECHAR text[40];
  StringFromGUID2(guid, text, 40);
  return Utf8(text);
}

// Whether the loader has a module of exactly this path mapped.
inline bool IsLoaded(const std::string& path) {
  struct Search {
    const std::string* path;
    bool found;
  } search{&path, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        // A plain string comparison: a symlink or another spelling of the same file does not
        // match.
        if (info->dlpi_name && *s->path == info->dlpi_name) s->found = true;
        // Zero tells dl_iterate_phdr to go on to the next module.
        return 0;
      },
      &search);
  return search.found;
}

}  // namespace ovtest

#endif  // OV_TESTS_REGISTRY_REGISTRY_TEST_UTIL_H
