#include "terminal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <sys/stat.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace orvane {

bool g_progress = true;

const char kPassHelp[] =
    "where the pass phrase comes from: pass:TEXT (visible to other users: avoid), env:VAR, file:PATH (first line), "
    "fd:N, stdin (first line); default: asked on the terminal without echo";

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool StderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

namespace {

std::string SystemText() { return std::strerror(errno); }

// Reads one line from a descriptor a byte at a time, so that whatever
// follows the line stays unread for the next reader.
bool ReadLineFd(int fd, Secret* out) {
  std::string& s = out->mutable_str();
  char c;
  bool any = false;
  for (;;) {
#if defined(_WIN32)
    const int n = _read(fd, &c, 1);
#else
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n < 0) return false;
    if (n == 0) break;
    any = true;
    if (c == '\n') break;
    s.push_back(c);
  }
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return any;
}

#if !defined(_WIN32)
// The terminal's settings while echo is off, restored if the user
// interrupts the prompt.
int g_tty = -1;
struct termios g_saved;
std::atomic<bool> g_echo_off{false};

void RestoreAndExit(int sig) {
  if (g_echo_off) tcsetattr(g_tty, TCSAFLUSH, &g_saved);
  signal(sig, SIG_DFL);
  raise(sig);
}
#endif

// Prompts on the controlling terminal; false when there is none.
bool Prompt(const std::string& prompt, Secret* out) {
#if defined(_WIN32)
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) {
    CloseHandle(in);
    if (con != INVALID_HANDLE_VALUE) CloseHandle(con);
    return false;
  }
  DWORD written = 0;
  if (con != INVALID_HANDLE_VALUE) WriteConsoleA(con, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
  SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::u16string wide;
  wchar_t c;
  DWORD got = 0;
  while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1 && c != L'\n') {
    if (c != L'\r') wide.push_back(static_cast<char16_t>(c));
  }
  SetConsoleMode(in, mode);
  if (con != INVALID_HANDLE_VALUE) {
    WriteConsoleA(con, "\r\n", 2, &written, nullptr);
    CloseHandle(con);
  }
  CloseHandle(in);
  out->mutable_str() = Utf16ToUtf8(wide);
  Wipe(wide.data(), wide.size() * sizeof(char16_t));
  return true;
#else
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  struct termios t;
  if (tcgetattr(tty, &t) != 0) {
    close(tty);
    return false;
  }
  if (write(tty, prompt.data(), prompt.size()) < 0) {
    close(tty);
    return false;
  }
  g_tty = tty;
  g_saved = t;
  struct termios quiet = t;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ECHONL;
  void (*old_int)(int) = signal(SIGINT, RestoreAndExit);
  void (*old_term)(int) = signal(SIGTERM, RestoreAndExit);
  g_echo_off = true;
  tcsetattr(tty, TCSAFLUSH, &quiet);
  const bool ok = ReadLineFd(tty, out);
  tcsetattr(tty, TCSAFLUSH, &t);
  g_echo_off = false;
  signal(SIGINT, old_int);
  signal(SIGTERM, old_term);
  close(tty);
  g_tty = -1;
  return ok;
#endif
}

}  // namespace

Secret PassPhrase(const std::string& source, const std::string& prompt, bool confirm) {
  Secret out;
  if (source.empty()) {
    if (!Prompt(prompt + ": ", &out)) {
      throw UsageError("no pass phrase: there is no terminal to ask on; give --pass (pass:, env:, file:, fd: or stdin)");
    }
    if (out.empty()) throw ToolFailure("empty pass phrase refused");
    if (confirm) {
      Secret again;
      if (!Prompt("Verifying - " + prompt + ": ", &again)) throw ToolFailure("cannot read the pass phrase again");
      if (again.str() != out.str()) throw ToolFailure("the pass phrases do not match");
    }
    return out;
  }
  const size_t colon = source.find(':');
  const std::string kind = source.substr(0, colon);
  const std::string arg = colon == std::string::npos ? std::string() : source.substr(colon + 1);
  if (kind == "pass" && colon != std::string::npos) {
    out.mutable_str() = arg;
  } else if (kind == "env" && colon != std::string::npos) {
    const char* v = std::getenv(arg.c_str());
    if (!v) throw ToolFailure("environment variable " + arg + " is not set");
    out.mutable_str() = v;
  } else if (kind == "file" && colon != std::string::npos) {
#if defined(_WIN32)
    const int fd = _open(arg.c_str(), _O_RDONLY | _O_BINARY);
#else
    const int fd = open(arg.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) throw ToolFailure("cannot open " + arg + ": " + SystemText());
    ReadLineFd(fd, &out);
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
  } else if (kind == "fd" && colon != std::string::npos) {
    char* end = nullptr;
    const long fd = std::strtol(arg.c_str(), &end, 10);
    if (arg.empty() || *end != '\0' || fd < 0) throw UsageError("--pass fd:N takes a descriptor number");
    if (!ReadLineFd(static_cast<int>(fd), &out)) throw ToolFailure("cannot read a pass phrase from descriptor " + arg);
  } else if (source == "stdin") {
    if (!ReadLineFd(0, &out)) throw ToolFailure("no pass phrase on standard input");
  } else {
    throw UsageError("--pass " + source + ": expected pass:TEXT, env:VAR, file:PATH, fd:N or stdin");
  }
  if (out.empty()) throw ToolFailure("empty pass phrase refused");
  return out;
}

