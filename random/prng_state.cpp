#include "random/prng_state.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "frame/crypto_init.h"

#include "runtime/os/machine_state.h"
#include "runtime/os/os.h"

namespace ov {

namespace {

// The generator lock; null before load and after unload, when the calls go
// to OpenSSL without it (OpenSSL locks its own state).
std::atomic<ovos::RecursiveLock*> g_generator_lock{nullptr};

std::atomic<int16_t> g_seed_update_frequency{kDefaultSeedUpdateFrequency};
std::atomic<uint64_t> g_samples{0};
std::atomic<SeedObserver> g_seed_observer{nullptr};

// The collector's state: its stop event and thread, and what the previous
// sample saw. Only the collector thread touches the sample fields.
struct Collector {
  ovos::Event stop;
  ovos::Thread thread;
  uint32_t last_tick = 0;
  // This platform has no cursor; the process's CPU times stand in for its
  // position: they move whenever the process does work, and a sample mixes
  // them in only when they moved, as it would a cursor.
  int32_t last_x = 0;
  int32_t last_y = 0;
};

Collector* g_collector = nullptr;  // written only by load and unload

template <class T>
void SeedValue(const T& value) {
  SeedBytes(&value, sizeof value);
}

// The load-time seeding: values of this machine and process mixed in as
// their raw bytes. The queries fill their records completely even when a
// call fails, so nothing is examined.
void SeedFromMachineState() {
  g_generator_lock.store(new ovos::RecursiveLock(), std::memory_order_release);

  uint8_t scratch[1024] = {};
  ovos::OsRandom(scratch, sizeof scratch);
  SeedBytes(scratch, sizeof scratch);
  OPENSSL_cleanse(scratch, sizeof scratch);

  SeedValue(ovos::TickCount());
  SeedValue(ovos::PerfCounter());
  SeedValue(static_cast<uint32_t>(ovos::CurrentProcessId()));
  SeedValue(static_cast<uint32_t>(ovos::CurrentThreadId()));

  ovos::FileSystemStats file_system;
  ovos::CurrentFileSystemStats(&file_system);
  SeedValue(file_system);

  ovos::MemoryStatus memory;
  ovos::ReadMemoryStatus(&memory);
  SeedValue(memory);

  const std::string host = ovos::HostName();
  SeedBytes(host.data(), host.size());
}

// One entropy sample: the time since the previous one, memory statistics,
// the high-resolution counter, a rand() value, and the cursor stand-in when
// it moved.
void TakeSample(Collector* collector) {
  const uint32_t elapsed = ovos::TickCount() - collector->last_tick;
  collector->last_tick = ovos::TickCount();

  ovos::MemoryStatus memory;
  ovos::ReadMemoryStatus(&memory);
  const uint64_t counter = ovos::PerfCounter();
  uint64_t user_us = 0, kernel_us = 0;
  ovos::ProcessCpuTime(&user_us, &kernel_us);
  const int32_t x = static_cast<int32_t>(user_us);
  const int32_t y = static_cast<int32_t>(kernel_us);

  const int32_t r = ovos::ThreadRand();
  SeedValue(r);
  SeedValue(elapsed);
  SeedValue(memory);
  SeedValue(counter);
  if (x != collector->last_x || y != collector->last_y) {
    SeedValue(x);
    SeedValue(y);
  }
  collector->last_x = x;
  collector->last_y = y;
  g_samples.fetch_add(1, std::memory_order_relaxed);
}

// Waits up to ms milliseconds for the stop event; a time-out of 0 or below
// only looks at it. Returns true when the event is signalled.
[[nodiscard]] bool WaitForStop(Collector* collector, int ms) {
  return collector->stop.Wait(ms > 0 ? ms : 0);
}

// The collector thread: every cycle it waits for the stop event with a
// jittered time-out, and on a time-out takes a sample unless the frequency
// is negative. The random sleeps spread the samples in time; they too end at
// once when the stop event is signalled, so unload never waits for them.
void CollectorThread(void* arg) {
  Collector* collector = static_cast<Collector*>(arg);
  CallScope scope;  // the samples go to the library's generator
  ovos::ThreadSrand(ovos::TickCount() ^ static_cast<uint32_t>(ovos::CurrentThreadId()));
  for (;;) {
    int interval = g_seed_update_frequency.load(std::memory_order_relaxed);
    if (interval <= 0 || interval >= 30000) interval = 500;
    if (WaitForStop(collector, interval + ovos::ThreadRand() % 200 - 100)) break;
    if (g_seed_update_frequency.load(std::memory_order_relaxed) >= 0) {
      TakeSample(collector);
      if (WaitForStop(collector, ovos::ThreadRand() % 100)) break;
    }
    if (WaitForStop(collector, ovos::ThreadRand() % 100)) break;
  }
}

}  // namespace

void SeedBytes(const void* bytes, size_t n) {
  if (SeedObserver observer = g_seed_observer.load(std::memory_order_acquire)) observer(bytes, n);
  GeneratorLockHold hold;
  // What RAND_seed does for the default context, done for the library's:
  // the bytes go into its primary generator as additional input.
  EVP_RAND_CTX* primary = RAND_get0_primary(CryptoLibContext());
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    const int piece = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (primary != nullptr) EVP_RAND_reseed(primary, 0, nullptr, 0, p, static_cast<size_t>(piece));
    p += piece;
    n -= static_cast<size_t>(piece);
  }
}

