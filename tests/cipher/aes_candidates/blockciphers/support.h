// Helpers shared by the block cipher tests.
#pragma once

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bctest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

inline Bytes fromHex(const std::string& h) {
  Bytes b;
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

// Feeds random data to one instance in the given pieces and to another in
// one call, for encryption and decryption: the pieces must form one stream.
// make(decrypt, key, iv) returns the test's wrapper of a fresh instance,
// with run(decrypt, data[, offset, length]).
template <class Make>
void expectPiecesEqualOneCall(std::mt19937& rng, int mode, const std::vector<std::size_t>& pieces, Make make) {
  for (bool decrypt : {false, true}) {
    const Bytes key = randomBytes(rng, 32), iv = randomBytes(rng, 16);
    std::size_t total = 0;
    for (auto p : pieces) total += p;
    const Bytes data = randomBytes(rng, total);
    auto whole = make(decrypt, key, iv);
    const Bytes once = whole.run(decrypt, data);
    auto parts = make(decrypt, key, iv);
    Bytes joined;
    std::size_t off = 0;
    for (auto p : pieces) {
      const Bytes piece = parts.run(decrypt, data, off, p);
      joined.insert(joined.end(), piece.begin(), piece.end());
      off += p;
    }
    EXPECT_EQ(once, joined) << mode << " decrypt " << decrypt;
  }
}

inline void initGcrypt() {
  static const bool done = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

inline int bits(std::size_t bytes) { return static_cast<int>(bytes * 8); }

}  // namespace bctest
