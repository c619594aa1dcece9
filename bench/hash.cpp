// Late-bound hashing against OpenSSL called directly, in the same run.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <vector>

#include "OrvaneLib.h"
#include "bench_util.h"
#include "frame/crypto_init.h"
#include "hash/Cov_c_Hash.h"
#include "ovclient/dispatch.h"

namespace {

// The caller owns the reference returned and gives it back with Release, as both benchmarks do at
// their end.
IDispatch* NewHash() {
  IDispatch* hash = nullptr;
  ov::Cov_c_Hash::CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&hash));
  return hash;
}

using ovclient::DispIdOf;

// The bare call, with nothing of a client's own around it: the overhead
// benchmark measures the dispatch path alone. args: the two arguments,
// reversed.
HRESULT InvokeHash(IDispatch* hash, DISPID id, VARIANT* args, VARIANT* result) {
  // Two positional arguments and no named ones. COM wants them last first, so for HashString(1,
  // "abc") args[0] holds the string and args[1] the 1.
  DISPPARAMS params{args, nullptr, 2, 0};
  // Starts as VT_EMPTY, so the caller can run VariantClear even if Invoke fails without writing a
  // result.
  VariantInit(result);
  return hash->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

// (a) HashBLOB of 64 MiB through IDispatch::Invoke vs EVP_Digest of the same bytes.
void BM_HashBLOB64MiB(benchmark::State& state) {
  ov::EnsureCryptoProviders();
  const long algorithm = state.range(0);
  const size_t size = 64u << 20;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  // 131 is odd, so the pattern runs through all 256 byte values before it repeats: 0, 131, 6, 137
  // and so on.
  for (size_t i = 0; i < size; ++i) static_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(i * 131);
  SafeArrayUnaccessData(array);
  IDispatch* hash = NewHash();
  DISPID id = DispIdOf(hash, u"HashBLOB");
  // 1 selects SHA-1 and any other number MD5, which fits the registered 1 and 3. Another Arg needs
  // its own digest here, or the two sides would do different work.
  const EVP_MD* md = algorithm == 1 ? EVP_sha1() : EVP_md5();
  ovbench::PairTimer timer;
  for (auto _ : state) {
    timer.Reference([&] {
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      // The pointer from the fill is good only until SafeArrayUnaccessData, so it is fetched
      // again. Both sides read this one array.
      SafeArrayAccessData(array, &data);
      EVP_Digest(data, size, out, &n, md, nullptr);
      SafeArrayUnaccessData(array);
      benchmark::DoNotOptimize(out);
    });
    timer.Candidate([&] {
      VARIANT args[2];
      args[0].vt = VT_ARRAY | VT_UI1;
      // Lent, not given: only result is cleared, so the array lasts until SafeArrayDestroy.
      args[0].parray = array;
      args[1].vt = VT_I4;
      args[1].lVal = static_cast<LONG>(algorithm);
      VARIANT result;
      if (InvokeHash(hash, id, args, &result) != S_OK) state.SkipWithError("HashBLOB failed");
      VariantClear(&result);
    });
  }
  timer.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  hash->Release();
  SafeArrayDestroy(array);
}
// A fixed count: 8 iterations make each side hash 512 MiB per algorithm.
BENCHMARK(BM_HashBLOB64MiB)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(8);

// (b) Added cost of the late-bound path for HashString(1, "abc") over a direct
// call of the C++ method through the interface.
void BM_HashStringLateBoundOverhead(benchmark::State& state) {
  IDispatch* hash = NewHash();
  Iov_c_Hash* direct = nullptr;
  // A second reference to the same object, so the two sides differ in the route of the call and
  // not in the object. It needs its own Release.
  hash->QueryInterface(IID_Iov_c_Hash, reinterpret_cast<void**>(&direct));
  DISPID id = DispIdOf(hash, u"HashString");
  BSTR abc = SysAllocString(u"abc");
  constexpr int kCalls = 2000;
  ovbench::PairTimer timer;
  for (auto _ : state) {
    timer.Reference([&] {
      for (int i = 0; i < kCalls; ++i) {
        BSTR out = nullptr;
        direct->HashString(ORVANE_HASH_ALGORITHM_SHA1, abc, &out);
        // Freeing the result is timed here because VariantClear is timed on the other side.
        SysFreeString(out);
      }
    });
    timer.Candidate([&] {
      for (int i = 0; i < kCalls; ++i) {
        VARIANT args[2];
        args[0].vt = VT_BSTR;
        args[0].bstrVal = abc;
        args[1].vt = VT_I4;
        args[1].lVal = 1;
        VARIANT result;
        InvokeHash(hash, id, args, &result);
        VariantClear(&result);
      }
    });
  }
  timer.Report(state);
  const double calls = static_cast<double>(state.iterations()) * kCalls;
  // Total seconds become nanoseconds per call. With 10 iterations there are 20000 calls; totals of
  // 0.012 s late-bound and 0.010 s direct give 100 ns added to 500 ns direct.
  state.counters["added_ns_per_call"] = (timer.candidate() - timer.reference()) / calls * 1e9;
  state.counters["direct_ns_per_call"] = timer.reference() / calls * 1e9;
  SysFreeString(abc);
  direct->Release();
  hash->Release();
}
BENCHMARK(BM_HashStringLateBoundOverhead)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
