/*
 * Repeats a call on an object, refusing its first allocation, then its second and so on, until a
 * run completes without reaching the refused one. OpenSSL's replaced allocator and the runtime's
 * hook feed one counter and one table of live blocks. The sweep leaves a request in a global; the
 * next injected call takes it, arms the counter just around the dispatch and writes back how many
 * allocations it reached. Releases stay tracked afterwards, so result and object are dropped
 * before the table is read for leaks. The hooks must be in place before the tests run.
 */
#include "sweep.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace af {

namespace {

// --- Counting and injection ----------------------------------------------------------
// Only the test thread's allocations count: the library's entropy collector
// allocates on its own thread all the time. Blocks may be released on any
// thread, so the live table is shared.

thread_local bool t_test_thread = false;

// The counters and the armed flag belong to the test thread alone and need no lock. The table is
// also changed by releases on other threads, so it is guarded by the mutex, and the tracking flag
// is atomic because those threads read it.
struct Injection {
  bool armed = false;   // counting allocations of the test thread
  long count = 0;       // allocations reached since arming
  long fail_at = 0;     // the one that fails (0: none)
  std::atomic<bool> tracking{false};  // releases are looked up in live
  std::mutex mutex;
  struct Block {
    size_t bytes;
    const char* file;  // OpenSSL's allocation site; null for the runtime's
    int line;
    long number;       // which allocation of the call
  };
  std::unordered_map<void*, Block> live;  // blocks allocated while armed
  std::string failed_site;                 // where the failing allocation was asked for
};
Injection g;

// The thread is tested first, so other threads never read the armed flag, which is not atomic.
bool Counted() { return t_test_thread && g.armed; }

// Counts one allocation and says whether it is the one to fail. With fail_at 3 the first two calls
// return false, the third true and later ones false again: a single allocation fails, not all from
// there on.
bool Refuse(const char* file = nullptr, int line = 0) {
  if (!Counted()) return false;
  // The count is at least 1 here, so a fail_at of 0 never matches and the run is only counted.
  if (++g.count != g.fail_at) return false;
  g.failed_site = file != nullptr ? std::string(file) + ":" + std::to_string(line) : "runtime";
  return true;
}

// Called right after Refuse has counted the same allocation, so the current count is this block's
// number in the call.
void Record(void* block, size_t bytes, const char* file = nullptr, int line = 0) {
  if (block == nullptr || !Counted()) return;
  std::lock_guard<std::mutex> lock(g.mutex);
  g.live[block] = Injection::Block{bytes, file, line, g.count};
}

// Returns whether block was in the table (and its size).
bool Forget(void* block, size_t* bytes = nullptr) {
  // Outside a tracked stretch this returns before taking the mutex, so ordinary releases stay
  // cheap.
  if (block == nullptr || !g.tracking.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(g.mutex);
  auto it = g.live.find(block);
  if (it == g.live.end()) return false;
  if (bytes != nullptr) *bytes = it->second.bytes;
  g.live.erase(it);
  return true;
}

void* CryptoMalloc(size_t bytes, const char* file, int line) {
  if (bytes == 0) return nullptr;  // as OpenSSL's own
  if (Refuse(file, line)) return nullptr;
  void* block = std::malloc(bytes);
  Record(block, bytes, file, line);
  return block;
}

void CryptoFree(void* block, const char*, int) {
  Forget(block);
  std::free(block);
}

// Follows the contract of realloc: a null block is a plain allocation, zero bytes is a release,
// and a refusal leaves the old block valid and still in the table. A resize that gets as far as
// Refuse counts as one allocation.
void* CryptoRealloc(void* block, size_t bytes, const char* file, int line) {
  if (block == nullptr) return CryptoMalloc(bytes, file, line);
  if (bytes == 0) {
    CryptoFree(block, file, line);
    return nullptr;
  }
  if (Refuse(file, line)) return nullptr;
  // Forgotten before the call, while the old address still names a block.
  size_t old_bytes = 0;
  // Once realloc has returned, another thread may be given the old address, and forgetting it then
  // could remove that thread's entry.
  const bool known = Forget(block, &old_bytes);
  void* moved = std::realloc(block, bytes);
  if (moved == nullptr) {
    // The block was not moved and still belongs to the caller, so it goes back into the table with
    // its old size.
    if (known) Record(block, old_bytes, file, line);
  return nullptr;
  }
  Record(moved, bytes, file, line);
  return moved;
}

// The runtime asks this before it allocates; a nonzero answer makes the allocation fail. The two
// functions below then report what was allocated and released, without a source position.
int RuntimeFailNext(size_t, void*) { return Refuse() ? 1 : 0; }
void RuntimeAllocated(void* block, size_t bytes, void*) { Record(block, bytes); }
void RuntimeReleased(void* block, void*) { Forget(block); }

const OvAllocationHook kRuntimeHook = {&RuntimeFailNext, &RuntimeAllocated, &RuntimeReleased, nullptr};

// Starts a fresh count and an empty table. The armed flag is set last, so that nothing done here
// is counted.
void Arm(long fail_at) {
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    g.live.clear();
  }
  g.tracking.store(true, std::memory_order_relaxed);
  g.count = 0;
  g.fail_at = fail_at;
  g.failed_site.clear();
  g.armed = true;
}

// Stops the counting but leaves tracking on: blocks that the call handed to its result or its
// object are released later and must still be found in the table.
long Disarm() {
  g.armed = false;
  return g.count;
}

// What the next injected call does: set by the sweep, used by Invoke.
struct Pending {
  // Reset by the call that takes the request, so only the first injected call of a scenario is
  // swept and any further one runs whole. If no call takes it, reached stays at -1.
  bool inject = false;
  long fail_at = 0;
  long reached = -1;  // set by the injected call
};
Pending g_pending;

// --- Calls ------------------------------------------------------------------------------

enum class Kind { kMethod, kGet, kPut };

// All calls go through here. The member's name is looked up before the counter is armed, so the
// allocations of the lookup are not swept. An unknown member returns without taking the request,
// which Sweep then sees as a scenario that made no injected call.
Outcome Invoke(const Object& object, const std::string& member, Kind kind, std::vector<Var>& args,
               bool injected) {
  Outcome out;
  DISPID id = object.DispId(member);
  if (id == DISPID_UNKNOWN) {
    ADD_FAILURE() << "no member " << member;
    out.status = DISP_E_UNKNOWNNAME;
    return out;
  }
  std::vector<VARIANT> reversed;
  // IDispatch takes its arguments last to first. These are plain copies of the VARIANT structures:
  // args keeps ownership of the contents and must outlive the call, and nothing is cleared here.
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  const WORD flags = kind == Kind::kPut   ? DISPATCH_PROPERTYPUT
                     : kind == Kind::kGet ? DISPATCH_PROPERTYGET
                                          : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  const bool arm = injected && g_pending.inject;
  if (arm) {
    g_pending.inject = false;
    Arm(g_pending.fail_at);
  }
  ovtest::CallResult r = object.Invoke(id, flags, reversed, kind == Kind::kPut);
  if (arm) g_pending.reached = Disarm();
  out.status = r.status();
  out.description = r.description;
  out.value = std::move(r.value);
  return out;
}

}  // namespace

