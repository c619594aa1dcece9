// POSIX implementation of the operating-system layer.
//
// Sharing flags of FileOptions are advisory here: POSIX has no mandatory
// share modes, so share_read and share_write are accepted and ignored.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "os.h"

namespace ovos {

// --- Last error --------------------------------------------------------------

uint32_t LastError() { return static_cast<uint32_t>(errno); }

void SetLastError(uint32_t err) { errno = static_cast<int>(err); }

namespace {

uint32_t SystemValue(Failure failure) {
  switch (failure) {
    case Failure::kInvalidName:
      return EINVAL;
    case Failure::kOutOfMemory:
      return ENOMEM;
    case Failure::kIsDirectory:
      return EISDIR;
    case Failure::kTooLarge:
      return EFBIG;
    case Failure::kShortRead:
      return EIO;
  }
  return EINVAL;
}

}  // namespace

void SetLastError(Failure failure) { SetLastError(SystemValue(failure)); }

namespace {

struct StatusText {
  uint32_t code;
  const char* text;
};

// The platform's English texts, as its message table stores them.
const StatusText kStatusTexts[] = {
    {0x8000FFFF, "Catastrophic failure\r\n"},
    {0x80004001, "Not implemented\r\n"},
    {0x80004002, "No such interface supported\r\n"},
    {0x80004003, "Invalid pointer\r\n"},
    {0x80004004, "Operation aborted\r\n"},
    {0x80004005, "Unspecified error\r\n"},
    {0x80070005, "Access is denied.\r\n"},
    {0x80070006, "The handle is invalid.\r\n"},
    {0x8007000E, "Not enough memory resources are available to complete this operation.\r\n"},
    {0x80070057, "The parameter is incorrect.\r\n"},
    {0x80040110, "Class does not support aggregation (or class object is remote)\r\n"},
    {0x80040111, "ClassFactory cannot supply requested class\r\n"},
    {0x80040154, "Class not registered\r\n"},
    {0x800401F3, "Invalid class string\r\n"},
    {0x80020001, "Unknown interface.\r\n"},
    {0x80020003, "Member not found.\r\n"},
    {0x80020004, "Parameter not found.\r\n"},
    {0x80020005, "Type mismatch.\r\n"},
    {0x80020006, "Unknown name.\r\n"},
    {0x80020007, "Does not support named arguments.\r\n"},
    {0x80020008, "Bad variable type.\r\n"},
    {0x80020009, "Exception occurred.\r\n"},
    {0x8002000A, "Out of present range.\r\n"},
    {0x8002000B, "Invalid index.\r\n"},
    {0x8002000C, "Unknown language.\r\n"},
    {0x8002000D, "Memory is locked.\r\n"},
    {0x8002000E, "Invalid number of parameters.\r\n"},
    {0x8002000F, "Parameter not optional.\r\n"},
    {0x80020010, "Invalid callee.\r\n"},
    {0x80020011, "Does not support a collection.\r\n"},
    {0x80020012, "Division by zero.\r\n"},
    {0x8002801D, "Library not registered.\r\n"},
    {0x8002802B, "Element not found.\r\n"},
    {0x80029C4A, "Error loading type library/DLL.\r\n"},
};

}  // namespace

bool SystemMessage(uint32_t code, std::string* text) {
  if (!text) return false;
  if (code & 0x80000000u) {
    for (const StatusText& s : kStatusTexts) {
      if (s.code == code) {
        *text = s.text;
        return true;
      }
    }
    return false;
  }
  const int err = static_cast<int>(code);
  // strerror_r invents "Unknown error N" for values it does not know.
  if (!strerrorname_np(err)) return false;
  char buffer[256];
  const char* msg = strerror_r(err, buffer, sizeof buffer);
  if (!msg) return false;
  *text = msg;
  return true;
}

// --- Files ---------------------------------------------------------------------

// Neither releasing a file nor moving one over another touches the thread's
// last error: a caller may still be about to report the failure it holds.
File::~File() {
  if (fd_ >= 0) {
    const int saved = errno;
    Close();
    errno = saved;
  }
}

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      const int saved = errno;
      Close();
      errno = saved;
    }
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File File::Open(const char* path, Access access, Disposition disposition, const FileOptions& options) {
  if (!path) {
    errno = EINVAL;
    return File();
  }
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::kRead: flags |= O_RDONLY; break;
    case Access::kWrite: flags |= O_WRONLY; break;
    case Access::kReadWrite: flags |= O_RDWR; break;
  }
  switch (disposition) {
    case Disposition::kOpenExisting: break;
    case Disposition::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::kOpenAlways: flags |= O_CREAT; break;
  }
  if (options.write_through) flags |= O_DSYNC;
  // A pipe without a reader then fails to open (ENXIO) instead of waiting.
  if (options.no_wait) flags |= O_NONBLOCK;
  const mode_t mode = options.owner_only ? 0600 : 0644;
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return File();
  // A directory opens for reading on POSIX; it is not a file to the caller.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return File();
  }
  // Only the open was not to wait; reads and writes keep their usual
  // meaning.
  if (options.no_wait) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return File(fd);
}

