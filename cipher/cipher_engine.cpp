#include "cipher/cipher_engine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#if !defined(OV_OPENSSL_HAS_MD2_IDEA)
#include <gcrypt.h>
#endif
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "frame/crypto_init.h"

namespace ov {
namespace {

#if !defined(OV_OPENSSL_HAS_MD2_IDEA)
// libgcrypt must be initialised once before its first use, unless the host
// process has done so already.
void EnsureGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    // Only cipher handles live in libgcrypt, and closing one wipes it, so no
    // secure memory pool is needed.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// A libgcrypt cipher handle in one mode. ECB and CBC get whole blocks from
// the engine; CFB (full-block feedback) and OFB keep their stream offset in
// the handle, so any length works there.
class GcryptMode final : public BlockCipherMode {
 public:
  GcryptMode(int algorithm, int mode) : algorithm_(algorithm), mode_(mode) {}
  ~GcryptMode() override { Wipe(); }

  bool Init(std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt) override {
    Wipe();
    if (gcry_cipher_open(&handle_, algorithm_, mode_, 0) != 0) {
      handle_ = nullptr;
      return false;
    }
    bool ok = gcry_cipher_setkey(handle_, key.data(), key.size()) == 0;
    if (ok && mode_ != GCRY_CIPHER_MODE_ECB) {
      size_t block = gcry_cipher_get_algo_blklen(algorithm_);
      ok = iv.size() >= block && gcry_cipher_setiv(handle_, iv.data(), block) == 0;
    }
    if (!ok) {
      Wipe();
      return false;
    }
    encrypt_ = encrypt;
    return true;
  }

  bool Process(const uint8_t* in, uint8_t* out, size_t n) override {
    if (handle_ == nullptr) return false;
    const uint8_t* src = in == out ? nullptr : in;
    size_t src_len = in == out ? 0 : n;
    gcry_error_t err = encrypt_ ? gcry_cipher_encrypt(handle_, out, n, src, src_len)
                                : gcry_cipher_decrypt(handle_, out, n, src, src_len);
    return err == 0;
  }

  // gcry_cipher_close wipes the handle's memory before freeing it.
  void Wipe() override {
    if (handle_ != nullptr) gcry_cipher_close(handle_);
    handle_ = nullptr;
  }