bool RandomBytes(uint8_t* out, size_t n) {
  GeneratorLockHold hold;
  while (n > 0) {
    const int piece = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes_ex(CryptoLibContext(), out, static_cast<size_t>(piece), 0) != 1) return false;
    out += piece;
    n -= static_cast<size_t>(piece);
  }
  return true;
}

GeneratorLockHold::GeneratorLockHold() : lock_(g_generator_lock.load(std::memory_order_acquire)) {
  if (lock_ != nullptr) static_cast<ovos::RecursiveLock*>(lock_)->Lock();
}

GeneratorLockHold::~GeneratorLockHold() {
  if (lock_ != nullptr) static_cast<ovos::RecursiveLock*>(lock_)->Unlock();
}

void WithGeneratorLock(void (*fn)(void*), void* arg) {
  GeneratorLockHold hold;
  fn(arg);
}

int16_t SeedUpdateFrequency() { return g_seed_update_frequency.load(std::memory_order_relaxed); }

void SetSeedUpdateFrequency(int16_t milliseconds) {
  g_seed_update_frequency.store(milliseconds, std::memory_order_relaxed);
}

void RandomOnLoad() {
  if (g_collector != nullptr) return;
  g_seed_update_frequency.store(kDefaultSeedUpdateFrequency, std::memory_order_relaxed);
  SeedFromMachineState();
  // OpenSSL frees its state from an exit handler, which runs before the
  // module's unload hook when the process exits with the module loaded. A
  // static destroyed at exit that was made after OpenSSL's handler runs
  // before it and stops the collector, so no sample reaches OpenSSL after its
  // clean-up. Being a static of this module, it also runs at unload, never
  // after the module is gone (an atexit handler may outlive it).
  struct StopAtExit {
    ~StopAtExit() { RandomOnUnload(); }
  };
  static StopAtExit stop_at_exit;
  (void)stop_at_exit;
  g_collector = new Collector();
  // Without a thread the process just has no background collection.
  g_collector->thread.Start(&CollectorThread, g_collector);
}

void RandomOnUnload() {
  if (g_collector == nullptr) return;
  g_collector->stop.Set();
  while (!g_collector->thread.Join(100)) ovos::YieldThread();
  delete g_collector;
  g_collector = nullptr;
  delete g_generator_lock.exchange(nullptr, std::memory_order_acq_rel);
}

uint64_t CollectorSampleCount() { return g_samples.load(std::memory_order_relaxed); }

bool CollectorRunning() { return g_collector != nullptr && g_collector->thread.running(); }

void SetSeedObserverForTesting(SeedObserver observer) { g_seed_observer.store(observer, std::memory_order_release); }

}  // namespace ov
