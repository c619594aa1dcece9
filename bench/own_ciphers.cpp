// Late-bound ov_c_Cipher::EncryptBLOB of 16 MiB with the own block ciphers
// against their core encrypting the same bytes directly, in the same run,
// and for the Rijndael rows against OpenSSL's AES of the same mode and key
// size. BM_Ratio times the candidates alternately and reports
//   ratio_vs_core = core time / late-bound time (1.0: the object adds nothing)
//   ratio_vs_evp  = EVP time / late-bound time (Rijndael rows only)
// and the MiB/s of each. The references write into a fresh buffer each time,
// as the call returns a new array each time.
//
// Before timing, the late-bound result is checked against the core's output
// with the same derived key, so both sides do the same work.
//
// BM_DecryptRatio: DecryptBLOB of that cipher text against OpenSSL's AES
// decrypting it (Rijndael rows), ratio_vs_evp as above.
//
// BM_ShortTwofish: a 64-byte TWOFISH_CBC EncryptBLOB, where the per-call
// keying dominates, against libgcrypt doing one call's work (derivation,
// open, key, IV, the padded 80 bytes, close); ratio_vs_libgcrypt = libgcrypt
// time / late-bound time.
#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "cipher/Cov_c_Cipher.h"
#include "cipher/aes_candidates/rijndael.h"
#include "cipher/aes_candidates/serpent.h"
#include "cipher/aes_candidates/twofish.h"
#include "cipher/cipher_catalogue.h"
#include "cipher/key_derivation.h"
#include "late_bound_cipher.h"
#include "ovplatform.h"