Outcome Call(const Object& object, const std::string& member, std::initializer_list<Var> args) {
  std::vector<Var> owned(args);
  return Invoke(object, member, Kind::kMethod, owned, true);
}

Outcome CallWithOuts(const Object& object, const std::string& member, std::vector<Var> args, size_t outs) {
  // The last `outs` arguments are [out]: pass references to fresh targets.
  std::vector<VARIANT> targets(outs);
  // The references passed below hold the addresses of these elements, so the vector keeps its size
  // until the call is over.
  for (VARIANT& t : targets) VariantInit(&t);
  std::vector<Var> passed;
  for (Var& a : args) passed.push_back(std::move(a));
  for (size_t i = 0; i < outs; ++i) passed.push_back(Var::RefTo(&targets[i]));
  Outcome out = Invoke(object, member, Kind::kMethod, passed, true);
  for (VARIANT& t : targets) {
    // The contents pass to a Var by a plain copy, and the target is not cleared afterwards, so
    // that each value has one owner.
    Var v;
    *v.get() = t;
    out.outs.push_back(std::move(v));
  }
  return out;
}

Outcome Get(const Object& object, const std::string& member) {
  std::vector<Var> none;
  return Invoke(object, member, Kind::kGet, none, true);
}

Outcome Put(const Object& object, const std::string& member, const Var& value) {
  std::vector<Var> one{value};
  return Invoke(object, member, Kind::kPut, one, true);
}

