#include "cipher/cipher_engine.h"

namespace ov {

// The Twofish, Rijndael and Serpent cores join here through their
// BlockCipherMode adapters. Until an adapter exists for a cipher its rows
// stay in the catalogue but cannot be run: contexts for them are not ready
// and their processing fails with an error.
std::unique_ptr<BlockCipherMode> NewOwnBlockCipherMode(OwnBlockCipher cipher, OwnBlockMode mode) {
  (void)cipher;
  (void)mode;
  return nullptr;
}

}  // namespace ov
