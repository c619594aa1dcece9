// Soak: creates, uses and releases a million objects across every class of
// the class table, then runs a mixed workload on a pool of live objects,
// sampling resident memory throughout. Resident memory must stay flat after
// warm-up: the run fails when the end figure exceeds the warm-up figure by
// more than kMarginBytes.
//
// Every call goes late-bound through IDispatch::Invoke, as a script host
// would make it, including failing calls (error info) on a share of objects.
//
//   OV_SOAK_OBJECTS   objects of the first phase (default 1000000)
//   OV_SOAK_SECONDS   length of the mixed workload (default 15)
// e.g. OV_SOAK_OBJECTS=20000000 OV_SOAK_SECONDS=1800 bench_soak for a long run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "ovclient/dispatch.h"
#include "fixed_keys.h"
#include "module/class_table.h"
#include "module/module.h"

namespace {

// Equals 4,194,304 bytes. BM_Soak holds both the end figure and the highest sample to this margin,
// so the 64 objects alive in the second phase have to fit in it too.
constexpr long kMarginBytes = 4L << 20;

using ovtest::kDhPrime;
using ovtest::kDsaPem;
using ovtest::kRsaPem;

// A value that is unset, empty, zero, negative or not a number gives the fallback, so
// OV_SOAK_SECONDS=0 still runs the default 15 seconds. Digits before other text count: "12abc"
// reads as 12.
long EnvLong(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const long value = std::strtol(text, nullptr, 10);
  return value > 0 ? value : fallback;
}

// The second field of statm is the resident size in pages, hence the multiplication: 1000 pages of
// 4096 bytes give 4,096,000. If the file cannot be read, resident keeps its 0 and so does the
// result.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// --- Arguments ------------------------------------------------------------------

// Each gives a value its user clears (Invoke below does).
VARIANT I4(long value) { return ovclient::Variant::I4(static_cast<int32_t>(value)).release(); }

VARIANT Str(const char* ascii) { return ovclient::Variant::Str8(ascii).release(); }

// The pattern is repeatable and wraps modulo 256: with seed 1, byte 2 is 27 and byte 20 is 261 -
// 256 = 5.
VARIANT Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return ovclient::Variant::Bytes(bytes).release();
}

VARIANT StrPair(const char16_t* a, const char16_t* b) { return ovclient::Variant::StrArray({a, b}).release(); }

// --- Late-bound calls -------------------------------------------------------------

// DISPIDs by class and member, looked up once.
class Names {
 public:
  // The class index is part of the key because two classes may give the same member name different
  // DISPIDs. The object is asked on the first use of a name; later objects of that class share the
  // answer. The name is widened char by char, so it has to be ASCII.
  DISPID Of(size_t klass, IDispatch* object, const char* name) {
    auto key = std::make_pair(klass, std::string(name));
    auto found = ids_.find(key);
    if (found != ids_.end()) return found->second;
    const DISPID id = ovclient::DispIdOf(object, std::u16string(name, name + std::char_traits<char>::length(name)));
    ids_.emplace(key, id);
    return id;
  }

 private:
  std::map<std::pair<size_t, std::string>, DISPID> ids_;
};

// A creation that fails or a class without a workload adds to failures but not to calls, so
// failures is not strictly a subset of calls.
struct Tally {
  uint64_t calls = 0;
  uint64_t failures = 0;          // calls that failed although they should not
  uint64_t expected_failures = 0;  // deliberate failing calls
  std::map<std::string, uint64_t> unexpected;  // by member and status
};

