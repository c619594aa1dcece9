/*
 * Carries OpenSSL's generation callbacks to a key object's events: the constructor stores the sink
 * in the callback, and the trampoline takes it out on each call.
 */
#include "keys/generation_progress.h"

namespace ov {

// --- Generation progress ----------------------------------------------------------------

int OnGenerationProgress(int code, int /*counter*/, GenerationProgressSink* sink) {
  if (sink != nullptr && code >= 0 && code <= 3) sink->FireKeyGenerationProgress(code);
  return 1;
}

namespace {
int ProgressTrampoline(int code, int counter, BN_GENCB* callback) {
  return OnGenerationProgress(code, counter, static_cast<GenerationProgressSink*>(BN_GENCB_get_arg(callback)));
}
}  // namespace

ProgressCallback::ProgressCallback(GenerationProgressSink* sink) : callback_(BN_GENCB_new()) {
  // The sink is not owned and must outlive the callback.
  if (callback_ != nullptr) BN_GENCB_set(callback_.get(), &ProgressTrampoline, sink);
}

}  // namespace ov
