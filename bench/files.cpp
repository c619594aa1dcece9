// EncryptFile and DecryptFile of a 256 MiB file against `openssl enc` with
// the same cipher, key and IV on the same file in the same run, and the
// peak resident memory of a process doing one such call at 16 MiB and at
// 256 MiB (it must not grow with the file size).
//
// Files go to a fresh directory under $OV_BENCH_DIR (default: the system's
// temporary directory) and are deleted afterwards. EncryptFile makes its
// output durable (fsync) before moving it into place; `openssl enc` does
// not, so on a disk the candidate pays for a flush the reference skips
// (EncryptFile starts the write-back as it goes, so most of it overlaps the
// computation). Both sides start after a sync, with no other data pending.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "bench_util.h"
#include "frame/crypto_init.h"
#include "frame/bstr.h"
#include "library/Cov_c_Library.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;
const char16_t kPass[] = u"benchmark pass phrase";
const char16_t kSalt[] = u"saltsalt";

struct Row {
  long algorithm;
  const char* openssl_name;  // for `openssl enc`
  const EVP_CIPHER* (*evp)();
};

const Row* FindRow(long algorithm) {
  static const Row kRows[] = {
      {ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC, "bf-cbc", &EVP_bf_cbc},
      {ORVANE_CIPHER_ALGORITHM_DES3_CBC, "des-ede3-cbc", &EVP_des_ede3_cbc},
  };
  for (const Row& row : kRows)
    if (row.algorithm == algorithm) return &row;
  return nullptr;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// The key and IV the library derives for these rows (IV length 8): exactly
// EVP_BytesToKey with SHA-1, one iteration, over the pass phrase's UTF-16LE
// bytes and the 8 salt bytes.
void DeriveKey(const Row& row, std::string* key_hex, std::string* iv_hex) {
  std::vector<uint8_t> pass;
  for (const char16_t* c = kPass; *c; ++c) {
    pass.push_back(static_cast<uint8_t>(*c & 0xFF));
    pass.push_back(static_cast<uint8_t>(*c >> 8));
  }
  uint8_t salt[8];
  for (int i = 0; i < 8; ++i) salt[i] = static_cast<uint8_t>(kSalt[i]);
  const EVP_CIPHER* cipher = row.evp();
  uint8_t key[EVP_MAX_KEY_LENGTH], iv[EVP_MAX_IV_LENGTH];
  EVP_BytesToKey(cipher, EVP_sha1(), salt, pass.data(), static_cast<int>(pass.size()), 1, key, iv);
  *key_hex = Hex(key, static_cast<size_t>(EVP_CIPHER_key_length(cipher)));
  *iv_hex = Hex(iv, 8);
}

std::string BenchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("OV_BENCH_DIR");
    std::string pattern =
        (base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / "orvane-bench-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    static std::string cleanup = made ? made : "";
    std::atexit([] {
      if (!cleanup.empty()) std::filesystem::remove_all(cleanup);
    });
    return cleanup;
  }();
  return dir;
}

// A plain file of size bytes of a cheap pattern, made once per size.
std::string PlainFile(size_t size) {
  const std::string path = BenchDir() + "/plain-" + std::to_string(size);
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == size) return path;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(kMiB);
  uint32_t x = 12345;
  for (size_t done = 0; done < size; done += block.size()) {
    for (char& c : block) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 16);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
  return path;
}

Iov_c_Library* NewLibrary() {
  ov::EnsureCryptoProviders();
  Iov_c_Library* library = nullptr;
  ov::Cov_c_Library::CreateInstance(nullptr, IID_Iov_c_Library, reinterpret_cast<void**>(&library));
  return library;
}

HRESULT CallFile(Iov_c_Library* library, bool encrypt, long algorithm, const std::string& in, const std::string& out) {
  ov::Bstr pass(ov::AllocBstr(kPass));
  ov::Bstr salt(ov::AllocBstr(kSalt));
  ov::Bstr in_name(ov::AnsiToBstr(in));
  ov::Bstr out_name(ov::AnsiToBstr(out));
  const auto cipher = static_cast<ORVANE_CIPHER_ALGORITHM>(algorithm);
  return encrypt ? library->EncryptFile(cipher, ORVANE_HASH_ALGORITHM_NONE, pass.get(), salt.get(), in_name.get(),
                                        out_name.get())
                 : library->DecryptFile(cipher, ORVANE_HASH_ALGORITHM_NONE, pass.get(), salt.get(), in_name.get(),
                                        out_name.get());
}

bool RunOpenSsl(const Row& row, bool encrypt, const std::string& key, const std::string& iv, const std::string& in,
                const std::string& out) {
  const std::string command = std::string("openssl enc ") + (encrypt ? "-e" : "-d") + " -" + row.openssl_name +
                              " -K " + key + " -iv " + iv + " -in '" + in + "' -out '" + out +
                              "' -provider legacy -provider default";
  return std::system(command.c_str()) == 0;
}

bool SameBytes(const std::string& a, const std::string& b, size_t skip_a) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  fa.seekg(static_cast<std::streamoff>(skip_a));
  std::vector<char> ba(kMiB), bb(kMiB);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
  }
}