namespace {

namespace ac = ov::aescand;

constexpr size_t kSize = kCipherBenchInputSize;
const char16_t kPass[] = u"benchmark pass phrase";
const char16_t kSalt[] = u"salt for the sixteen";

struct Algorithm {
  int number;
  const char* name;
  const EVP_CIPHER* (*evp)();  // null: no OpenSSL twin
};
const Algorithm kAlgorithms[] = {
    {ORVANE_CIPHER_ALGORITHM_TWOFISH_CBC, "TWOFISH_CBC", nullptr},
    {ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CBC_256, "RIJNDAEL_CBC_256", EVP_aes_256_cbc},
    {ORVANE_CIPHER_ALGORITHM_RIJNDAEL_ECB_128, "RIJNDAEL_ECB_128", EVP_aes_128_ecb},
    {ORVANE_CIPHER_ALGORITHM_SERPENT_CBC_256, "SERPENT_CBC_256", nullptr},
};

const std::vector<uint8_t>& Data() { return CipherBenchInput(); }

// The key and IV the library derives for the row from kPass and kSalt.
struct Material {
  ov::CipherKeyMaterial m;
  const ov::CipherEntry* entry;
  bool derived = false;  // without its key every core run fails
  explicit Material(int algorithm) : entry(ov::sGetCipher(algorithm)) {
    std::vector<uint8_t> pass, salt;
    for (size_t i = 0; kPass[i]; ++i) {
      pass.push_back(static_cast<uint8_t>(kPass[i]));
      pass.push_back(static_cast<uint8_t>(kPass[i] >> 8));
    }
    for (size_t i = 0; kSalt[i]; ++i) salt.push_back(static_cast<uint8_t>(kSalt[i]));
    derived = ov::DerivePassPhraseKey(*entry, pass, std::span<const uint8_t>(salt), &m);
  }
};

// The core alone: key set-up, then one call over the whole buffer.
bool CoreEncrypt(const Material& k, const uint8_t* in, uint8_t* out, size_t n) {
  if (!k.derived) return false;
  const int bits = static_cast<int>(8 * n);
  const int key_bits = 8 * k.entry->key_length;
  const auto mode = static_cast<ac::BYTE>(k.entry->own_mode);
  switch (k.entry->own_cipher) {
    case ov::OwnBlockCipher::kTwofish: {
      auto s = std::make_unique<std::pair<ac::twofish::keyInstance, ac::twofish::cipherInstance>>();
      ac::twofish::makeKey(&s->first, ac::DIR_ENCRYPT, 256, k.m.key);
      ac::twofish::cipherInit(&s->second, mode, k.m.iv);
      return ac::twofish::blockEncrypt(&s->second, &s->first, in, bits, out) == bits;
    }
    case ov::OwnBlockCipher::kRijndael: {
      auto s = std::make_unique<std::pair<ac::rijndael::keyInstance, ac::rijndael::cipherInstance>>();
      ac::rijndael::makeKey(&s->first, ac::DIR_ENCRYPT, key_bits, k.m.key);
      ac::rijndael::cipherInit(&s->second, mode, k.m.iv);
      return ac::rijndael::blockEncrypt(&s->second, &s->first, in, bits, out) == bits;
    }
    case ov::OwnBlockCipher::kSerpent: {
      auto s = std::make_unique<std::pair<ac::serpent::keyInstance, ac::serpent::cipherInstance>>();
      char key_text[65], iv_text[33];
      ac::serpent::toHexText(k.m.key, static_cast<size_t>(k.entry->key_length), key_text);
      ac::serpent::toHexText(k.m.iv, 16, iv_text);
      ac::serpent::makeKey(&s->first, ac::DIR_ENCRYPT, key_bits, key_text);
      ac::serpent::cipherInit(&s->second, mode, iv_text);
      return ac::serpent::blockEncrypt(&s->second, &s->first, in, bits, out) == bits;
    }
    case ov::OwnBlockCipher::kNone:
      break;
  }
  return false;
}

// OpenSSL's AES with the same key and IV, padding included.
size_t EvpEncrypt(const EVP_CIPHER* cipher, const Material& k, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, k.m.key, k.m.iv);
  int n1 = 0, n2 = 0;
  EVP_EncryptUpdate(ctx, out, &n1, Data().data(), static_cast<int>(kSize));
  EVP_EncryptFinal_ex(ctx, out + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  return static_cast<size_t>(n1 + n2);
}

// What a client does, on this benchmark's data.
class LateBound : public LateBoundCipher {
 public:
  LateBound() : LateBoundCipher(Data(), kPass, kSalt) {}
};

// The late-bound result must be the core's output followed by one padding
// block.
bool SameWork(LateBound& client, const Algorithm& a, const Material& k) {
  std::vector<uint8_t> late, core(kSize);
  if (client.Encrypt(a.number, &late) != kSize + 16) return false;
  if (!CoreEncrypt(k, Data().data(), core.data(), kSize)) return false;
  return std::memcmp(late.data(), core.data(), kSize) == 0;
}

void BM_LateBoundEncryptBLOB(benchmark::State& state) {
  const Algorithm& a = kAlgorithms[state.range(0)];
  LateBound client;
  for (auto _ : state) benchmark::DoNotOptimize(client.Encrypt(a.number));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.SetLabel(a.name);
}

void BM_Core(benchmark::State& state) {
  const Algorithm& a = kAlgorithms[state.range(0)];
  const Material k(a.number);
  std::vector<uint8_t> out(kSize);
  for (auto _ : state) benchmark::DoNotOptimize(CoreEncrypt(k, Data().data(), out.data(), kSize));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.SetLabel(a.name);
}

void BM_Ratio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Algorithm& a = kAlgorithms[state.range(0)];
  const Material k(a.number);
  LateBound client;
  if (!SameWork(client, a, k)) {
    state.SkipWithError("EncryptBLOB and the core disagree");
    return;
  }
  std::chrono::duration<double> core{0}, evp{0}, late{0};
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSize]);
      benchmark::DoNotOptimize(CoreEncrypt(k, Data().data(), buffer.get(), kSize));
      benchmark::ClobberMemory();
    }
    auto t1 = Clock::now();
    if (a.evp != nullptr) {
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSize + 16]);
      benchmark::DoNotOptimize(EvpEncrypt(a.evp(), k, buffer.get()));
      benchmark::ClobberMemory();
    }
    auto t2 = Clock::now();
    const size_t n = client.Encrypt(a.number);
    auto t3 = Clock::now();
    if (n != kSize + 16) state.SkipWithError("EncryptBLOB failed");
    core += t1 - t0;
    evp += t2 - t1;
    late += t3 - t2;
  }
  const double mib = static_cast<double>(state.iterations()) * static_cast<double>(kSize >> 20);
  state.counters["core_MiBps"] = mib / core.count();
  state.counters["latebound_MiBps"] = mib / late.count();
  state.counters["ratio_vs_core"] = core.count() / late.count();
  if (a.evp != nullptr) {
    state.counters["evp_MiBps"] = mib / evp.count();
    state.counters["ratio_vs_evp"] = evp.count() / late.count();
  }
  state.SetLabel(a.name);
}

// OpenSSL's AES decrypting in (padding checked and removed) into out.
size_t EvpDecrypt(const EVP_CIPHER* cipher, const Material& k, const std::vector<uint8_t>& in, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, cipher, nullptr, k.m.key, k.m.iv);
  int n1 = 0, n2 = 0;
  const bool ok = EVP_DecryptUpdate(ctx, out, &n1, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? static_cast<size_t>(n1 + n2) : 0;
}

