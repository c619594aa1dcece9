#include <new>

#include <openssl/crypto.h>

#include "cipher/aes_candidates/rijndael.h"
#include "cipher/aes_candidates/serpent.h"
#include "cipher/aes_candidates/twofish.h"
#include "cipher/cipher_engine.h"

namespace ov {
namespace {

namespace ac = ov::aescand;

// The cores count their input in bits as an int, so long runs are cut into
// pieces. A piece is a whole number of blocks; the chaining state carries
// over from one piece to the next exactly as between two calls.
constexpr size_t kMaxPiece = size_t{1} << 24;

// Key and IV set-up differ per core; running them does not.
struct TwofishCore {
  using Key = ac::twofish::keyInstance;
  using Cipher = ac::twofish::cipherInstance;

  // Always the 256-bit schedule: the Twofish rows have one key length.
  static bool Setup(Key* key, Cipher* cipher, std::span<const uint8_t> k, const uint8_t* iv, ac::BYTE mode,
                    ac::BYTE direction) {
    if (k.size() != 32) return false;
    return ac::twofish::makeKey(key, direction, 256, k.data()) == ac::TRUE &&
           ac::twofish::cipherInit(cipher, mode, iv) == ac::TRUE;
  }
  static int Encrypt(Cipher* c, const Key* k, const uint8_t* in, int bits, uint8_t* out) {
    return ac::twofish::blockEncrypt(c, k, in, bits, out);
  }
  static int Decrypt(Cipher* c, const Key* k, const uint8_t* in, int bits, uint8_t* out) {
    return ac::twofish::blockDecrypt(c, k, in, bits, out);
  }
  static void Wipe(Key* key, Cipher* cipher) {
    ac::twofish::wipe(key);
    ac::twofish::wipe(cipher);
  }
};

struct RijndaelCore {
  using Key = ac::rijndael::keyInstance;
  using Cipher = ac::rijndael::cipherInstance;

  // Key bytes and IV are binary in AES byte order; the key length is the
  // row's (16, 24 or 32 bytes).
  static bool Setup(Key* key, Cipher* cipher, std::span<const uint8_t> k, const uint8_t* iv, ac::BYTE mode,
                    ac::BYTE direction) {
    return ac::rijndael::makeKey(key, direction, static_cast<int>(8 * k.size()), k.data()) == ac::TRUE &&
           ac::rijndael::cipherInit(cipher, mode, iv) == ac::TRUE;
  }
  static int Encrypt(Cipher* c, const Key* k, const uint8_t* in, int bits, uint8_t* out) {
    return ac::rijndael::blockEncrypt(c, k, in, bits, out);
  }
  static int Decrypt(Cipher* c, const Key* k, const uint8_t* in, int bits, uint8_t* out) {
    return ac::rijndael::blockDecrypt(c, k, in, bits, out);
  }
  static void Wipe(Key* key, Cipher* cipher) {
    ac::rijndael::wipe(key);
    ac::rijndael::wipe(cipher);
  }
};

struct SerpentCore {
  using Key = ac::serpent::keyInstance;
  using Cipher = ac::serpent::cipherInstance;