 private:
  int algorithm_;
  int mode_;
  gcry_cipher_hd_t handle_ = nullptr;
  bool encrypt_ = true;
};
#endif  // !OV_OPENSSL_HAS_MD2_IDEA

// Largest piece handed to one EVP call (its lengths are int).
constexpr size_t kMaxEvpChunk = size_t{1} << 30;

}  // namespace

CipherContext::CipherContext() = default;

CipherContext::~CipherContext() {
  Reset();
  EVP_CIPHER_CTX_free(evp_);
}

void CipherContext::Reset() {
  if (evp_ != nullptr) EVP_CIPHER_CTX_reset(evp_);
  if (mode_) {
    mode_->Wipe();
    mode_.reset();
  }
  OPENSSL_cleanse(buf_, sizeof buf_);
  buf_len_ = 0;
  block_size_ = 0;
  state_ = State::kNone;
  unavailable_ = nullptr;
}

bool CipherContext::Init(const CipherEntry& entry, const uint8_t* key, const uint8_t* iv, bool encrypt) {
  Reset();
  EnsureCryptoProviders();
#if !defined(OV_OPENSSL_HAS_MD2_IDEA)
  if (entry.backend == CipherBackend::kGcrypt) EnsureGcrypt();
#endif
  switch (entry.backend) {
    case CipherBackend::kOpenSsl: {
      if (evp_ == nullptr && (evp_ = EVP_CIPHER_CTX_new()) == nullptr) return false;
      const int enc = encrypt ? 1 : 0;
      // The key length is set between the two init calls: OpenSSL reads the
      // key only in the second, with the length in force then.
      if (!EVP_CipherInit_ex(evp_, LibCipher(entry.evp()), nullptr, nullptr, nullptr, enc)) return false;
      if (EVP_CIPHER_CTX_get_key_length(evp_) != entry.key_length &&
          !EVP_CIPHER_CTX_set_key_length(evp_, entry.key_length)) {
        EVP_CIPHER_CTX_reset(evp_);
        return false;
      }
      if (!EVP_CipherInit_ex(evp_, nullptr, nullptr, key, iv, enc)) {
        EVP_CIPHER_CTX_reset(evp_);
        return false;
      }
      state_ = State::kEvp;
      encrypt_ = encrypt;
      block_size_ = entry.block_size;
      return true;
    }
    case CipherBackend::kGcrypt: {
#if !defined(OV_OPENSSL_HAS_MD2_IDEA)
      auto mode = std::make_unique<GcryptMode>(GCRY_CIPHER_IDEA, entry.gcry_mode);
      return InitWithMode(std::move(mode), entry.block_size, {key, size_t(entry.key_length)},
                          {iv, size_t(entry.iv_length)}, encrypt);
#else
      return false;  // no row uses libgcrypt where OpenSSL has IDEA
#endif
    }
    case CipherBackend::kOwnBlock: {
      auto mode = NewOwnBlockCipherMode(entry.own_cipher, entry.own_mode);
      if (!mode) {
        unavailable_ = entry.name;
        return false;
      }
      return InitWithMode(std::move(mode), entry.block_size, {key, size_t(entry.key_length)},
                          {iv, size_t(entry.iv_length)}, encrypt);
    }
  }
  return false;
}

bool CipherContext::InitWithMode(std::unique_ptr<BlockCipherMode> mode, int block_size,
                                 std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt) {
  Reset();
  if (!mode || (block_size != 1 && block_size != 8 && block_size != 16)) return false;
  if (!mode->Init(key, iv, encrypt)) {
    mode->Wipe();
    return false;
  }
  mode_ = std::move(mode);
  state_ = State::kMode;
  encrypt_ = encrypt;
  block_size_ = block_size;
  return true;
}

void CipherContext::RaiseNotReady() const {
  if (unavailable_ != nullptr) {
    ERR_raise_data(ERR_LIB_EVP, EVP_R_UNSUPPORTED_CIPHER, "%s is not available", unavailable_);
  } else {
    ERR_raise(ERR_LIB_EVP, EVP_R_NO_CIPHER_SET);
  }
}

bool CipherContext::Update(uint8_t* out, size_t* produced, const uint8_t* in, size_t n) {
  *produced = 0;
  switch (state_) {
    case State::kNone:
      RaiseNotReady();
      return false;
    case State::kMode:
      return UpdateMode(out, produced, in, n);
    case State::kEvp:
      break;
  }
  if (n == 0) return true;
  size_t total = 0;
  while (n > 0) {
    const int piece = static_cast<int>(std::min(n, kMaxEvpChunk));
    int written = 0;
    const int ok = encrypt_ ? EVP_EncryptUpdate(evp_, out + total, &written, in, piece)
                            : EVP_DecryptUpdate(evp_, out + total, &written, in, piece);
    if (!ok) return false;
    total += static_cast<size_t>(written);
    in += piece;
    n -= static_cast<size_t>(piece);
  }
  *produced = total;
  return true;
}

bool CipherContext::Final(uint8_t* out, size_t* produced) {
  *produced = 0;
  switch (state_) {
    case State::kNone:
      RaiseNotReady();
      return false;
    case State::kMode:
      return FinalMode(out, produced);
    case State::kEvp:
      break;
  }
  int written = 0;
  const int ok = encrypt_ ? EVP_EncryptFinal_ex(evp_, out, &written) : EVP_DecryptFinal_ex(evp_, out, &written);
  if (!ok) return false;
  *produced = static_cast<size_t>(written);
  return true;
}

// The buffering of OpenSSL's block cipher contexts: whole blocks go through
// at once, a partial block waits in buf_. Decryption keeps the last whole
// block back whenever the data so far end on a block boundary, because it
// may carry the padding; it is released when more data arrive.
bool CipherContext::UpdateMode(uint8_t* out, size_t* produced, const uint8_t* in, size_t n) {
  if (n == 0) return true;
  const size_t b = static_cast<size_t>(block_size_);
  if (b == 1) {
    if (!mode_->Process(in, out, n)) {
      ERR_raise(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
      return false;
    }
    *produced = n;
    return true;
  }
  size_t total = 0;
  if (buf_len_ > 0 && buf_len_ < b) {
    const size_t take = std::min(b - buf_len_, n);
    std::memcpy(buf_ + buf_len_, in, take);
    buf_len_ += take;
    in += take;
    n -= take;
  }
  if (buf_len_ == b && (encrypt_ || n > 0)) {
    if (!mode_->Process(buf_, out, b)) {
      ERR_raise(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
      return false;
    }
    buf_len_ = 0;
    total += b;
  }
  size_t whole = n - n % b;
  if (!encrypt_ && whole == n && whole > 0) whole -= b;
  if (whole > 0) {
    if (!mode_->Process(in, out + total, whole)) {
      ERR_raise(ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
      return false;
    }
    total += whole;
    in += whole;
    n -= whole;
  }
  if (n > 0) {  // here buf_ is empty and n <= b
    std::memcpy(buf_, in, n);
    buf_len_ = n;
  }
  *produced = total;
  return true;
}

bool CipherContext::FinalMode(uint8_t* out, size_t* produced) {
  const size_t b = static_cast<size_t>(block_size_);
  if (b == 1) return true;
  if (encrypt_) {
    const uint8_t pad = static_cast<uint8_t>(b - buf_len_);
    std::memset(buf_ + buf_len_, pad, pad);
    const bool ok = mode_->Process(buf_, out, b);
    OPENSSL_cleanse(buf_, sizeof buf_);
    buf_len_ = 0;
    if (!ok) {
      ERR_raise(ERR_LIB_EVP, EVP_R_FINAL_ERROR);
      return false;
    }
    *produced = b;
    return true;
  }
  if (buf_len_ != b) {
    ERR_raise(ERR_LIB_EVP, EVP_R_WRONG_FINAL_BLOCK_LENGTH);
    return false;
  }
  uint8_t block[16];
  bool ok = mode_->Process(buf_, block, b);
  buf_len_ = 0;
  size_t pad = block[b - 1];
  if (!ok || pad == 0 || pad > b) {
    ok = false;
  } else {
    for (size_t i = b - pad; i < b; ++i) ok = ok && block[i] == pad;
  }
  if (ok) {
    std::memcpy(out, block, b - pad);
    *produced = b - pad;
  } else {
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  }
  OPENSSL_cleanse(block, sizeof block);
  return ok;
}

}  // namespace ov
