// The library's cipher engine: one context type for every catalogue row.
//
// A CipherContext runs a catalogue entry (cipher/cipher_catalogue.h) in one
// direction with the calling convention and the observable behaviour of an
// OpenSSL EVP_CIPHER_CTX: Update returns only whole blocks and buffers the
// rest, encryption pads with PKCS#7 in Final, decryption holds back its last
// whole block until more data or Final arrive, and Final fails on a partial
// block or a wrong padding. Block size 1 means a stream: no buffering, no
// padding. Rows from OpenSSL run on a real EVP_CIPHER_CTX; every other row
// runs a BlockCipherMode under the engine's own buffering, which repeats
// OpenSSL's byte for byte (the block size comes from the catalogue).
//
// Key derivation lives in cipher/key_derivation.h; this header only runs
// ciphers.
#ifndef OV_CIPHER_CIPHER_ENGINE_H
#define OV_CIPHER_CIPHER_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <openssl/evp.h>

#include "cipher/cipher_catalogue.h"

namespace ov {

// --- Block cipher modes ----------------------------------------------------

// A cipher in one mode and one direction, without padding or buffering:
// the plug-in through which ciphers that are not OpenSSL's join the engine.
// The engine guarantees that Process only ever gets whole blocks when the
// catalogue's block size is above 1; with block size 1 any length arrives,
// and the mode must keep its stream position (CFB/OFB offset) between
// calls. Chaining state (CBC's last block, the CFB register) likewise stays
// in the object between calls, so successive calls form one stream.
class BlockCipherMode {
 public:
  virtual ~BlockCipherMode() = default;

  // Sets up the key schedule and the chaining state. key holds the
  // catalogue's key length; iv holds the catalogue's IV length (it may be
  // empty for rows whose IV length is 0; ECB ignores it). Returns false when
  // the key is refused; the object then processes nothing.
  [[nodiscard]] virtual bool Init(std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt) = 0;

  // Encrypts or decrypts n bytes from in to out (they may be the same
  // buffer). Returns false when there is no key or the cipher fails.
  [[nodiscard]] virtual bool Process(const uint8_t* in, uint8_t* out, size_t n) = 0;

  // Overwrites key schedule and chaining state; the object needs Init again.
  virtual void Wipe() = 0;
};

// The library's own block cipher in a given mode, or null while no core
// serves it. The catalogue's own-cipher rows are created through this.
std::unique_ptr<BlockCipherMode> NewOwnBlockCipherMode(OwnBlockCipher cipher, OwnBlockMode mode);

// --- Cipher contexts -------------------------------------------------------

class CipherContext {
 public:
  CipherContext();
  ~CipherContext();  // wipes and frees everything, like Reset
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;

  // Prepares the context for entry in one direction, as EVP_EncryptInit or
  // EVP_DecryptInit would. key must hold at least entry.key_length bytes and
  // iv at least entry.iv_length bytes (the callers pass a 256-byte key buffer
  // and a 16-byte IV buffer). The context keeps no pointer to them, so the
  // caller wipes them right after. Blowfish, CAST5 and RC4 get the
  // catalogue's key length set explicitly. Returns false when the cipher is
  // not available (an own-cipher row without its core, a provider missing)
  // or refuses the key; the context is then not ready and every Update or
  // Final fails with an OpenSSL error on the queue.
  [[nodiscard]] bool Init(const CipherEntry& entry, const uint8_t* key, const uint8_t* iv, bool encrypt);

  // Like Init, for a mode that is not in the catalogue (tests, and adapters
  // before their rows are listed): takes ownership of mode and runs it with
  // the given block size (1, 8 or 16) under the engine's buffering.
  [[nodiscard]] bool InitWithMode(std::unique_ptr<BlockCipherMode> mode, int block_size, std::span<const uint8_t> key,
                                  std::span<const uint8_t> iv, bool encrypt);

  // EVP_EncryptUpdate / EVP_DecryptUpdate: processes n bytes of in (in may be
  // null when n is 0) and writes the bytes that are ready to out, setting
  // *produced. out needs room for n + block_size() bytes. Returns false
  // on failure (an OpenSSL error is on the queue) with *produced = 0.
  [[nodiscard]] bool Update(uint8_t* out, size_t* produced, const uint8_t* in, size_t n);

  // EVP_EncryptFinal / EVP_DecryptFinal: encryption writes the last padded
  // block; decryption checks and removes the padding of the held-back block
  // and writes the rest of it. out needs room for block_size() bytes.
  // Returns false on a partial last block or a wrong padding (decryption),
  // with *produced = 0. A stream writes nothing and succeeds.
  [[nodiscard]] bool Final(uint8_t* out, size_t* produced);

  // EVP_CIPHER_CTX_cleanup: wipes and frees the cipher state; the context
  // needs Init again. The context object itself stays usable.
  void Reset();

  bool ready() const { return state_ != State::kNone; }
  // True when the last Init failed because the row has no implementation.
  bool unavailable() const { return unavailable_ != nullptr; }
  bool encrypting() const { return encrypt_; }
  // The block size the context buffers by (the catalogue's); 0 when not ready.
  int block_size() const { return block_size_; }

 private:
  enum class State { kNone, kEvp, kMode };

  [[nodiscard]] bool UpdateMode(uint8_t* out, size_t* produced, const uint8_t* in, size_t n);
  [[nodiscard]] bool FinalMode(uint8_t* out, size_t* produced);
  void RaiseNotReady() const;

  State state_ = State::kNone;
  bool encrypt_ = true;
  int block_size_ = 0;
  EVP_CIPHER_CTX* evp_ = nullptr;         // kEvp
  std::unique_ptr<BlockCipherMode> mode_;  // kMode
  uint8_t buf_[16] = {};                   // kMode: input not yet processed
  size_t buf_len_ = 0;
  const char* unavailable_ = nullptr;      // row whose cipher has no implementation
};

}  // namespace ov

#endif  // OV_CIPHER_CIPHER_ENGINE_H