// Invokes a member with args in declaration order; clears the arguments and
// the result. Returns the call's status.
HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* keep = nullptr) {
  // IDispatch takes its arguments last first: {algorithm, text} has to arrive as {text,
  // algorithm}.
  std::reverse(args.begin(), args.end());
  // The last argument is true for a pure property put. The combined method and get flags used by
  // Workload::Call compare unequal and give false.
  ovclient::CallResult call = ovclient::Invoke(object, id, flags, args, flags == DISPATCH_PROPERTYPUT);
  // The vector holds shallow copies of the caller's VARIANTs, and this is where their strings and
  // arrays are freed. A caller must not clear or reuse a VARIANT it has passed in.
  for (VARIANT& v : args) VariantClear(&v);
  // Ownership of the result moves to the caller, who has to clear it or pass it on as an argument
  // of a later call.
  if (keep != nullptr) *keep = call.value.release();
  return call.status();
}

// Runs the calls suited to each class and keeps the score. Create and Use take an index into the
// class table, and coclasses_ holds the names in the same order, so one index serves both. Call,
// Get and Put note the member in last_ before invoking; Ok and Fails then judge the status and use
// last_ to label a surprise.
class Workload {
 public:
  Workload() {
    for (size_t i = 0; i < ov::ClassTableSize(); ++i) coclasses_.push_back(ov::ClassTable()[i].coclass);
  }
  size_t classes() const { return coclasses_.size(); }
  const Tally& tally() const { return tally_; }

