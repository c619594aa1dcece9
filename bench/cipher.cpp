// Late-bound ov_c_Cipher::EncryptBLOB of 16 MiB against the same OpenSSL
// cipher run directly over the same bytes, in the same run. The Ratio
// benchmarks time both alternately and report ratio = EVP time / late-bound
// time (1.0: no overhead; the target is at least 0.9).
//
// The objects are made in this process by the class's creation function and
// called only through IDispatch (GetIDsOfNames once, then Invoke), as a
// script host calls them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "OrvaneLib.h"
#include "cipher/Cov_c_Cipher.h"
#include "late_bound_cipher.h"
#include "ovplatform.h"

namespace {

constexpr size_t kSize = kCipherBenchInputSize;
const char16_t kPass[] = u"benchmark pass phrase";
const char16_t kSalt[] = u"saltsalt";

struct Algorithm {
  int number;
  const EVP_CIPHER* (*evp)();
};
const Algorithm kAlgorithms[] = {
    {ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC, EVP_bf_cbc},
    {ORVANE_CIPHER_ALGORITHM_DES3_CBC, EVP_des_ede3_cbc},
    {ORVANE_CIPHER_ALGORITHM_RC4, EVP_rc4},
};

const std::vector<uint8_t>& Data() { return CipherBenchInput(); }

// What a client does, on this benchmark's data.
class LateBound : public LateBoundCipher {
 public:
  LateBound() : LateBoundCipher(Data(), kPass, kSalt) {}
};

// The same work on OpenSSL directly: key and IV by EVP_BytesToKey (which is
// what the library's derivation gives for these rows), then one update and
// the final step into a buffer of the output's size.
size_t EvpEncrypt(const EVP_CIPHER* cipher, uint8_t* out) {
  uint8_t pass[sizeof kPass - 2];
  for (size_t i = 0; i + 1 < sizeof kPass / 2; ++i) {
    pass[2 * i] = static_cast<uint8_t>(kPass[i]);
    pass[2 * i + 1] = 0;
  }
  uint8_t key[EVP_MAX_KEY_LENGTH], iv[EVP_MAX_IV_LENGTH];
  EVP_BytesToKey(cipher, EVP_sha1(), reinterpret_cast<const uint8_t*>("saltsalt"), pass, sizeof pass, 1, key, iv);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
  int n1 = 0, n2 = 0;
  EVP_EncryptUpdate(ctx, out, &n1, Data().data(), static_cast<int>(kSize));
  EVP_EncryptFinal_ex(ctx, out + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  return static_cast<size_t>(n1 + n2);
}

void BM_LateBoundEncryptBLOB(benchmark::State& state) {
  const Algorithm& a = kAlgorithms[state.range(0)];
  LateBound client;
  for (auto _ : state) benchmark::DoNotOptimize(client.Encrypt(a.number));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Evp(benchmark::State& state) {
  const Algorithm& a = kAlgorithms[state.range(0)];
  std::vector<uint8_t> out(kSize + 64);
  for (auto _ : state) benchmark::DoNotOptimize(EvpEncrypt(a.evp(), out.data()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Both, alternately, so that both see the same machine state. The call
// returns a new array each time, so the reference gets a fresh output
// buffer each time too (ratio); ratio_reused_buffer compares with EVP
// writing into one buffer kept across calls.
void BM_Ratio(benchmark::State& state) {
  const Algorithm& a = kAlgorithms[state.range(0)];
  LateBound client;
  std::vector<uint8_t> reused(kSize + 64);
  std::chrono::duration<double> fresh{0}, kept{0}, late{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSize + 64]);
      benchmark::DoNotOptimize(EvpEncrypt(a.evp(), buffer.get()));
      benchmark::ClobberMemory();
    }
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(EvpEncrypt(a.evp(), reused.data()));
    auto t2 = std::chrono::steady_clock::now();
    const size_t n = client.Encrypt(a.number);
    auto t3 = std::chrono::steady_clock::now();
    if (n == 0) state.SkipWithError("EncryptBLOB failed");
    fresh += t1 - t0;
    kept += t2 - t1;
    late += t3 - t2;
  }
  state.counters["ratio"] = fresh.count() / late.count();
  state.counters["ratio_reused_buffer"] = kept.count() / late.count();
  state.counters["evp_MiBps"] = static_cast<double>(state.iterations()) * 16 / fresh.count();
  state.counters["latebound_MiBps"] = static_cast<double>(state.iterations()) * 16 / late.count();
}

void Names(benchmark::internal::Benchmark* b) {
  b->ArgName("alg");
  for (int i = 0; i < 3; ++i) b->Arg(i);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LateBoundEncryptBLOB)->Apply(Names);
BENCHMARK(BM_Evp)->Apply(Names);
BENCHMARK(BM_Ratio)->Apply(Names)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
