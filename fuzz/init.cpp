// The fuzz targets' start-up: the library's load step with a quiet entropy
// collector, so that a target that does not test the collector runs without
// a second busy thread. Weak, so that a target that wants the collector
// running defines its own.
#include "support.h"

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***) {
  ovfuzz::InitLibrary(true);
  return 0;
}
