// Shared pieces of the fuzz targets and the seed generator: the library's
// load step, a private temporary directory per process, and a byte reader
// and writer that agree on one encoding, so that the seed generator can
// write inputs that a target reads back field by field.
//
// Reading past the end of the input never fails: every further field reads
// as zero (an empty span for byte fields), so any input is a valid program.
#ifndef OV_FUZZ_SUPPORT_H
#define OV_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovplatform.h"

namespace ovfuzz {

// --- The library -------------------------------------------------------------------

// Runs the module's load step once (providers, generator, collector) and
// registers the unload step at exit. With quiet_collector the entropy
// collector takes no samples, so that a target that does not test it runs
// without a second busy thread.
void InitLibrary(bool quiet_collector);

// The process's own temporary directory, made on first use under $TMPDIR
// (else /tmp) and removed with everything in it at exit.
const std::string& TempDir();

// Removes every entry of TempDir() (not the directory itself).
void ClearTempDir();

// --- Input encoding --------------------------------------------------------------

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}

  bool empty() const { return n_ == 0; }
  size_t remaining() const { return n_; }

  uint8_t U8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
  uint64_t U64() { return static_cast<uint64_t>(U32()) | static_cast<uint64_t>(U32()) << 32; }
  // A choice in [0, n) from one byte; n must be 1 to 256.
  size_t Pick(size_t n) { return U8() % n; }

  // Up to n bytes, fewer when the input ends.
  std::span<const uint8_t> Bytes(size_t n) {
    if (n > n_) n = n_;
    std::span<const uint8_t> out(p_, n);
    p_ += n;
    n_ -= n;
    return out;
  }
  // A 16-bit length, then that many bytes.
  std::span<const uint8_t> Chunk() { return Bytes(U16()); }
  std::span<const uint8_t> Rest() { return Bytes(n_); }

 private:
  const uint8_t* p_;
  size_t n_;
};

class Writer {
 public:
  Writer& U8(uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  Writer& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  Writer& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  Writer& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
  Writer& Bytes(std::span<const uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Writer& Bytes(std::string_view text) {
    return Bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  Writer& Chunk(std::span<const uint8_t> bytes) { return U16(static_cast<uint16_t>(bytes.size())).Bytes(bytes); }
  Writer& Chunk(std::string_view text) { return U16(static_cast<uint16_t>(text.size())).Bytes(text); }

  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// --- Values -------------------------------------------------------------------------

// UTF-16 code units from bytes, two per unit, low byte first (an odd last
// byte is dropped).
std::u16string WideFromBytes(std::span<const uint8_t> bytes);
// One code unit per byte (Latin-1), for ASCII texts such as hex and PEM.
std::u16string WideFromNarrow(std::span<const uint8_t> bytes);
std::u16string WideFromNarrow(std::string_view text);

// Writes bytes to path (created or truncated); false on failure.
bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);
// The bytes of the file, empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// Checks that array is a byte array with lower bound start whose cells are
// expected (stops the process otherwise).
void CheckByteArray(SAFEARRAY* array, LONG start, std::span<const uint8_t> expected);

// Stops the process with a message: a broken invariant of the library.
[[noreturn]] void Fail(const char* what);
#define OVFUZZ_CHECK(cond)                                                     \
  do {                                                                         \
    if (!(cond)) ::ovfuzz::Fail(__FILE__ ":" OVFUZZ_STR(__LINE__) ": " #cond); \
  } while (0)
#define OVFUZZ_STR(x) OVFUZZ_STR2(x)
#define OVFUZZ_STR2(x) #x

}  // namespace ovfuzz

#endif  // OV_FUZZ_SUPPORT_H
