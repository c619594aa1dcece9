// Helpers for benchmarks that report a ratio against a reference measured in
// the same run: each iteration times the reference and the candidate back to
// back, so both see the same machine state.
#ifndef OV_BENCH_BENCH_UTIL_H
#define OV_BENCH_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <chrono>

namespace ovbench {

class PairTimer {
 public:
  template <class F>
  void Reference(F&& f) {
    reference_ += Time(f);
  }
  template <class F>
  void Candidate(F&& f) {
    candidate_ += Time(f);
  }
  // Sets "reference_s", "candidate_s" and "speed_ratio" (reference time /
  // candidate time: 1.0 means as fast as the reference, above 1 faster).
  void Report(benchmark::State& state) const {
    state.counters["reference_s"] = reference_;
    state.counters["candidate_s"] = candidate_;
    state.counters["speed_ratio"] = candidate_ > 0 ? reference_ / candidate_ : 0;
  }
  double reference() const { return reference_; }
  double candidate() const { return candidate_; }

 private:
  template <class F>
  static double Time(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double reference_ = 0;
  double candidate_ = 0;
};

}  // namespace ovbench

#endif  // OV_BENCH_BENCH_UTIL_H