int64_t File::Read(void* buffer, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  ssize_t got;
  do {
    got = ::read(fd_, buffer, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

int64_t File::Write(const void* buffer, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(fd_, p + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (put == 0) {  // no progress: report it rather than spin
      errno = EIO;
      return -1;
    }
    done += static_cast<size_t>(put);
  }
  return static_cast<int64_t>(done);
}

int64_t File::Seek(int64_t offset, int whence) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  int w;
  switch (whence) {
    case 0: w = SEEK_SET; break;
    case 1: w = SEEK_CUR; break;
    case 2: w = SEEK_END; break;
    default: errno = EINVAL; return -1;
  }
  return ::lseek(fd_, static_cast<off_t>(offset), w);
}

int64_t File::Size() {
  struct stat st;
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::IsRegularFile() {
  struct stat st;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool File::Sync() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return fsync(fd_) == 0;
}

bool File::Close() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is gone after close even when it reports EINTR.
  return ::close(fd) == 0;
}

bool RemoveFile(const char* path) {
  if (!path) {
    errno = EINVAL;
    return false;
  }
  return unlink(path) == 0;
}

bool FileExists(const char* path) {
  struct stat st;
  if (!path) {
    errno = EINVAL;
    return false;
  }
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsDirectory(const char* path) {
  struct stat st;
  if (!path) {
    errno = EINVAL;
    return false;
  }
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// --- Modules -------------------------------------------------------------------

std::string ModulePathOf(const void* address) {
  Dl_info info;
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return std::string();
  return info.dli_fname;
}

std::string ModuleFullPathOf(const void* address) {
  const std::string loaded = ModulePathOf(address);
  if (loaded.empty()) return loaded;
  std::string full;
  if (loaded.front() != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return loaded;  // the best there is: the name it was loaded by
    full = cwd.get();
  }
  size_t start = 0;
  while (start <= loaded.size()) {
    size_t end = loaded.find('/', start);
    if (end == std::string::npos) end = loaded.size();
    const std::string_view step(loaded.data() + start, end - start);
    if (!step.empty() && step != ".") {
      full.push_back('/');
      full.append(step);
    }
    start = end + 1;
  }
  return full.empty() ? std::string("/") : full;
}

namespace {

// dlerror's text is consumed by the first read; keep it for the caller.
thread_local std::string t_load_error;

void RecordLoadError() {
  const char* e = dlerror();
  t_load_error = e ? e : "unknown error";
}

}  // namespace

Module::~Module() { Unload(); }

bool Module::Load(const char* path) {
  Unload();
  if (!path) {
    t_load_error = "no module path";
    return false;
  }
  handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    RecordLoadError();
    return false;
  }
  return true;
}

void* Module::Symbol(const char* name) const {
  if (!handle_ || !name) {
    t_load_error = "no module loaded";
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(handle_, name);
  if (!sym) RecordLoadError();
  return sym;
}

void Module::Unload() {
  if (handle_) {
    if (dlclose(handle_) != 0) RecordLoadError();
    handle_ = nullptr;
  }
}

std::string Module::LastLoadError() { return t_load_error; }

// --- Threads, locks and events ------------------------------------------------
//
// The standard library's lock, condition variable and thread; libstdc++ times
// a wait on steady_clock against the monotonic clock, so changing the wall
// clock neither shortens nor stretches a wait.

struct RecursiveLock::Impl {
  std::recursive_mutex mutex;
};

RecursiveLock::RecursiveLock() : impl_(new Impl) {}

RecursiveLock::~RecursiveLock() = default;

void RecursiveLock::Lock() { impl_->mutex.lock(); }

void RecursiveLock::Unlock() { impl_->mutex.unlock(); }

namespace {

// A flag and the condition variable its waiters wait on.
struct Signal {
  std::mutex mutex;
  std::condition_variable cond;
  bool flag = false;

  void Raise() {
    std::lock_guard<std::mutex> hold(mutex);
    flag = true;
    cond.notify_all();
  }

  // Waits until the flag is set or timeout_ms (negative: no limit) has
  // passed; returns the flag.
  bool WaitFor(int64_t timeout_ms) {
    std::unique_lock<std::mutex> hold(mutex);
    // Beyond a century is no limit either, and keeps the deadline's
    // nanosecond count from overflowing.
    constexpr int64_t kNoLimitMs = int64_t{100} * 366 * 24 * 3600 * 1000;
    if (timeout_ms < 0 || timeout_ms > kNoLimitMs) {
      cond.wait(hold, [this] { return flag; });
      return true;
    }
    return cond.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return flag; });
  }
};

}  // namespace

struct Event::Impl {
  Signal signal;
};

Event::Event() : impl_(new Impl) {}

Event::~Event() = default;

void Event::Set() { impl_->signal.Raise(); }

void Event::Reset() {
  std::lock_guard<std::mutex> hold(impl_->signal.mutex);
  impl_->signal.flag = false;
}

bool Event::Wait(int64_t timeout_ms) { return impl_->signal.WaitFor(timeout_ms); }

bool Event::IsSet() {
  std::lock_guard<std::mutex> hold(impl_->signal.mutex);
  return impl_->signal.flag;
}

struct Thread::Impl {
  std::thread thread;
  // Raised when the body has returned. Shared with the running thread, so
  // that a Thread destroyed before its thread ends leaves it valid state.
  std::shared_ptr<Signal> done;
};

Thread::Thread() = default;

Thread::~Thread() {
  // Still running: let it finish on its own rather than block here.
  if (started_) impl_->thread.detach();
}

bool Thread::Start(void (*body)(void*), void* arg) {
  if (started_ || !body) {
    errno = EINVAL;
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->done = std::make_shared<Signal>();
  try {
    impl->thread = std::thread([done = impl->done, body, arg] {
      try {
        body(arg);
      } catch (...) {
        // A body must not throw; swallowing keeps the process alive.
      }
      done->Raise();
    });
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return false;
  }
  impl_ = std::move(impl);
  started_ = true;
  return true;
}

bool Thread::Join(int64_t timeout_ms) {
  if (!started_) return true;
  if (!impl_->done->WaitFor(timeout_ms)) return false;
  impl_->thread.join();
  started_ = false;
  impl_.reset();
  return true;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

uint64_t CurrentProcessId() { return static_cast<uint64_t>(getpid()); }

void SleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void YieldThread() { sched_yield(); }

// --- Time and machine state ----------------------------------------------------

uint32_t TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint64_t PerfCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

bool OsRandom(void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  if (!p && n) {
    errno = EINVAL;
    return false;
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t got = getrandom(p + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof name) != 0) return std::string();
  name[HOST_NAME_MAX] = 0;
  return name;
}

}  // namespace ovos
