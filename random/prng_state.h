// The process-wide random generator around OpenSSL's default generator.
//
// The library reaches OpenSSL's generator only through RAND_seed and
// RAND_bytes, and makes every such call under one recursive generator lock.
// At load the generator is seeded from the state of the machine, and a
// background collector thread then keeps mixing small samples of machine
// state into it while the library stays loaded. The generator object
// (random/Cov_c_PRNGenerator.h) is the client-facing side of this module.
//
// OpenSSL's own internal draws (key generation, padding) rely on OpenSSL's
// locking and do not take the generator lock.
#ifndef OV_RANDOM_PRNG_STATE_H
#define OV_RANDOM_PRNG_STATE_H

#include <cstddef>
#include <cstdint>

namespace ov {

// --- Load and unload ------------------------------------------------------------

// RandomOnLoad creates the generator lock, seeds the generator from the
// state of the machine, resets the seed update frequency to its default,
// creates the stop event and starts the collector thread. A second call
// while loaded does nothing. The first call also registers RandomOnUnload
// as an exit handler, so the collector has stopped before OpenSSL's own exit
// handler frees its state.
void RandomOnLoad();

// RandomOnUnload signals the stop event, returns only after the collector
// thread has ended (it notices the event at once, also during its sleeps),
// then deletes the stop event and the generator lock. Does nothing when not
// loaded.
//
// WARNING: no other thread may be inside a function of this module while
// it runs (the module is unloaded only when no object is alive).
void RandomOnUnload();

// --- Using the generator -----------------------------------------------------------

// SeedBytes mixes n bytes into the generator with RAND_seed under the
// generator lock.
void SeedBytes(const void* bytes, size_t n);

// RandomBytes fills out with n bytes from RAND_bytes under the generator
// lock. Returns false when the generator refused; the buffer must then not
// be used (its contents are unspecified).
[[nodiscard]] bool RandomBytes(uint8_t* out, size_t n);

// GeneratorLockHold holds the generator lock (recursive) for its lifetime,
// for callers that mix several pieces as one step. Before load and after
// unload there is no lock and the hold does nothing.
class GeneratorLockHold {
 public:
  GeneratorLockHold();
  ~GeneratorLockHold();
  GeneratorLockHold(const GeneratorLockHold&) = delete;
  GeneratorLockHold& operator=(const GeneratorLockHold&) = delete;

 private:
  void* lock_;
};

// Runs fn(arg) under the generator lock.
void WithGeneratorLock(void (*fn)(void*), void* arg);

// --- Settings ------------------------------------------------------------------------

// The default interval of the collector, in milliseconds.
inline constexpr int16_t kDefaultSeedUpdateFrequency = 300;

// The collector's interval setting in milliseconds: 1 to 29999 takes a
// sample about every that many milliseconds (+-100 ms of jitter), 0 and
// 30000 and above every 500 ms, a negative value takes no samples. Any
// thread may read or write it at any time; the collector reads it on every
// cycle.
int16_t SeedUpdateFrequency();
void SetSeedUpdateFrequency(int16_t milliseconds);

// --- Test hooks ------------------------------------------------------------------------

// The number of samples the collector has mixed in since the process
// started (not reset at load).
uint64_t CollectorSampleCount();

// True while a collector thread runs (between load and unload).
[[nodiscard]] bool CollectorRunning();

// An observer called with every piece SeedBytes mixes in, on the calling
// thread, before it is mixed. Null removes it.
using SeedObserver = void (*)(const void* bytes, size_t n);
void SetSeedObserverForTesting(SeedObserver observer);

}  // namespace ov

#endif  // OV_RANDOM_PRNG_STATE_H