  // The caller owns the returned reference and has to release it. A failure yields null and is
  // tallied as E_FAIL, whatever status create gave.
  IDispatch* Create(size_t klass) {
    IDispatch* object = nullptr;
    const ov::ClassEntry& entry = ov::ClassTable()[klass];
    if (FAILED(entry.create(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)))) {
      last_ = "CreateInstance";
      Unexpected(E_FAIL);
      return nullptr;
    }
    return object;
  }

  // A few cheap calls suited to the class; with failing set, one deliberate
  // failure as well (error info is built and dropped).
  void Use(size_t klass, IDispatch* o, bool failing, bool heavy) {
    const std::string& name = coclasses_[klass];
    if (name == "ov_c_Library") {
      // Needs no VariantInit: Invoke writes it whether or not the call succeeds. Passing it to
      // BLOBToHex below also clears it, which is why no VariantClear follows.
      VARIANT random;
      Ok(Call(klass, o, "GetRandomBytes", {I4(16)}, &random));
      Ok(Call(klass, o, "BLOBToHex", {random}));
      if (failing) Fails(Call(klass, o, "HexToBLOB", {Str("XYZ")}));
    } else if (name == "ov_c_Hash") {
      Ok(Call(klass, o, "HashString", {I4(ORVANE_HASH_ALGORITHM_SHA1), Str("soak text")}));
      if (heavy) Ok(Call(klass, o, "HashBLOB", {I4(ORVANE_HASH_ALGORITHM_MD5), Bytes(65536, 1)}));
      if (failing) Fails(Call(klass, o, "HashString", {I4(99), Str("x")}));
    } else if (name == "ov_c_IncrementalHash") {
      Ok(Call(klass, o, "StartHash", {I4(ORVANE_HASH_ALGORITHM_SHA1)}));
      Ok(Call(klass, o, "AddString", {Str("soak")}));
      Ok(Call(klass, o, "AddBLOB", {Bytes(heavy ? 65536 : 32, 2)}));
      Ok(Call(klass, o, "FinishHash", {}));
      // The hash was finished just above, so a second finish with no new start has to be refused.
      if (failing) Fails(Call(klass, o, "FinishHash", {}));
    } else if (name == "ov_c_Cipher") {
      // Same hand-over as in the Library branch: filled by EncryptBLOB, then cleared as an
      // argument of DecryptBLOB, which has to use the same algorithm, password and salt.
      VARIANT sealed;
      Ok(Call(klass, o, "EncryptBLOB",
              {I4(ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CBC_128), Str("pass"), Str("salt of sixteen!"),
               Bytes(heavy ? 65536 : 48, 3)},
              &sealed));
      Ok(Call(klass, o, "DecryptBLOB",
              {I4(ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CBC_128), Str("pass"), Str("salt of sixteen!"), sealed}));
      if (failing)
        Fails(Call(klass, o, "EncryptString",
                   {I4(ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CBC_128), Str("pass"), Str("short"), Str("x")}));
    } else if (name == "ov_c_IncrementalCipher") {
      Ok(Call(klass, o, "StartEncryptRaw",
              {I4(ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CBC_128), Str("000102030405060708090A0B0C0D0E0F"),
               Str("0F0E0D0C0B0A09080706050403020100")}));
      Ok(Call(klass, o, "EncryptBLOB", {Bytes(heavy ? 65536 : 40, 4)}));
      Ok(Call(klass, o, "FinishEncrypt", {}));
      // FinishEncrypt has ended the run, so more data without a new start has to fail.
      if (failing) Fails(Call(klass, o, "EncryptBLOB", {Bytes(8, 4)}));
    } else if (name == "ov_c_PRNGenerator") {
      Ok(Call(klass, o, "GetRandomBytes", {I4(heavy ? 4096 : 16)}));
      Ok(Call(klass, o, "Seed", {Bytes(16, 5)}));
      if (failing) Fails(Call(klass, o, "GetRandomBytes", {I4(-1)}));
    } else if (name == "ov_c_DHKey") {
      Ok(Put(klass, o, "prime", Str(kDhPrime)));
      Ok(Put(klass, o, "generator", Str("02")));
      Ok(Get(klass, o, "prime"));
      if (heavy) {
        Ok(Call(klass, o, "GenerateKey", {}));
        Ok(Get(klass, o, "publicKey"));
      }
      if (failing) Fails(Put(klass, o, "prime", Str("")));
    } else if (name == "ov_c_Stream") {
      Ok(Call(klass, o, "Write", {I4(7)}));
      Ok(Call(klass, o, "Flush", {}));
      // Uses a fixed DISPID instead of a name, so it bypasses Call and last_ still says "Flush".
      // An unexpected success would be reported under that member.
      if (failing) Fails(Invoke(o, 0x7FFF0000, DISPATCH_METHOD, {}));
    } else if (name == "ov_c_DSAKey") {
      Ok(Call(klass, o, "ImportPrivateKey", {I4(ORVANE_EXPORT_FORMAT_PEM), Str(""), Str(kDsaPem)}));
      Ok(Get(klass, o, "q"));
      if (heavy) Ok(Call(klass, o, "Sign", {Str("A9993E364706816ABA3E25717850C26C9CD0D89D")}));
      if (failing) Fails(Call(klass, o, "ImportPrivateKey", {I4(ORVANE_EXPORT_FORMAT_PEM), Str(""), Str("junk")}));
    } else if (name == "ov_c_RSAKey") {
      Ok(Call(klass, o, "ImportPrivateKey", {I4(ORVANE_EXPORT_FORMAT_PEM), Str(""), Str(kRsaPem)}));
      Ok(Get(klass, o, "maxEncryptSize"));
      if (heavy)
        Ok(Call(klass, o, "Sign", {I4(ORVANE_RSA_SIGN_ALGORITHM_SHA1), Str("A9993E364706816ABA3E25717850C26C9CD0D89D")}));
      if (failing) Fails(Call(klass, o, "Sign", {I4(ORVANE_RSA_SIGN_ALGORITHM_SHA1), Str("")}));
    } else if (name == "ov_c_Certificate") {
      Ok(Put(klass, o, "Version", I4(2)));
      Ok(Put(klass, o, "serialNumber", Str("4660")));
      Ok(Put(klass, o, "subjectFDN", StrPair(u"CN", u"Soak")));
      Ok(Get(klass, o, "serialNumber"));
      if (heavy) Ok(Get(klass, o, "subjectFDN"));
      // No step of this workload sets notBefore, so reading it is expected to fail even on a
      // pooled object that has been used many times.
      if (failing) Fails(Get(klass, o, "notBefore"));
    } else {
      // A class added to the table without a branch here makes the run fail instead of going
      // untested.
      last_ = "no workload for the class";
      Unexpected(E_NOTIMPL);
    }
  }

 private:
  // Sends the method and property get flags together, so the member may be implemented as either
  // one.
  HRESULT Call(size_t klass, IDispatch* o, const char* member, std::vector<VARIANT> args, VARIANT* keep = nullptr) {
    last_ = member;
    return Invoke(o, names_.Of(klass, o, member), DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), keep);
  }
  HRESULT Get(size_t klass, IDispatch* o, const char* member) {
    last_ = member;
    return Invoke(o, names_.Of(klass, o, member), DISPATCH_PROPERTYGET, {});
  }
  // The value passes to Invoke, which clears it.
  HRESULT Put(size_t klass, IDispatch* o, const char* member, VARIANT value) {
    last_ = member;
    return Invoke(o, names_.Of(klass, o, member), DISPATCH_PROPERTYPUT, {value});
  }
  // Judges by FAILED, so success codes other than S_OK, such as S_FALSE, pass.
  void Ok(HRESULT hr) {
    ++tally_.calls;
    if (FAILED(hr)) Unexpected(hr);
  }
  // The reverse of Ok: a success status is the surprise and is what gets recorded.
  void Fails(HRESULT hr) {
    ++tally_.calls;
    ++tally_.expected_failures;
    if (SUCCEEDED(hr)) Unexpected(hr);
  }
  // Builds a key such as "CreateInstance 0x80004005", so repeats of one problem add up in a single
  // line of the final report. The code takes 10 characters and a terminator, within the 16 of the
  // buffer.
  void Unexpected(HRESULT hr) {
    ++tally_.failures;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    ++tally_.unexpected[std::string(last_) + " " + code];
  }

  std::vector<std::string> coclasses_;
  // Holds the pointer, not a copy, so member names passed to Call, Get and Put must outlive the
  // check that follows; string literals do.
  const char* last_ = "";
  Names names_;
  Tally tally_;
};

