// Key generation progress: OpenSSL's generation callback turned into the
// KeyGenerationProgress events of the key objects (ov_c_RSAKey,
// ov_c_DSAKey, ov_c_DHKey).
#ifndef OV_KEYS_GENERATION_PROGRESS_H
#define OV_KEYS_GENERATION_PROGRESS_H

#include <openssl/bn.h>

#include "frame/ossl_ptr.h"
#include "ovplatform.h"

namespace ov {

// --- Generation progress -------------------------------------------------------------

// What the generators report to: a key object's event source.
class GenerationProgressSink {
 public:
  // Delivers one KeyGenerationProgress event (step 0 to 3) to every sink.
  virtual void FireKeyGenerationProgress(LONG step) = 0;

 protected:
  ~GenerationProgressSink() = default;
};

// OnGenerationProgress maps an OpenSSL progress code to an event: codes 0
// to 3 become the event of the same value, any other code fires nothing; the
// counter is not used. Always returns 1 (continue): events never interrupt a
// generation.
int OnGenerationProgress(int code, int counter, GenerationProgressSink* sink);

// A BN_GENCB that calls OnGenerationProgress for sink.
class ProgressCallback {
 public:
  explicit ProgressCallback(GenerationProgressSink* sink);
  ProgressCallback(const ProgressCallback&) = delete;
  ProgressCallback& operator=(const ProgressCallback&) = delete;
  // Null when the callback object could not be allocated.
  BN_GENCB* get() const { return callback_.get(); }

 private:
  OsslPtr<BN_GENCB> callback_;
};

}  // namespace ov

#endif  // OV_KEYS_GENERATION_PROGRESS_H
