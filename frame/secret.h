// Wiping secrets before their memory is released.
//
// Key material, pass phrases and plain text pass through ordinary buffers on
// their way in and out of OpenSSL. Everything here overwrites such a buffer
// with OPENSSL_cleanse (which the compiler cannot drop) before the memory
// goes back to the allocator, so that no secret is left in freed memory:
//   - SecretBytes, a byte buffer wiped when it goes out of scope;
//   - WipeOnExit, a guard that wipes a text or buffer declared before it;
//   - WipeAndFree and WipedBstr for strings, WipeAndDestroy and
//     WipedSafeArrayPtr for byte arrays handed between runtime and library;
//   - AsciiToBstr, which makes a string from narrow key text without a wide
//     copy in between.
//
// OpenSSL objects that hold secrets are released by OsslPtr
// (frame/ossl_ptr.h) with the free functions that wipe them.
#ifndef OV_FRAME_SECRET_H
#define OV_FRAME_SECRET_H

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ovplatform.h"

namespace ov {

// --- Buffers -----------------------------------------------------------------------

// WipeContents overwrites every element a contiguous container holds (a
// std::vector, std::string or std::u16string) without changing its size.
template <class Container>
void WipeContents(Container& buffer) {
  if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size() * sizeof(buffer[0]));
}

// A byte buffer that is wiped when it goes out of scope. Use it for decoded
// input and for the output of private-key operations.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ~SecretBytes() { Wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::vector<uint8_t>& get() { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::span<const uint8_t> span() const { return bytes_; }
  void Wipe() { WipeContents(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Wipes a text or buffer (key material on its way in or out) when the guard
// goes out of scope. Declare it right after the buffer.
template <class Container>
class WipeOnExit {
 public:
  explicit WipeOnExit(Container& buffer) : buffer_(buffer) {}
  ~WipeOnExit() { WipeContents(buffer_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Container& buffer_;
};

// --- Strings -----------------------------------------------------------------------

// WipeAndFree overwrites a string's characters and frees it. Accepts null.
void WipeAndFree(BSTR s);

struct WipeAndFreeDeleter {
  void operator()(OLECHAR* s) const { WipeAndFree(s); }
};
// Owns a string that may hold key text: wiped and freed on release.
using WipedBstr = std::unique_ptr<OLECHAR, WipeAndFreeDeleter>;

// AsciiToBstr returns a new string holding the ASCII text (hexadecimal or
// PEM) without an intermediate wide copy, so that key material is not left
// behind in freed memory. Null when allocation fails. The caller must release
// the result with SysFreeString (or WipeAndFree).
BSTR AsciiToBstr(std::string_view text);

// --- Byte arrays -------------------------------------------------------------------

// WipeAndDestroy overwrites the data of a one-dimensional byte array (it may
// hold plain text) and destroys it. Accepts null.
void WipeAndDestroy(SAFEARRAY* array);

struct WipeAndDestroyDeleter {
  void operator()(SAFEARRAY* array) const { WipeAndDestroy(array); }
};
// Owns a byte array that may hold plain text: wiped and destroyed on
// release; release() hands it to the caller as it is.
using WipedSafeArrayPtr = std::unique_ptr<SAFEARRAY, WipeAndDestroyDeleter>;

}  // namespace ov

#endif  // OV_FRAME_SECRET_H