  // Key and IV go in as hexadecimal text, byte 0 first; the core reads the
  // text as one number, which fixes the cipher text of every Serpent row.
  static bool Setup(Key* key, Cipher* cipher, std::span<const uint8_t> k, const uint8_t* iv, ac::BYTE mode,
                    ac::BYTE direction) {
    if (k.size() > 32) return false;
    char key_text[2 * 32 + 1];
    char iv_text[2 * 16 + 1];
    ac::serpent::toHexText(k.data(), k.size(), key_text);
    if (iv != nullptr) ac::serpent::toHexText(iv, 16, iv_text);
    const bool ok = ac::serpent::makeKey(key, direction, static_cast<int>(8 * k.size()), key_text) == ac::TRUE &&
                    ac::serpent::cipherInit(cipher, mode, iv != nullptr ? iv_text : nullptr) == ac::TRUE;
    OPENSSL_cleanse(key_text, sizeof key_text);
    OPENSSL_cleanse(iv_text, sizeof iv_text);
    return ok;
  }
  static int Encrypt(Cipher* c, const Key* k, const uint8_t* in, int bits, uint8_t* out) {
    return ac::serpent::blockEncrypt(c, k, in, bits, out);
  }
  static int Decrypt(Cipher* c, const Key* k, const uint8_t* in, int bits, uint8_t* out) {
    return ac::serpent::blockDecrypt(c, k, in, bits, out);
  }
  static void Wipe(Key* key, Cipher* cipher) {
    ac::serpent::wipe(key);
    ac::serpent::wipe(cipher);
  }
};

// One core in one mode. The key instance (schedule) and the cipher instance
// (mode and chaining state: CBC's last cipher block, the CFB1 register) live
// in a separate allocation that exists only while a key is set, and are
// overwritten with zeros before it is freed.
template <class Core>
class AesCandidateMode final : public BlockCipherMode {
 public:
  explicit AesCandidateMode(OwnBlockMode mode) : mode_(static_cast<ac::BYTE>(mode)) {}
  ~AesCandidateMode() override { Wipe(); }
  AesCandidateMode(const AesCandidateMode&) = delete;
  AesCandidateMode& operator=(const AesCandidateMode&) = delete;

  bool Init(std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt) override {
    Wipe();
    // Chaining modes need the whole IV; a shorter one is refused rather than
    // read past.
    const uint8_t* iv_bytes = nullptr;
    if (mode_ != ac::MODE_ECB) {
      if (iv.size() < 16) return false;
      iv_bytes = iv.data();
    }
    state_ = new (std::nothrow) State{};
    if (state_ == nullptr) return false;
    if (!Core::Setup(&state_->key, &state_->cipher, key, iv_bytes, mode_,
                     encrypt ? ac::DIR_ENCRYPT : ac::DIR_DECRYPT)) {
      Wipe();
      return false;
    }
    encrypt_ = encrypt;
    return true;
  }

  bool Process(const uint8_t* in, uint8_t* out, size_t n) override {
    if (state_ == nullptr) return false;
    while (n > 0) {
      const size_t piece = n < kMaxPiece ? n : kMaxPiece;
      const int bits = static_cast<int>(8 * piece);
      const int done = encrypt_ ? Core::Encrypt(&state_->cipher, &state_->key, in, bits, out)
                                : Core::Decrypt(&state_->cipher, &state_->key, in, bits, out);
      // Fewer bits than given means a partial block the mode cannot take.
      if (done != bits) return false;
      in += piece;
      out += piece;
      n -= piece;
    }
    return true;
  }

  void Wipe() override {
    if (state_ == nullptr) return;
    Core::Wipe(&state_->key, &state_->cipher);
    delete state_;
    state_ = nullptr;
  }

 private:
  struct State {
    typename Core::Key key;
    typename Core::Cipher cipher;
  };

  ac::BYTE mode_;
  bool encrypt_ = true;
  State* state_ = nullptr;
};

template <class Core>
std::unique_ptr<BlockCipherMode> Make(OwnBlockMode mode) {
  return std::unique_ptr<BlockCipherMode>(new (std::nothrow) AesCandidateMode<Core>(mode));
}

}  // namespace

std::unique_ptr<BlockCipherMode> NewOwnBlockCipherMode(OwnBlockCipher cipher, OwnBlockMode mode) {
  if (mode != OwnBlockMode::kEcb && mode != OwnBlockMode::kCbc && mode != OwnBlockMode::kCfb1) return nullptr;
  switch (cipher) {
    case OwnBlockCipher::kTwofish:
      return Make<TwofishCore>(mode);
    case OwnBlockCipher::kRijndael:
      return Make<RijndaelCore>(mode);
    case OwnBlockCipher::kSerpent:
      return Make<SerpentCore>(mode);
    case OwnBlockCipher::kNone:
      break;
  }
  return nullptr;
}

}  // namespace ov
