// Throughput of the library's Twofish, Rijndael and Serpent cores against
// libgcrypt's and nettle's Twofish and Serpent and OpenSSL's AES, per mode,
// on the same buffers in the same run. After the usual benchmark lines a
// table gives each core's speed as a ratio to the fastest reference of its
// row and whether it meets its target:
//   Twofish, Serpent: ECB (both ways) and CBC encryption >= 1.0 x the faster
//     of libgcrypt and nettle, and Serpent's CBC decryption too;
//   Rijndael (AES instructions): ECB, CBC and CFB1 >= 0.9 x OpenSSL.
// By default every case runs five times, interleaved in random order, and
// the table takes each case's best repetition; the usual benchmark flags
// override this.
#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <nettle/cbc.h>
#include <nettle/serpent.h>
#include <nettle/twofish.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cipher/aes_candidates/rijndael.h"
#include "cipher/aes_candidates/serpent.h"
#include "cipher/aes_candidates/twofish.h"

namespace {

namespace tf = ov::aescand::twofish;
namespace rj = ov::aescand::rijndael;
namespace sp = ov::aescand::serpent;
using BYTE = ov::aescand::BYTE;

// 16384 bytes are 1024 whole 16-byte blocks, so no ECB or CBC case needs padding. Any other size
// must stay a multiple of 16.
constexpr std::size_t kBulk = 16 * 1024;  // ECB and CBC buffer
// 512 bytes are 4096 bits, so one CFB1 run costs 4096 block encryptions, four times the block
// count of a bulk run despite the smaller buffer.
constexpr std::size_t kBits = 512;        // CFB1 buffer: one block encryption per bit

// The input is a fixed pattern (7, 138, then 269 mod 256 = 13, and so on), so every runner with
// the same buffer size works on identical bytes. Output goes to a separate vector, which leaves
// the input unchanged from run to run.
struct Buffers {
  std::vector<BYTE> in, out;
  explicit Buffers(std::size_t n) : in(n), out(n) {
    for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<BYTE>(i * 131 + 7);
  }
};

// Shared by the cores and the references. Shorter keys are its leading bytes: 16 for 128 bits, 24
// for 192, all 32 for 256.
const BYTE kKey[32] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F,
                       0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0};
const BYTE kIv[16] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17, 0x28, 0x39, 0x4A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F};

// Several helpers below treat CFB1 decryption, or CFB1 as a whole, as their fallback case, so a
// new mode needs its own branch in each of them.
enum class Mode { EcbEnc, EcbDec, CbcEnc, CbcDec, Cfb1Enc, Cfb1Dec };
const char* modeName(Mode m) {
  switch (m) {
    case Mode::EcbEnc: return "ECB-enc";
    case Mode::EcbDec: return "ECB-dec";
    case Mode::CbcEnc: return "CBC-enc";
    case Mode::CbcDec: return "CBC-dec";
    case Mode::Cfb1Enc: return "CFB1-enc";
    default: return "CFB1-dec";
  }
}
bool isDecrypt(Mode m) { return m == Mode::EcbDec || m == Mode::CbcDec || m == Mode::Cfb1Dec; }
// Drops the direction and keeps only the mode of operation. Besides feeding cipherInit, the result
// decides the buffer size, the reference cipher and whether a case has libgcrypt and nettle
// references at all.
BYTE apiMode(Mode m) {
  return m == Mode::EcbEnc || m == Mode::EcbDec ? ov::aescand::MODE_ECB
         : m == Mode::CbcEnc || m == Mode::CbcDec ? ov::aescand::MODE_CBC
                                                  : ov::aescand::MODE_CFB1;
}
std::size_t bufferSize(Mode m) { return apiMode(m) == ov::aescand::MODE_CFB1 ? kBits : kBulk; }

// One runnable case: set up once, then `run` processes the whole buffer.
struct Runner {
  virtual ~Runner() = default;
  virtual void run() = 0;
};