Outcome Plain(const Object& object, const std::string& member, std::initializer_list<Var> args) {
  std::vector<Var> owned(args);
  return Invoke(object, member, Kind::kMethod, owned, false);
}

Outcome PlainGet(const Object& object, const std::string& member) {
  std::vector<Var> none;
  return Invoke(object, member, Kind::kGet, none, false);
}

Outcome PlainPut(const Object& object, const std::string& member, const Var& value) {
  std::vector<Var> one{value};
  return Invoke(object, member, Kind::kPut, one, false);
}

// Runs the steps uninjected and goes on after a failing one, so the text shows the status of each
// step and not only of the first that went wrong.
std::string Steps(const Object& object, const std::vector<Step>& steps) {
  std::string text;
  for (const Step& step : steps) {
    std::vector<Var> args = step.args;
    text += Render(Invoke(object, step.member, Kind::kMethod, args, false)) + "; ";
  }
  return text;
}

// --- Rendering ----------------------------------------------------------------------------

namespace {

// Writes a value as text with its type, so that I4(1) and I2(1) differ. Two results count as equal
// when these texts are equal, so whatever is left out here is not compared.
std::string RenderVariant(const VARIANT* v) {
  char buffer[64];
  switch (v->vt) {
    case VT_EMPTY:
      return "empty";
    case VT_BSTR:
      if (v->bstrVal == nullptr) return "S(null)";
      return "S(" + ovtest::Utf8(std::u16string(v->bstrVal, SysStringLen(v->bstrVal))) + ")";
    case VT_I4:
      return "I4(" + std::to_string(v->lVal) + ")";
    case VT_I2:
      return "I2(" + std::to_string(v->iVal) + ")";
    case VT_BOOL:
      return v->boolVal ? "true" : "false";
    case VT_DATE:
      std::snprintf(buffer, sizeof buffer, "D(%.9f)", v->date);
      return buffer;
    case VT_R8:
      std::snprintf(buffer, sizeof buffer, "R8(%.17g)", v->dblVal);
      return buffer;
    case VT_DISPATCH:
      return v->pdispVal != nullptr ? "object" : "object(null)";
    default:
      break;
  }
  if ((v->vt & VT_ARRAY) && !(v->vt & VT_BYREF)) {
    SAFEARRAY* a = v->parray;
    if (a == nullptr) return "A(null)";
    // These bounds describe an empty array: hi - lo + 1 is 0 until the real ones are read.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(a, 1, &lo);
    SafeArrayGetUBound(a, 1, &hi);
    std::string text = 'A' + std::to_string(SafeArrayGetDim(a)) + '[' + std::to_string(lo) + "](";
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(a, &data))) return text + "locked?)";
    const LONG n = hi - lo + 1;
    const VARTYPE element = v->vt & ~VT_ARRAY;
    if (element == VT_UI1) {
      text += ovtest::Hex(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n));
    } else if (element == VT_BSTR || element == VT_VARIANT) {
      for (LONG i = 0; i < n; ++i) {
        VARIANT item;
        VariantInit(&item);
        if (element == VT_BSTR) {
          item.vt = VT_BSTR;
          // The string is only borrowed from the array. The item is never cleared, as that would
          // free a string the array still owns.
          item.bstrVal = static_cast<BSTR*>(data)[i];
          text += RenderVariant(&item);
        } else {
          text += RenderVariant(&static_cast<VARIANT*>(data)[i]);
        }
        text += ",";
      }
    } else {
      text += "vt=" + std::to_string(element);
    }
    SafeArrayUnaccessData(a);
    return text + ")";
  }
  return "vt=" + std::to_string(v->vt);
}

}  // namespace

std::string Render(const Var& value) { return RenderVariant(value.get()); }

