// Small helpers shared by the cipher tests: byte vectors, hex, random data
// and splits, running a command, and driving a CipherContext.
#ifndef OV_TESTS_CIPHER_CIPHER_TEST_UTIL_H
#define OV_TESTS_CIPHER_CIPHER_TEST_UTIL_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "cipher/cipher_engine.h"

namespace cipher_test {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

inline Bytes Unhex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Piece lengths that add up to n, some of them 0.
inline std::vector<size_t> RandomSplit(std::mt19937& rng, size_t n) {
  std::vector<size_t> pieces;
  while (n > 0) {
    size_t p = rng() % 4 == 0 ? 0 : 1 + rng() % std::min<size_t>(n, 37);
    pieces.push_back(p);
    n -= p;
  }
  return pieces;
}

// Runs a shell command and returns its standard output; *status gets the
// exit status.
inline std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  *status = pclose(f);
  return out;
}

inline const char* PythonPath() {
#ifdef OV_PYTHON
  return OV_PYTHON;
#else
  return "/usr/bin/python3";
#endif
}

struct RunResult {
  bool ok = true;
  Bytes out;
  std::vector<size_t> produced;  // per Update, then Final
};

// Feeds data to an initialised context in the given pieces, then Final.
inline RunResult RunPieces(ov::CipherContext& ctx, const Bytes& data, const std::vector<size_t>& pieces) {
  RunResult r;
  size_t pos = 0;
  for (size_t p : pieces) {
    // Exactly the room the engine promises to need, so that ASan catches more.
    std::vector<uint8_t> buf(p + static_cast<size_t>(ctx.block_size()));
    size_t got = 0;
    if (!ctx.Update(buf.data(), &got, data.data() + pos, p)) {
      r.ok = false;
      return r;
    }
    pos += p;
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + static_cast<long>(got));
    r.produced.push_back(got);
  }
  std::vector<uint8_t> last(static_cast<size_t>(std::max(ctx.block_size(), 1)));
  size_t got = 0;
  r.ok = ctx.Final(last.data(), &got);
  r.out.insert(r.out.end(), last.begin(), last.begin() + static_cast<long>(got));
  r.produced.push_back(got);
  return r;
}

inline RunResult RunOneShot(ov::CipherContext& ctx, const Bytes& data) {
  return RunPieces(ctx, data, std::vector<size_t>{data.size()});
}

// The same over a raw EVP context (for reference results).
inline RunResult RunEvpPieces(EVP_CIPHER_CTX* ctx, bool enc, const Bytes& data, const std::vector<size_t>& pieces) {
  RunResult r;
  size_t pos = 0;
  for (size_t p : pieces) {
    std::vector<uint8_t> buf(p + 32);
    int got = 0;
    int ok = p == 0 ? (got = 0, 1)
                    : (enc ? EVP_EncryptUpdate(ctx, buf.data(), &got, data.data() + pos, static_cast<int>(p))
                           : EVP_DecryptUpdate(ctx, buf.data(), &got, data.data() + pos, static_cast<int>(p)));
    if (!ok) {
      r.ok = false;
      return r;
    }
    pos += p;
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + got);
    r.produced.push_back(static_cast<size_t>(got));
  }
  uint8_t last[32];
  int got = 0;
  r.ok = (enc ? EVP_EncryptFinal_ex(ctx, last, &got) : EVP_DecryptFinal_ex(ctx, last, &got)) == 1;
  if (!r.ok) got = 0;
  r.out.insert(r.out.end(), last, last + got);
  r.produced.push_back(static_cast<size_t>(got));
  return r;
}

}  // namespace cipher_test

#endif  // OV_TESTS_CIPHER_CIPHER_TEST_UTIL_H