void add(const std::string& name, std::size_t bytes, std::shared_ptr<Runner> r) {
  // The lambda holds a shared_ptr, so the runner outlives this call and stays alive as long as the
  // registered benchmark. All repetitions of a case therefore use the same runner, with its key
  // already set up.
  benchmark::RegisterBenchmark(name.c_str(), [r, bytes](benchmark::State& st) {
    for (auto _ : st) r->run();
    // This is what produces the bytes_per_second counter that SummaryReporter reads; a case
    // without it would be missing from the final table.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
  });
}

// ---- The library's cores ----------------------------------------------------

template <typename Key, typename Cipher, typename Enc, typename Dec>
struct CoreRunner : Runner {
  Key key{};
  Cipher cipher{};
  Buffers buf;
  bool decrypt;
  Enc enc;
  Dec dec;
  CoreRunner(std::size_t n, bool d, Enc e, Dec dd) : buf(n), decrypt(d), enc(e), dec(dd) {}
  void run() override {
    // The cores take their length in bits: 16384 bytes become 131072, and the 512-byte CFB1 buffer
    // becomes 4096.
    const int bits = static_cast<int>(buf.in.size() * 8);
    const int r = decrypt ? dec(&cipher, &key, buf.in.data(), bits, buf.out.data())
                          : enc(&cipher, &key, buf.in.data(), bits, buf.out.data());
    // Using the result and clobbering memory stops the compiler from dropping the call or its
    // writes to the output, which nothing else reads.
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
};

// Enc and Dec are deduced from the arguments, so callers name only the key and cipher types. The
// concrete type is returned, rather than Runner, because the factories below still have to fill in
// key and cipher.
template <typename Key, typename Cipher, typename Enc, typename Dec>
auto makeCore(std::size_t n, bool d, Enc e, Dec dd) {
  return std::make_shared<CoreRunner<Key, Cipher, Enc, Dec>>(n, d, e, dd);
}

std::shared_ptr<Runner> twofishCore(Mode m) {
  auto r = makeCore<tf::keyInstance, tf::cipherInstance>(bufferSize(m), isDecrypt(m), tf::blockEncrypt, tf::blockDecrypt);
  // The key's direction has to agree with the function that run() picks, so both come from
  // isDecrypt(m).
  tf::makeKey(&r->key, isDecrypt(m) ? tf::DIR_DECRYPT : tf::DIR_ENCRYPT, 256, kKey);
  tf::cipherInit(&r->cipher, apiMode(m), kIv);
  return r;
}

std::shared_ptr<Runner> rijndaelCore(Mode m, int keyBits) {
  auto r = makeCore<rj::keyInstance, rj::cipherInstance>(bufferSize(m), isDecrypt(m), rj::blockEncrypt, rj::blockDecrypt);
  rj::makeKey(&r->key, isDecrypt(m) ? rj::DIR_DECRYPT : rj::DIR_ENCRYPT, keyBits, kKey);
  rj::cipherInit(&r->cipher, apiMode(m), kIv);
  return r;
}

std::shared_ptr<Runner> serpentCore(Mode m, int keyBits) {
  auto r = makeCore<sp::keyInstance, sp::cipherInstance>(bufferSize(m), isDecrypt(m), sp::blockEncrypt, sp::blockDecrypt);
  // Serpent's interface takes hexadecimal text where the other two cores take raw bytes. 32 key
  // bytes give 64 digits and 16 IV bytes give 32, each with one more char for the terminator.
  char keyText[65], ivText[33];
  sp::toHexText(kKey, static_cast<std::size_t>(keyBits / 8), keyText);
  sp::toHexText(kIv, 16, ivText);
  sp::makeKey(&r->key, isDecrypt(m) ? sp::DIR_DECRYPT : sp::DIR_ENCRYPT, keyBits, keyText);
  sp::cipherInit(&r->cipher, apiMode(m), ivText);
  return r;
}

// A Rijndael case that runs on the chosen implementation.
struct RijndaelPathRunner : Runner {
  std::shared_ptr<Runner> inner;
  bool hardware;
  void run() override {
    // The switch is global to the Rijndael core, and cases with different settings are
    // interleaved, so it is set before each run and not once at setup. The call falls inside the
    // timed loop, spread over a whole buffer.
    rj::SetUseHardware(hardware);
    inner->run();
  }
};

// ---- References ---------------------------------------------------------------

struct GcryptRunner : Runner {
  gcry_cipher_hd_t h = nullptr;
  Buffers buf;
  bool decrypt;
  GcryptRunner(int algo, Mode m, std::size_t keyBytes) : buf(bufferSize(m)), decrypt(isDecrypt(m)) {
    // Anything but ECB becomes CBC here, so main must not create this runner for CFB1.
    gcry_cipher_open(&h, algo, apiMode(m) == ov::aescand::MODE_ECB ? GCRY_CIPHER_MODE_ECB : GCRY_CIPHER_MODE_CBC, 0);
    gcry_cipher_setkey(h, kKey, keyBytes);
    // The IV is set once. In CBC the handle carries the chaining value on, so each run continues
    // from the last block of the previous one.
    gcry_cipher_setiv(h, kIv, 16);
  }
  ~GcryptRunner() override { gcry_cipher_close(h); }
  void run() override {
    decrypt ? gcry_cipher_decrypt(h, buf.out.data(), buf.out.size(), buf.in.data(), buf.in.size())
            : gcry_cipher_encrypt(h, buf.out.data(), buf.out.size(), buf.in.data(), buf.in.size());
    benchmark::ClobberMemory();
  }
};

template <typename Ctx>
struct NettleRunner : Runner {
  // The constructor leaves the key schedule unset; the factory must call the set_key function for
  // this context before the first run.
  Ctx ctx;
  nettle_cipher_func* enc;
  nettle_cipher_func* dec;
  BYTE iv[16];
  Buffers buf;
  Mode mode;
  NettleRunner(Mode m, nettle_cipher_func* e, nettle_cipher_func* d) : enc(e), dec(d), buf(bufferSize(m)), mode(m) {
    // A private copy is needed because nettle's CBC functions write the next chaining value back
    // into the IV they are given.
    std::copy(kIv, kIv + 16, iv);
  }
  void run() override {
    const std::size_t n = buf.in.size();
    switch (mode) {
      case Mode::EcbEnc: enc(&ctx, n, buf.out.data(), buf.in.data()); break;
      case Mode::EcbDec: dec(&ctx, n, buf.out.data(), buf.in.data()); break;
      case Mode::CbcEnc: cbc_encrypt(&ctx, enc, 16, iv, n, buf.out.data(), buf.in.data()); break;
      // Reached by CBC decryption only, as main registers no CFB1 case for nettle.
      default: cbc_decrypt(&ctx, dec, 16, iv, n, buf.out.data(), buf.in.data()); break;
    }
    benchmark::ClobberMemory();
  }
};

std::shared_ptr<Runner> nettleTwofish(Mode m) {
  // Nettle's functions take a typed context while nettle_cipher_func takes a void pointer; the
  // casts let one runner template hold either cipher.
  auto r = std::make_shared<NettleRunner<twofish_ctx>>(m, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt),
                                                       reinterpret_cast<nettle_cipher_func*>(twofish_decrypt));
  twofish_set_key(&r->ctx, 32, kKey);
  return r;
}