// A status such as E_OUTOFMEMORY gives "status=8007000E". The description is left out, so a
// difference in wording alone does not count as a wrong result.
std::string Render(const Outcome& outcome) {
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(outcome.status));
  std::string text = std::string("status=") + code + " " + Render(outcome.value);
  for (const Var& out : outcome.outs) text += " out:" + Render(out);
  return text;
}

// --- Sweeps ----------------------------------------------------------------------------------

namespace {

Figures g_total;
long g_total_calls_classes = 0;

void PrepareProcess() {
  static bool done = [] {
    ovtest::Module::Get();
    // The thread's OpenSSL error state is made on its first error and kept:
    // make it now, so it never counts as a block an injected call left.
    ERR_raise(ERR_LIB_USER, ERR_R_INTERNAL_ERROR);
    ERR_clear_error();
    return true;
  }();
  (void)done;
}

// Drops the thread's COM error object and OpenSSL's queued errors. Both can hold blocks that the
// swept call allocated, and these would otherwise be counted as leaks.
void Settle() {
  SetErrorInfo(0, nullptr);
  ERR_clear_error();
}

// Live blocks after the run, as "count blocks, bytes bytes"; empty when none.
// Blocks a known open fault leaves are taken off LeakSanitizer's list, so
// that it reports only what the sweeps do not already name.
std::string LeftAlive(bool known = false) {
  // Held for the whole walk, as other threads may still be releasing blocks. At the end the table
  // is emptied and tracking is turned off until the next run is armed.
  std::lock_guard<std::mutex> lock(g.mutex);
  size_t bytes = 0;
  std::string sites;
  size_t count = 0;
  for (const auto& [block, b] : g.live) {
    // OpenSSL's method store caches what a fetch found, in the library
    // context, for the life of the process: a failed call can fetch what
    // the warm-up never needed.
    if (b.file != nullptr && std::strstr(b.file, "crypto/property/property.c") != nullptr) continue;
    // The thread's error queue keeps the text buffers of its entries for
    // reuse after they are cleared.
    if (b.file != nullptr && std::strstr(b.file, "crypto/err/err") != nullptr) continue;
    ++count;
    bytes += b.bytes;
#if defined(__SANITIZE_ADDRESS__)
    if (known) __lsan_ignore_object(block);
#else
    (void)known;
#endif
    sites += " [#" + std::to_string(b.number) + " " + std::to_string(b.bytes) + " B " +
             (b.file != nullptr ? std::string(b.file) + ":" + std::to_string(b.line) : std::string("runtime")) + "]";
  }
  std::string text = count == 0 ? "" : std::to_string(count) + " blocks, " + std::to_string(bytes) + " bytes:" + sites;
  g.live.clear();
  g.tracking.store(false, std::memory_order_relaxed);
  return text;
}

struct Run {
  Outcome outcome;
  long reached = -1;
};

// Leaves the request for the scenario's call and clears it afterwards, so that one not taken
// cannot reach a later call. With inject true and fail_at 0 the allocations are counted and
// tracked but none fails.
Run RunOnce(const Scenario& s, const Object& object, bool inject, long fail_at) {
  g_pending = Pending{inject, fail_at, -1};
  Run run;
  run.outcome = s.call(object);
  run.reached = g_pending.reached;
  g_pending = Pending{};
  return run;
}

bool Trace() {
  static const bool trace = std::getenv("AF_TRACE") != nullptr;
  return trace;
}

}  // namespace