void BM_Soak(benchmark::State& state) {
  const long objects = EnvLong("OV_SOAK_OBJECTS", 1000000);
  const long seconds = EnvLong("OV_SOAK_SECONDS", 15);
  // A tenth of the objects, 100,000 by default, and at least 1. It cannot exceed objects, so the
  // warm-up sample below is taken in any run.
  const long warm_up_objects = std::max(1L, objects / 10);
  // Comes before the first object is created; the matching unload follows the loop, when the pool
  // has been released.
  ov::ModuleLoad();
  for (auto _ : state) {
    Workload work;
    const long rss_start = ResidentBytes();
    long rss_warm = 0, rss_peak_after_warm = 0;
    uint64_t created = 0;

    // Phase 1: objects one after another, round robin over the classes.
    for (long i = 0; i < objects; ++i) {
      const size_t klass = static_cast<size_t>(i) % work.classes();
      if (IDispatch* object = work.Create(klass)) {
        ++created;
        work.Use(klass, object, i % 4 == 0, false);
        object->Release();
      }
      // Sampled after the release above, with no workload object alive, which makes it comparable
      // to rss_end.
      if (i + 1 == warm_up_objects) rss_warm = ResidentBytes();
      // With the defaults this samples at 110,000, 120,000 and so on up to 1,000,000, 90 times in
      // all. Reading the figure for each object would swamp the work being measured.
      if (i + 1 > warm_up_objects && (i + 1) % 10000 == 0)
        rss_peak_after_warm = std::max(rss_peak_after_warm, ResidentBytes());
    }
    const long rss_after_objects = ResidentBytes();

    // Phase 2: a pool of live objects; each step replaces one or uses one,
    // now and then with a larger input or a key operation.
    std::mt19937 rng(12345);
    // Slots start empty and are filled when first drawn. The generator has a fixed seed, so the
    // sequence of draws repeats from run to run; how far it gets depends on the speed of the
    // machine.
    std::vector<std::pair<size_t, IDispatch*>> pool(64, {0, nullptr});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto next_sample = std::chrono::steady_clock::now();
    uint64_t steps = 0;
    while (std::chrono::steady_clock::now() < end) {
      // The clock is read between bursts, so the phase can overrun its end by up to one burst of
      // 256 steps.
      for (int burst = 0; burst < 256; ++burst, ++steps) {
        auto& slot = pool[rng() % pool.size()];
        // One roll decides three things. Rolls 0 to 19 replace the object, multiples of 5 add a
        // failing call, and 98 and 99 ask for the heavy work. As neither of those two is a
        // multiple of 5, heavy and failing do not meet in one step.
        const unsigned roll = rng() % 100;
        if (slot.second == nullptr || roll < 20) {
          // The old object goes first; overwriting the slot without this would leak its reference
          // and show up as growth.
          if (slot.second != nullptr) slot.second->Release();
          slot.first = rng() % work.classes();
          slot.second = work.Create(slot.first);
          if (slot.second != nullptr) ++created;
        }
        if (slot.second != nullptr) work.Use(slot.first, slot.second, roll % 5 == 0, roll >= 98);
      }
      if (std::chrono::steady_clock::now() >= next_sample) {
        rss_peak_after_warm = std::max(rss_peak_after_warm, ResidentBytes());
        // Steps from the planned time, not from now, so a slow burst does not shift the schedule.
        // Missed samples are made up one per burst.
        next_sample += std::chrono::milliseconds(500);
      }
    }
    // Must come before rss_end is read, or the pooled objects would count as growth, and before
    // ModuleUnload.
    for (auto& slot : pool)
      if (slot.second != nullptr) slot.second->Release();
    const long rss_end = ResidentBytes();

    const Tally& tally = work.tally();
    const double mib = 1.0 / (1 << 20);
    state.counters["objects"] = static_cast<double>(created);
    state.counters["calls"] = static_cast<double>(tally.calls);
    state.counters["failed_calls"] = static_cast<double>(tally.failures);
    state.counters["mixed_steps"] = static_cast<double>(steps);
    state.counters["rss_start_MiB"] = rss_start * mib;
    state.counters["rss_warm_MiB"] = rss_warm * mib;
    state.counters["rss_after_objects_MiB"] = rss_after_objects * mib;
    state.counters["rss_peak_MiB"] = rss_peak_after_warm * mib;
    state.counters["rss_end_MiB"] = rss_end * mib;
    state.counters["growth_after_warm_KiB"] = (rss_end - rss_warm) / 1024.0;
    std::printf("soak: %llu objects, %llu calls (%llu deliberate failures), %llu mixed steps\n",
                static_cast<unsigned long long>(created), static_cast<unsigned long long>(tally.calls),
                static_cast<unsigned long long>(tally.expected_failures), static_cast<unsigned long long>(steps));
    std::printf("soak: RSS start %.1f MiB, after warm-up (%ld objects) %.1f MiB, after %ld objects %.1f MiB, "
                "peak %.1f MiB, end %.1f MiB\n",
                rss_start * mib, warm_up_objects, rss_warm * mib, objects, rss_after_objects * mib,
                rss_peak_after_warm * mib, rss_end * mib);
    for (const auto& [what, count] : tally.unexpected)
      std::printf("soak: unexpected result %s: %llu times\n", what.c_str(), static_cast<unsigned long long>(count));
    // Wrong call results are reported ahead of memory growth, since a run with failing calls did
    // not do the intended work and its memory figures mean little.
    if (tally.failures != 0)
      state.SkipWithError("calls failed that should have succeeded (or the reverse)");
    else if (rss_end - rss_warm > kMarginBytes || rss_peak_after_warm - rss_warm > kMarginBytes)
      state.SkipWithError("resident memory grew after warm-up");
  }
  ov::ModuleUnload();
}

// A single iteration is the whole soak; letting the library choose the count would multiply the
// run time.
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