// One iteration times `openssl enc` and the library on the same 256 MiB
// file; the candidate's output is checked against the reference's.
void BM_File256MiB(benchmark::State& state, bool encrypt) {
  const Row* row = FindRow(state.range(0));
  const size_t size = 256 * kMiB;
  const std::string plain = PlainFile(size);
  std::string key, iv;
  DeriveKey(*row, &key, &iv);
  const std::string dir = BenchDir();
  const std::string reference_enc = dir + "/reference.enc", candidate_enc = dir + "/candidate.enc";
  Iov_c_Library* library = NewLibrary();
  // Decryption needs the encrypted files first.
  if (!encrypt && (!RunOpenSsl(*row, true, key, iv, plain, reference_enc) ||
                   CallFile(library, true, row->algorithm, plain, candidate_enc) != S_OK)) {
    state.SkipWithError("could not prepare the encrypted files");
  }
  const std::string reference_out = dir + (encrypt ? "/reference.enc" : "/reference.dec");
  const std::string candidate_out = dir + (encrypt ? "/candidate.enc" : "/candidate.dec");
  ovbench::PairTimer timer;
  for (auto _ : state) {
    bool ok = true;
    // Each side starts with no other file's data waiting to be written.
    sync();
    timer.Reference([&] { ok = RunOpenSsl(*row, encrypt, key, iv, encrypt ? plain : reference_enc, reference_out); });
    HRESULT hr = S_OK;
    sync();
    timer.Candidate(
        [&] { hr = CallFile(library, encrypt, row->algorithm, encrypt ? plain : candidate_enc, candidate_out); });
    if (!ok || hr != S_OK) {
      state.SkipWithError("a call failed");
      break;
    }
    if (encrypt ? !SameBytes(candidate_out, reference_out, 4) : !SameBytes(candidate_out, reference_out, 0)) {
      state.SkipWithError("the outputs differ");
      break;
    }
  }
  timer.Report(state);
  state.counters["reference_MiB_per_s"] = 256.0 * static_cast<double>(state.iterations()) / timer.reference();
  state.counters["candidate_MiB_per_s"] = 256.0 * static_cast<double>(state.iterations()) / timer.candidate();
  library->Release();
  for (const std::string& f : {reference_enc, candidate_enc, dir + "/reference.dec", dir + "/candidate.dec"})
    std::filesystem::remove(f);
}

void BM_EncryptFile256MiB(benchmark::State& state) { BM_File256MiB(state, true); }
void BM_DecryptFile256MiB(benchmark::State& state) { BM_File256MiB(state, false); }
// Three rounds of the faster cipher, whose figures a busy disk moves most.
BENCHMARK(BM_EncryptFile256MiB)
    ->Arg(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_EncryptFile256MiB)
    ->Arg(ORVANE_CIPHER_ALGORITHM_DES3_CBC)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_DecryptFile256MiB)
    ->Arg(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_DecryptFile256MiB)
    ->Arg(ORVANE_CIPHER_ALGORITHM_DES3_CBC)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// --- Peak memory ------------------------------------------------------------------

constexpr char kChildFlag[] = "--file-call-child";

// Runs this program again as a child that makes one call and exits;
// returns the child's peak resident size in KiB, or -1.
long ChildPeakKiB(bool encrypt, const std::string& in, const std::string& out) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/proc/self/exe", "bench_files", kChildFlag, encrypt ? "e" : "d", in.c_str(), out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

int ChildMain(int argc, char** argv) {
  if (argc != 5) return 2;
  Iov_c_Library* library = NewLibrary();
  const HRESULT hr = CallFile(library, argv[2][0] == 'e', ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC, argv[3], argv[4]);
  library->Release();
  return hr == S_OK ? 0 : 1;
}

void BM_PeakResidentMemory(benchmark::State& state) {
  const std::string dir = BenchDir();
  long peaks[2][2] = {};  // [size][encrypt, decrypt]
  const size_t sizes[2] = {16 * kMiB, 256 * kMiB};
  for (auto _ : state) {
    for (int s = 0; s < 2; ++s) {
      const std::string plain = PlainFile(sizes[s]);
      peaks[s][0] = ChildPeakKiB(true, plain, dir + "/peak.enc");
      peaks[s][1] = ChildPeakKiB(false, dir + "/peak.enc", dir + "/peak.dec");
      if (peaks[s][0] < 0 || peaks[s][1] < 0) state.SkipWithError("the child process failed");
    }
  }
  state.counters["encrypt_16MiB_KiB"] = static_cast<double>(peaks[0][0]);
  state.counters["encrypt_256MiB_KiB"] = static_cast<double>(peaks[1][0]);
  state.counters["decrypt_16MiB_KiB"] = static_cast<double>(peaks[0][1]);
  state.counters["decrypt_256MiB_KiB"] = static_cast<double>(peaks[1][1]);
  state.counters["growth_KiB"] = static_cast<double>(std::max(peaks[1][0] - peaks[0][0], peaks[1][1] - peaks[0][1]));
  std::filesystem::remove(dir + "/peak.enc");
  std::filesystem::remove(dir + "/peak.dec");
}
BENCHMARK(BM_PeakResidentMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return ChildMain(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