std::shared_ptr<Runner> nettleSerpent(Mode m, int keyBits) {
  auto r = std::make_shared<NettleRunner<serpent_ctx>>(m, reinterpret_cast<nettle_cipher_func*>(serpent_encrypt),
                                                       reinterpret_cast<nettle_cipher_func*>(serpent_decrypt));
  serpent_set_key(&r->ctx, static_cast<std::size_t>(keyBits / 8), kKey);
  return r;
}

struct OpensslRunner : Runner {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Buffers buf;
  OpensslRunner(const EVP_CIPHER* c, Mode m) : buf(bufferSize(m)) {
    EVP_CipherInit_ex(ctx, c, nullptr, kKey, kIv, isDecrypt(m) ? 0 : 1);
    // With padding on, a decrypting update would hold back its last block for a final call, which
    // run() never makes. With it off, each update handles the whole buffer.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  ~OpensslRunner() override { EVP_CIPHER_CTX_free(ctx); }
  void run() override {
    int n = 0;
    // The length is in bytes even for CFB1, so 512 here is the same work as the 4096 bits given to
    // the core.
    EVP_CipherUpdate(ctx, buf.out.data(), &n, buf.in.data(), static_cast<int>(buf.in.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
};

// Any key size other than 128 or 192 selects the 256-bit cipher.
const EVP_CIPHER* evpAes(int keyBits, Mode m) {
  const BYTE mode = apiMode(m);
  if (mode == ov::aescand::MODE_ECB) return keyBits == 128 ? EVP_aes_128_ecb() : keyBits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  if (mode == ov::aescand::MODE_CBC) return keyBits == 128 ? EVP_aes_128_cbc() : keyBits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
  return keyBits == 128 ? EVP_aes_128_cfb1() : keyBits == 192 ? EVP_aes_192_cfb1() : EVP_aes_256_cfb1();
}

// ---- Summary ------------------------------------------------------------------

struct Row {
  // Family, mode and reference names are joined with slashes to look up results, so they must
  // match the names given to add() exactly.
  std::string family, mode;
  double target;  // 0: shown for information
  std::vector<std::string> references;
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::vector<Row> rows;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Each case counts with its best repetition: other load on the machine
    // only ever slows a run down, for the core and the references alike.
    for (const auto& r : runs) {
      // Repetitions also yield aggregates such as mean and standard deviation under the same run
      // name; the latter is not a speed and must not compete for the best.
      if (r.run_type != Run::RT_Iteration) continue;
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      // A case seen for the first time starts at zero, so its first repetition becomes the best so
      // far.
      double& best = speed_[r.run_name.str()];
      best = std::max(best, it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-12s %-9s %14s %14s %-14s %7s %7s  %s\n", "cipher", "mode", "orvane MB/s", "best ref MB/s",
                "best ref", "ratio", "target", "result");
    for (const auto& row : rows) {
      const std::string base = row.family + "/" + row.mode + "/";
      auto ours = speed_.find(base + "orvane");
      // A case left out by a benchmark filter has no entry, and its row is skipped.
      if (ours == speed_.end()) continue;
      double best = 0;
      std::string bestName = "-";
      for (const auto& ref : row.references) {
        auto it = speed_.find(base + ref);
        if (it != speed_.end() && it->second > best) {
          best = it->second;
          bestName = ref;
        }
      }
      // With a core at 1200 MB/s and references at 1000 and 1100, the faster reference counts:
      // 1200 / 1100 = 1.09, which meets a target of 1.0.
      const double ratio = best > 0 ? ours->second / best : 0;
      // The test for "info" comes first, so a row whose references did not run is not reported as
      // missed merely because its ratio is 0.
      const char* verdict = row.target == 0 || best == 0 ? "info" : ratio >= row.target ? "met" : "MISSED";
      std::printf("%-12s %-9s %14.1f %14.1f %-14s %7.2f %7.2f  %s\n", row.family.c_str(), row.mode.c_str(),
                  ours->second / 1e6, best / 1e6, bestName.c_str(), ratio, row.target, verdict);
    }
  }

 private:
  // Best bytes per second seen so far, keyed by the full case name, such as
  // "aes128/CBC-enc/openssl".
  std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv) {
  // libgcrypt requires this call before its other functions, so both lines must stay ahead of the
  // first GcryptRunner.
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  // Defaults first, so that flags given on the command line win.
  std::vector<char*> args{argv[0]};
  char reps[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.2";
  args.push_back(reps);
  args.push_back(interleave);
  args.push_back(minTime);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());

  SummaryReporter reporter;
  const Mode all[] = {Mode::EcbEnc, Mode::EcbDec, Mode::CbcEnc, Mode::CbcDec, Mode::Cfb1Enc, Mode::Cfb1Dec};

  for (Mode m : all) {
    const std::string base = std::string("twofish256/") + modeName(m) + "/";
    add(base + "orvane", bufferSize(m), twofishCore(m));
    if (apiMode(m) != ov::aescand::MODE_CFB1) {
      add(base + "libgcrypt", bufferSize(m), std::make_shared<GcryptRunner>(GCRY_CIPHER_TWOFISH, m, 32));
      add(base + "nettle", bufferSize(m), nettleTwofish(m));
    }
    const bool targeted = m == Mode::EcbEnc || m == Mode::EcbDec || m == Mode::CbcEnc;
    // CFB1 rows name both references although neither is registered for that mode; they print "-"
    // as the best reference and "info" as the result.
    reporter.rows.push_back({"twofish256", modeName(m), targeted ? 1.0 : 0.0, {"libgcrypt", "nettle"}});
  }
  for (int keyBits : {128, 256}) {
    const std::string fam = "serpent" + std::to_string(keyBits);
    for (Mode m : all) {
      const std::string base = fam + "/" + modeName(m) + "/";
      add(base + "orvane", bufferSize(m), serpentCore(m, keyBits));
      if (apiMode(m) != ov::aescand::MODE_CFB1) {
        const int algo = keyBits == 128 ? GCRY_CIPHER_SERPENT128 : GCRY_CIPHER_SERPENT256;
        add(base + "libgcrypt", bufferSize(m), std::make_shared<GcryptRunner>(algo, m, keyBits / 8));
        add(base + "nettle", bufferSize(m), nettleSerpent(m, keyBits));
      }
      const bool targeted = m == Mode::EcbEnc || m == Mode::EcbDec || m == Mode::CbcEnc || m == Mode::CbcDec;
      reporter.rows.push_back({fam, modeName(m), targeted ? 1.0 : 0.0, {"libgcrypt", "nettle"}});
    }
  }
  // Read before any runner changes the switch, and used again at the end to set it.
  const bool hw = rj::HardwareAvailable();
  for (int keyBits : {128, 192, 256}) {
    const std::string fam = "aes" + std::to_string(keyBits);
    for (Mode m : all) {
      const std::string base = fam + "/" + modeName(m) + "/";
      if (hw) {
        auto r = std::make_shared<RijndaelPathRunner>();
        r->inner = rijndaelCore(m, keyBits);
        r->hardware = true;
        add(base + "orvane", bufferSize(m), r);
      }
      auto t = std::make_shared<RijndaelPathRunner>();
      t->inner = rijndaelCore(m, keyBits);
      t->hardware = false;
      // With AES instructions the table-driven path appears only in the ordinary benchmark lines,
      // since the summary looks up "orvane". Without them it takes that name itself, and its rows
      // carry no target.
      add(base + (hw ? "orvane-tables" : "orvane"), bufferSize(m), t);
      add(base + "openssl", bufferSize(m), std::make_shared<OpensslRunner>(evpAes(keyBits, m), m));
      reporter.rows.push_back({fam, modeName(m), hw ? 0.9 : 0.0, {"openssl"}});
    }
  }

  // The rows must be complete by now, because the reporter prints the table when this run
  // finishes.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Each Rijndael case leaves the switch at its own setting, so its state after a random order is
  // otherwise unpredictable.
  rj::SetUseHardware(hw);
  return 0;
}