Figures Sweep(const std::string& class_name, const std::vector<Scenario>& scenarios) {
  PrepareProcess();
  Figures figures;
  const auto started = std::chrono::steady_clock::now();
  const char* only = std::getenv("AF_ONLY");  // a part of the scenario names to sweep, for debugging
  for (const Scenario& s : scenarios) {
    if (only != nullptr && s.name.find(only) == std::string::npos) continue;
    const auto scenario_started = std::chrono::steady_clock::now();
    int reported = 0;
    // A fault in a scenario with a known open fault is counted in both figures and only printed,
    // so it cancels out in the final expectation. Other faults fail the test, with messages for
    // the first six of a scenario, though all are counted.
    auto fault = [&](long n, const std::string& what) {
      ++figures.faults;
      if (!s.known.empty()) {
        if (figures.known++ == 0 || reported == 0)
          std::printf("  known open fault in %s (%s): n=%ld: %s\n", s.name.c_str(), s.known.c_str(), n,
                      what.substr(0, 300).c_str());
        ++reported;
        return;
      }
      if (reported++ < 6)
        ADD_FAILURE() << s.name << " n=" << n << (n > 0 ? " (" + g.failed_site + ")" : std::string()) << ": "
                      << what;
    };
    // Warm up (OpenSSL's lazy caches), then the reference run, both whole.
    std::string reference;
    std::string reference_then;
    {
      Object object = s.make();
      if (!object) {
        fault(0, "setup failed");
        continue;
      }
      // What OpenSSL allocates once and keeps is allocated here, untracked, and so does not show
      // up as a leak of the runs that follow.
      Run warm = RunOnce(s, object, false, 0);
      Settle();
    }
    {
      Object object = s.make();
      Run ref = RunOnce(s, object, true, 0);
      // The call never reached an injected dispatch, so there is nothing to sweep and the scenario
      // itself is at fault.
      if (ref.reached < 0) {
        fault(0, "the scenario made no injected call");
        continue;
      }
      if (!ref.outcome.ok()) {
        fault(0, "fails with nothing injected: " + Render(ref.outcome) + " " + ref.outcome.description);
        continue;
      }
      if (s.verify) {
        std::string wrong = s.verify(ref.outcome, object);
        if (!wrong.empty()) fault(0, "wrong result with nothing injected: " + wrong);
      }
      // Taken before the follow-up step, which may change the object.
      reference = Render(ref.outcome);
      if (s.then) reference_then = s.then(object);
      ref.outcome = Outcome();
      object = Object();
      Settle();
      std::string alive = LeftAlive();
      if (!alive.empty()) {
        ++figures.leaks;
        fault(0, "leaks with nothing injected: " + alive);
      }
    }
    // Holds a successful run against the reference. A scenario with a check of its own is not
    // compared by text, which is how random results are handled; the follow-up step is compared in
    // both cases.
    auto right = [&](const Outcome& outcome, const Object& object) -> std::string {
      if (!outcome.ok()) return "failed: " + Render(outcome) + " " + outcome.description;
      if (s.verify) {
        std::string wrong = s.verify(outcome, object);
        if (!wrong.empty()) return wrong;
      } else {
        const std::string got = Render(outcome);
        if (got != reference) return "got " + got + ", want " + reference;
      }
      if (s.then) {
        const std::string next = s.then(object);
        if (next != reference_then) return "then gives " + next + ", want " + reference_then;
      }
      return "";
    };
    long n = 1;
    for (;; ++n) {
      if (Trace()) std::fprintf(stderr, "%s n=%ld\n", s.name.c_str(), n);
      Object object = s.make();
      if (!object) {
        fault(n, "setup failed");
        break;
      }
      Run run = RunOnce(s, object, true, n);
      ++figures.calls;
      // Tells whether the refused allocation was reached. For a call with three allocations, n =
      // 1, 2 and 3 are injected; at n = 4 only three are reached, so that run was whole and ends
      // the sweep with three points.
      const bool injected = run.reached >= n;
      if (!injected) {
        std::string wrong = right(run.outcome, object);
        if (!wrong.empty()) fault(n, "complete run: " + wrong);
      } else if (run.outcome.ok()) {
        // The call got by without the memory, which is allowed if the result is still right.
        ++figures.absorbed;
        std::string wrong = right(run.outcome, object);
        if (!wrong.empty()) fault(n, "succeeded with a wrong result: " + wrong);
      } else {
        ++figures.failures;
        if (run.outcome.status == E_UNEXPECTED && run.outcome.description.empty()) {
          // Fine as long as the object recovers; counted as silent below.
        }
        if (run.outcome.description.empty()) ++figures.silent;
        // The outcome is not a success, yet its status is not negative as a failing HRESULT must
        // be; S_FALSE is such a case.
        if (run.outcome.status == S_FALSE || run.outcome.status >= 0) fault(n, "not a failure code");
        run.outcome = Outcome();
        Settle();
        // Repeats the call on the same object with nothing refused. It must now give the reference
        // result: a failure may cost the result but not the object.
        Run again = RunOnce(s, object, false, 0);
        std::string broken = right(again.outcome, object);
        // Some objects may stay unusable in a defined way. The scenario's recover function
        // decides, and an empty answer accepts the state.
        if (!broken.empty() && s.recover) {
          std::string other = s.recover(object);
          broken = other.empty() ? "" : broken + "; nor: " + other;
        }
        if (!broken.empty()) fault(n, "object not usable after the failure: " + broken);
      }
      // The result and the object may own blocks from the call, so both go before the table is
      // read; what remains belongs to nobody.
      run.outcome = Outcome();
      object = Object();
      Settle();
      std::string alive = LeftAlive(!s.known.empty());
      if (!alive.empty()) {
        ++figures.leaks;
        fault(n, "leak: " + alive);
      }
      if (!injected) break;
      // Stops a scenario whose allocation count keeps pace with n, which would otherwise loop for
      // good.
      if (n > 500000) {
        fault(n, "no end in sight");
        break;
      }
    }
    // The last run is the one that was not injected, so n - 1 allocations were refused.
    figures.points += n - 1;
    if (Trace() || std::getenv("AF_TIMES") != nullptr) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - scenario_started).count();
      std::fprintf(stderr, "  %-44s %6ld points %8.3f s\n", s.name.c_str(), n - 1, seconds);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s: alloc faults: %ld allocation points swept over %ld calls, %ld failing calls, %ld leaks "
              "(%ld absorbed, %ld without description, %ld known open, %ld scenarios, %.1f s)\n",
              class_name.c_str(), figures.points, figures.calls, figures.failures, figures.leaks, figures.absorbed,
              figures.silent, figures.known, static_cast<long>(scenarios.size()), seconds);
  std::fflush(stdout);
  g_total.points += figures.points;
  g_total.calls += figures.calls;
  g_total.failures += figures.failures;
  g_total.leaks += figures.leaks;
  ++g_total_calls_classes;
  EXPECT_EQ(figures.faults - figures.known, 0) << class_name;
  return figures;
}