// --- Progress ---------------------------------------------------------------------

namespace {

std::string Bytes(double n) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
  return text;
}

std::string Clock(double seconds) {
  if (seconds < 0 || seconds > 359999) return "--:--";
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

Progress::Progress(std::string label, uint64_t total) : label_(std::move(label)), total_(total), start_(Now()) {}

Progress::~Progress() {
  if (drawn_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

void Progress::Update(uint64_t done) {
  // Never backwards: a measure may dip (a file rewritten in place).
  if (total_ && done > total_) done = total_;
  if (done > done_) done_ = done;
  Draw(false);
}

void Progress::Note(const std::string& counter) {
  note_ = counter;
  Draw(false);
}

void Progress::Done() {
  if (total_) done_ = total_;
  Draw(true);
}

void Progress::Draw(bool force) {
  if (!g_progress) return;
  const double now = Now();
  if (!force && last_draw_ >= 0 && now - last_draw_ < 0.1) return;
  last_draw_ = now;
  const double elapsed = now - start_;
  std::string line = "\r" + label_ + " ";
  if (total_) {
    const double share = static_cast<double>(done_) / static_cast<double>(total_);
    const int width = 24;
    const int full = static_cast<int>(share * width);
    // Appends, not sums of temporaries: gcc 12 at -O3 warns falsely about those.
    line += '[';
    line.append(static_cast<size_t>(full), '#');
    line.append(static_cast<size_t>(width - full), '.');
    line += "] ";
    char pct[16];
    std::snprintf(pct, sizeof pct, "%3d%% ", static_cast<int>(share * 100));
    line += pct;
    const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
    line += Bytes(static_cast<double>(done_)) + " / " + Bytes(static_cast<double>(total_)) + "  " + Bytes(rate) + "/s";
    line += "  ETA " + (rate > 0 ? Clock(static_cast<double>(total_ - done_) / rate) : std::string("--:--"));
  } else {
    static const char spin[] = "|/-\\";
    line += std::string(1, spin[spin_++ % 4]) + " " + note_ + "  " + Clock(elapsed);
  }
  line += "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

namespace {

std::atomic<int> g_interrupt{0};

void OnInterrupt(int sig) { g_interrupt = sig; }

// The interruption handlers while work runs; the previous ones come back.
class InterruptWatch {
 public:
  explicit InterruptWatch(bool active) : active_(active) {
    if (!active_) return;
    g_interrupt = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i) previous_[i] = std::signal(kSignals[i], OnInterrupt);
  }
  ~InterruptWatch() {
    if (!active_) return;
    for (size_t i = 0; i < std::size(kSignals); ++i) std::signal(kSignals[i], previous_[i]);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
#if defined(_WIN32)
  static constexpr int kSignals[] = {SIGINT, SIGTERM};
#else
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif
  bool active_;
  void (*previous_[std::size(kSignals)])(int) = {};
};

}  // namespace

void RunWithProgress(const std::string& label, uint64_t total, const std::function<void()>& work,
                     const std::function<uint64_t()>& measure, const std::function<void()>& on_interrupt) {
  std::exception_ptr error;
  std::atomic<bool> finished{false};
  InterruptWatch watch(static_cast<bool>(on_interrupt));
  std::thread worker([&] {
    try {
      Apartment apartment;
      work();
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  });
  {
    Progress progress(label, total);
    while (!finished) {
      if (const int sig = g_interrupt.load()) {
        on_interrupt();
        std::fprintf(stderr, "\r\033[Korvane: interrupted\n");
        std::fflush(stderr);
        std::_Exit(128 + sig);
      }
      progress.Update(measure ? measure() : 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!error) progress.Done();
  }
  worker.join();
  if (error) std::rethrow_exception(error);
}

// --- Streams ----------------------------------------------------------------------


std::vector<uint8_t> ReadAll(const std::string& path) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) throw ToolFailure("cannot open " + path + ": " + SystemText());
  std::vector<uint8_t> out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) throw ToolFailure("cannot read " + path + ": " + SystemText());
  return out;
}

void WriteAll(const std::string& path, const void* data, size_t n, Readers readers) {
  if (path == "-") {
    if (std::fwrite(data, 1, n, stdout) != n || std::fflush(stdout) != 0) {
      throw ToolFailure("cannot write to standard output: " + SystemText());
    }
    return;
  }
  // A new file beside the target, moved over it once complete: a failure
  // leaves no half-written output and an existing file as it was.
  const fs::path target(path);
  fs::path temp = target;
  std::random_device rd;
  temp += ".tmp" + std::to_string(rd() % 1000000);
#if defined(_WIN32)
  (void)readers;  // the folder's permissions decide
  const int fd = _open(temp.string().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, readers == Readers::kOwner ? 0600 : 0666);
#endif
  if (fd < 0) throw ToolFailure("cannot create " + path + ": " + SystemText());
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t left = n;
  bool ok = true;
  while (left > 0) {
#if defined(_WIN32)
    const int w = _write(fd, p, static_cast<unsigned>(left > (1u << 30) ? (1u << 30) : left));
#else
    const ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
#endif
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
#if defined(_WIN32)
  ok = _close(fd) == 0 && ok;
#else
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
#endif
  std::error_code ec;
  if (ok) fs::rename(temp, target, ec);
  if (!ok || ec) {
    const std::string why = ec ? ec.message() : SystemText();
    fs::remove(temp, ec);
    throw ToolFailure("cannot write " + path + ": " + why);
  }
}

uint64_t CopyStdinTo(const std::string& path) {
#if defined(_WIN32)
  std::FILE* f = std::fopen(path.c_str(), "wb");
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
#endif
  if (!f) throw ToolFailure("cannot create a temporary file: " + SystemText());
  uint8_t buffer[65536];
  size_t n;
  uint64_t total = 0;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    ok = ok && std::fwrite(buffer, 1, n, f) == n;
    total += n;
  }
  Wipe(buffer, sizeof buffer);
  ok = !std::ferror(stdin) && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw ToolFailure("cannot copy standard input: " + SystemText());
  return total;
}

void CopyToStdout(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw ToolFailure("cannot open " + path + ": " + SystemText());
  uint8_t buffer[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) ok = ok && std::fwrite(buffer, 1, n, stdout) == n;
  Wipe(buffer, sizeof buffer);
  std::fclose(f);
  if (!ok || std::fflush(stdout) != 0) throw ToolFailure("cannot write to standard output: " + SystemText());
}

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(fs::path(path), ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(fs::path(path), ec);
}

TempDir::TempDir() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("orvane-" + std::to_string(rd()));
#if defined(_WIN32)
    if (fs::create_directory(candidate, ec)) {
#else
    if (mkdir(candidate.c_str(), 0700) == 0) {
#endif
      path_ = candidate.string();
      return;
    }
  }
  throw ToolFailure("cannot create a temporary folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(fs::path(path_), ec);
}

namespace {

bool IsStandInName(const std::string& name) {
  if (name.size() != 11 || name.compare(0, 3, ".ov") != 0) return false;
  return std::all_of(name.begin() + 3, name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

#if defined(__linux__)
// The files this process holds open.
std::vector<fs::path> OpenFiles() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    fs::path target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec) out.push_back(std::move(target));
  }
  return out;
}
#endif

}  // namespace

std::vector<std::string> StandInsBeside(const std::string& target) {
  fs::path dir = fs::path(target).parent_path();
  if (dir.empty()) dir = ".";
  std::vector<std::string> out;
  std::error_code ec;
#if defined(__linux__)
  const fs::path wanted = fs::weakly_canonical(dir, ec);
  if (ec) return out;
  for (const fs::path& open : OpenFiles()) {
    if (open.parent_path() == wanted && IsStandInName(open.filename().string())) out.push_back(open.string());
  }
#else
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsStandInName(it->path().filename().string())) out.push_back(it->path().string());
  }
#endif
  return out;
}

uint64_t OpenFilePosition(const std::string& path) {
#if defined(__linux__)
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return 0;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (link_ec || target != wanted) continue;
    std::ifstream info("/proc/self/fdinfo/" + it->path().filename().string());
    std::string key;
    uint64_t value = 0;
    while (info >> key >> value) {
      if (key == "pos:") return value;
    }
  }
#else
  (void)path;
#endif
  return 0;
}

}  // namespace orvane