// DecryptBLOB of the 16 MiB cipher text against OpenSSL decrypting the same
// bytes into a fresh buffer (Rijndael rows): ratio_vs_evp = EVP time /
// late-bound time. Both are checked to give the plain text back first.
void BM_DecryptRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Algorithm& a = kAlgorithms[state.range(0)];
  const Material k(a.number);
  LateBound client;
  std::vector<uint8_t> cipher_text, plain;
  client.Encrypt(a.number, &cipher_text);
  ovclient::SafeArray input = ovclient::SafeArray::Vector(VT_UI1, static_cast<ULONG>(cipher_text.size()));
  void* p = nullptr;
  SafeArrayAccessData(input.get(), &p);
  std::memcpy(p, cipher_text.data(), cipher_text.size());
  SafeArrayUnaccessData(input.get());
  std::vector<uint8_t> evp_plain(cipher_text.size());
  if (a.evp == nullptr || client.Decrypt(a.number, input.get(), &plain) != kSize || plain != Data() ||
      EvpDecrypt(a.evp(), k, cipher_text, evp_plain.data()) != kSize ||
      std::memcmp(evp_plain.data(), Data().data(), kSize) != 0) {
    state.SkipWithError("DecryptBLOB and OpenSSL do not both give the plain text back");
    return;
  }
  std::chrono::duration<double> evp{0}, late{0};
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[cipher_text.size()]);
      benchmark::DoNotOptimize(EvpDecrypt(a.evp(), k, cipher_text, buffer.get()));
      benchmark::ClobberMemory();
    }
    auto t1 = Clock::now();
    const size_t n = client.Decrypt(a.number, input.get());
    auto t2 = Clock::now();
    if (n != kSize) state.SkipWithError("DecryptBLOB failed");
    evp += t1 - t0;
    late += t2 - t1;
  }
  const double mib = static_cast<double>(state.iterations()) * static_cast<double>(kSize >> 20);
  state.counters["evp_MiBps"] = mib / evp.count();
  state.counters["latebound_MiBps"] = mib / late.count();
  state.counters["ratio_vs_evp"] = evp.count() / late.count();
  state.SetLabel(a.name);
}

void BM_ShortTwofish(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr size_t kShort = 64;
  const std::vector<uint8_t> plain(Data().begin(), Data().begin() + kShort);
  LateBoundCipher client(plain, kPass, kSalt);
  gcry_check_version(nullptr);
  auto reference = [&](uint8_t* out) {
    const Material k(ORVANE_CIPHER_ALGORITHM_TWOFISH_CBC);
    uint8_t padded[kShort + 16];
    std::memcpy(padded, plain.data(), kShort);
    std::memset(padded + kShort, 16, 16);
    gcry_cipher_hd_t h = nullptr;
    gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, 0);
    gcry_cipher_setkey(h, k.m.key, 32);
    gcry_cipher_setiv(h, k.m.iv, 16);
    gcry_cipher_encrypt(h, out, kShort + 16, padded, kShort + 16);
    gcry_cipher_close(h);
  };
  std::vector<uint8_t> late, ref(kShort + 16);
  reference(ref.data());
  if (client.Encrypt(ORVANE_CIPHER_ALGORITHM_TWOFISH_CBC, &late) != kShort + 16 || late != ref) {
    state.SkipWithError("EncryptBLOB and libgcrypt disagree");
    return;
  }
  std::chrono::duration<double> gcry{0}, ours{0};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i) {
      reference(ref.data());
      benchmark::ClobberMemory();
    }
    auto t1 = Clock::now();
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(client.Encrypt(ORVANE_CIPHER_ALGORITHM_TWOFISH_CBC));
    auto t2 = Clock::now();
    gcry += t1 - t0;
    ours += t2 - t1;
  }
  const double calls = 100.0 * static_cast<double>(state.iterations());
  state.counters["latebound_us"] = 1e6 * ours.count() / calls;
  state.counters["libgcrypt_us"] = 1e6 * gcry.count() / calls;
  state.counters["ratio_vs_libgcrypt"] = gcry.count() / ours.count();
}

void Rows(benchmark::internal::Benchmark* b) {
  b->ArgName("alg");
  for (int i = 0; i < static_cast<int>(std::size(kAlgorithms)); ++i) b->Arg(i);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LateBoundEncryptBLOB)->Apply(Rows);
BENCHMARK(BM_Core)->Apply(Rows);
BENCHMARK(BM_Ratio)->Apply(Rows)->MinTime(2.0);
BENCHMARK(BM_DecryptRatio)->Arg(1)->Arg(2)->ArgName("alg")->MinTime(2.0);
BENCHMARK(BM_ShortTwofish)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