// A single injected call for tests outside a sweep. Reached tells whether the failure took place:
// it is at least n if so, and -1 if the function made no injected call.
Outcome Injected(long n, long* reached, const std::function<Outcome()>& call) {
  PrepareProcess();
  g_pending = Pending{true, n, -1};
  Outcome out = call();
  *reached = g_pending.reached;
  g_pending = Pending{};
  return out;
}

// Arms the whole function and not one dispatch, so allocations made directly through OpenSSL or
// the runtime count too. The returned count is at least n if the failure was reached.
long WithFailingAllocation(long n, const std::function<void()>& fn) {
  PrepareProcess();
  Arm(n);
  fn();
  return Disarm();
}

void StartTracking() { Arm(0); }

// Gives the number of blocks allocated since StartTracking and not released. Unlike the leak check
// of the sweeps it leaves nothing out, so blocks that OpenSSL caches count as well.
size_t StopTracking() {
  Disarm();
  std::lock_guard<std::mutex> lock(g.mutex);
  const size_t n = g.live.size();
  g.live.clear();
  g.tracking.store(false, std::memory_order_relaxed);
  return n;
}

}  // namespace af

// CRYPTO_set_mem_functions works only before OpenSSL's first allocation,
// so the hooks go in before anything else runs.
int main(int argc, char** argv) {
  // Google Test runs the tests on this thread, so marking it here makes their allocations count.
  af::t_test_thread = true;
  if (CRYPTO_set_mem_functions(&af::CryptoMalloc, &af::CryptoRealloc, &af::CryptoFree) != 1) {
    std::fprintf(stderr, "OpenSSL allocated before main; cannot hook its allocator\n");
    return 1;
  }
  OvSetAllocationHook(&af::kRuntimeHook);
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  // The total is worth a line only when more than one sweep ran; for a single one it would repeat
  // that sweep's own figures.
  if (af::g_total_calls_classes > 1)
    std::printf("total: alloc faults: %ld allocation points swept over %ld calls, %ld failing calls, %ld leaks\n",
                af::g_total.points, af::g_total.calls, af::g_total.failures, af::g_total.leaks);
  OvSetAllocationHook(nullptr);
  return rc;
}
