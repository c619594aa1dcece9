// Helpers shared by the block cipher tests.
#pragma once

#include <gcrypt.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bctest {

using Bytes = std::vector<std::uint8_t>;

// Each element keeps the low 8 bits of one draw from rng, so the same seed gives the same bytes.
inline Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

inline Bytes fromHex(const std::string& h) {
  Bytes b;
  // A last unpaired digit is left out: "ABC" yields the single byte AB.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

inline std::string toHex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (auto x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

inline void initGcrypt() {
  // The static initializer runs once per process, and libgcrypt wants its version check before
  // initialization is declared finished.
  static const bool done = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

inline int bits(std::size_t bytes) { return static_cast<int>(bytes * 8); }

}  // namespace bctest
