// Windows implementation of the operating-system layer.
//
// Texts are in the system code page (CP_ACP), as the platform's "A"
// functions take them. Share modes are the platform's own and are honoured.
#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os.h"

namespace ovos {

// --- Last error --------------------------------------------------------------

uint32_t LastError() { return static_cast<uint32_t>(::GetLastError()); }

void SetLastError(uint32_t err) { ::SetLastError(static_cast<DWORD>(err)); }

namespace {

uint32_t SystemValue(Failure failure) {
  switch (failure) {
    case Failure::kInvalidName:
      return ERROR_INVALID_NAME;
    case Failure::kOutOfMemory:
      return ERROR_NOT_ENOUGH_MEMORY;
    case Failure::kIsDirectory:
      // What the system itself answers when a directory is opened for writing.
      return ERROR_ACCESS_DENIED;
    case Failure::kTooLarge:
      return ERROR_FILE_TOO_LARGE;
    case Failure::kShortRead:
      return ERROR_HANDLE_EOF;
  }
  return ERROR_INVALID_NAME;
}

}  // namespace

void SetLastError(Failure failure) { SetLastError(SystemValue(failure)); }

namespace {

// The system's text for code, language neutral, without inserts; empty when
// there is none.
std::string FormatSystemText(DWORD code) {
  char* buffer = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

}  // namespace

bool SystemMessage(uint32_t code, std::string* text) {
  if (!text) return false;
  const DWORD saved = ::GetLastError();
  std::string found = FormatSystemText(code);
  // A status code that wraps a system error value (FACILITY_WIN32) has that
  // value's text where the message table holds no entry of its own.
  if (found.empty() && (code & 0xFFFF0000u) == 0x80070000u) found = FormatSystemText(code & 0xFFFFu);
  ::SetLastError(saved);
  if (found.empty()) return false;
  *text = std::move(found);
  return true;
}

// --- Files ---------------------------------------------------------------------

namespace {

HANDLE AsHandle(void* h) { return static_cast<HANDLE>(h); }

// A security descriptor whose only entry gives the calling user full
// access, not inherited from the directory: the counterpart of mode 0600.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool have_user = size != 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!have_user) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(acl_size);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid))
      return;
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // Null (the directory's inherited security) when the descriptor could not
  // be built.
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

HANDLE OpenHandle(const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags, bool owner_only) {
  std::unique_ptr<OwnerOnlySecurity> security;
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (owner_only && creation != OPEN_EXISTING) {
    security = std::make_unique<OwnerOnlySecurity>();
    attributes = security->attributes();
  }
  return CreateFileA(path, access, share, attributes, creation, flags, nullptr);
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

File File::Open(const char* path, Access access, Disposition disposition, const FileOptions& options) {
  if (!path) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return File();
  }
  DWORD desired = 0;
  switch (access) {
    case Access::kRead: desired = GENERIC_READ; break;
    case Access::kWrite: desired = GENERIC_WRITE; break;
    case Access::kReadWrite: desired = GENERIC_READ | GENERIC_WRITE; break;
  }
  DWORD creation = OPEN_EXISTING;
  switch (disposition) {
    case Disposition::kOpenExisting: creation = OPEN_EXISTING; break;
    case Disposition::kCreateAlways: creation = CREATE_ALWAYS; break;
    case Disposition::kCreateNew: creation = CREATE_NEW; break;
    case Disposition::kOpenAlways: creation = OPEN_ALWAYS; break;
  }
  DWORD share = 0;
  if (options.share_read) share |= FILE_SHARE_READ;
  if (options.share_write) share |= FILE_SHARE_WRITE;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (options.write_through) flags |= FILE_FLAG_WRITE_THROUGH;
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open: it is not
  // a file to the caller.
  HANDLE h = OpenHandle(path, desired, share, creation, flags, options.owner_only);
  if (h == INVALID_HANDLE_VALUE) return File();
  return File(static_cast<void*>(h));
}

int64_t File::Read(void* buffer, size_t n) {
  if (!handle_) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  const DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), buffer, want, &got, nullptr)) {
    // A pipe whose writer has gone reads as its end.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return -1;
  }
  return got;
}

int64_t File::Write(const void* buffer, size_t n) {
  if (!handle_) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    const size_t left = n - done;
    const DWORD piece = left > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!WriteFile(AsHandle(handle_), p + done, piece, &put, nullptr)) return -1;
    if (put == 0) {  // no progress: report it rather than spin
      ::SetLastError(ERROR_WRITE_FAULT);
      return -1;
    }
    done += put;
  }
  return static_cast<int64_t>(done);
}

int64_t File::Seek(int64_t offset, int whence) {
  if (!handle_) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  DWORD method;
  switch (whence) {
    case 0: method = FILE_BEGIN; break;
    case 1: method = FILE_CURRENT; break;
    case 2: method = FILE_END; break;
    default: ::SetLastError(ERROR_INVALID_PARAMETER); return -1;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(AsHandle(handle_), distance, &position, method)) return -1;
  return position.QuadPart;
}

int64_t File::Size() {
  if (!handle_) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(handle_), &size)) return -1;
  return size.QuadPart;
}

bool File::IsRegularFile() {
  if (!handle_) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return GetFileType(AsHandle(handle_)) == FILE_TYPE_DISK;
}

bool File::Sync() {
  if (!handle_) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return FlushFileBuffers(AsHandle(handle_)) != 0;
}

bool File::Close() {
  if (!handle_) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  HANDLE h = AsHandle(handle_);
  handle_ = nullptr;
  return CloseHandle(h) != 0;
}

bool RemoveFile(const char* path) {
  if (!path) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return DeleteFileA(path) != 0;
}

bool FileExists(const char* path) {
  if (!path) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDirectory(const char* path) {
  if (!path) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// --- Modules -------------------------------------------------------------------

std::wstring ModuleWidePathOf(const void* address) {
  HMODULE module = nullptr;
  if (!address || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                          GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                      static_cast<LPCWSTR>(address), &module))
    return std::wstring();
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return std::wstring();
    if (n < wide.size()) {
      wide.resize(n);
      return wide;
    }
    if (wide.size() >= 32768) return std::wstring();
    wide.resize(wide.size() * 2);
  }
}

std::string ModulePathOf(const void* address) {
  const std::wstring wide = ModuleWidePathOf(address);
  if (wide.empty()) return std::string();
  // The path as GetModuleFileNameA gives it, except that a path the code
  // page cannot spell is refused rather than handed on with '?' in it.
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, &lossy);
  if (n <= 0 || lossy) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return std::string();
  }
  std::string path(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), path.data(), n,
                      nullptr, nullptr);
  return path;
}

// GetModuleFileName's path is full already.
std::string ModuleFullPathOf(const void* address) { return ModulePathOf(address); }

namespace {

thread_local std::string t_load_error;

void RecordLoadError() {
  const DWORD err = ::GetLastError();
  std::string text = FormatSystemText(err);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  t_load_error = text.empty() ? "error " + std::to_string(err) : text;
}

}  // namespace

Module::~Module() { Unload(); }

bool Module::Load(const char* path) {
  Unload();
  if (!path) {
    t_load_error = "no module path";
    return false;
  }
  handle_ = LoadLibraryA(path);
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
  void* sym = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (!sym) RecordLoadError();
  return sym;
}

void Module::Unload() {
  if (handle_) {
    if (!FreeLibrary(static_cast<HMODULE>(handle_))) RecordLoadError();
    handle_ = nullptr;
  }
}

std::string Module::LastLoadError() { return t_load_error; }

// --- Threads, locks and events ------------------------------------------------

struct RecursiveLock::Impl {
  CRITICAL_SECTION section;
};

RecursiveLock::RecursiveLock() : impl_(new Impl) { InitializeCriticalSection(&impl_->section); }

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(&impl_->section); }

void RecursiveLock::Lock() { EnterCriticalSection(&impl_->section); }

void RecursiveLock::Unlock() { LeaveCriticalSection(&impl_->section); }

namespace {

DWORD WaitTime(int64_t timeout_ms) {
  if (timeout_ms < 0) return INFINITE;
  // INFINITE is 0xFFFFFFFF; anything longer than the largest finite wait
  // waits that long.
  return timeout_ms >= 0xFFFFFFFELL ? 0xFFFFFFFEu : static_cast<DWORD>(timeout_ms);
}

}  // namespace

struct Event::Impl {
  HANDLE handle = nullptr;
};

// Manual reset, initially unsignalled, unnamed.
Event::Event() : impl_(new Impl) { impl_->handle = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

Event::~Event() {
  if (impl_->handle) CloseHandle(impl_->handle);
}

void Event::Set() { SetEvent(impl_->handle); }

void Event::Reset() { ResetEvent(impl_->handle); }

bool Event::Wait(int64_t timeout_ms) {
  return WaitForSingleObject(impl_->handle, WaitTime(timeout_ms)) == WAIT_OBJECT_0;
}

bool Event::IsSet() { return WaitForSingleObject(impl_->handle, 0) == WAIT_OBJECT_0; }

namespace {

// What the new thread needs; it takes ownership.
struct ThreadStart {
  void (*body)(void*);
  void* arg;
  HMODULE pin;
};

// A thread of a DLL must never run the DLL's code after the DLL is unmapped,
// and the DLL cannot wait in its unload notification for a thread to end
// (the ending thread needs the loader lock that the notification holds). So
// the thread holds a reference on the module that contains it, taken before
// it starts, and gives it back with FreeLibraryAndExitThread, whose code is
// the system's: while the thread runs the module stays mapped, and the
// unload notification only comes once the thread is gone (at process exit,
// when the system has already ended it).
DWORD WINAPI ThreadMain(void* p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  try {
    start.body(start.arg);
  } catch (...) {
    // A body must not throw; swallowing keeps the process alive.
  }
  if (start.pin) FreeLibraryAndExitThread(start.pin, 0);
  return 0;
}

}  // namespace

struct Thread::Impl {
  HANDLE handle = nullptr;
  DWORD id = 0;
};

Thread::Thread() = default;

Thread::~Thread() {
  // Still running: let it finish on its own rather than block here.
  if (started_) CloseHandle(impl_->handle);
}

bool Thread::Start(void (*body)(void*), void* arg) {
  if (started_ || !body) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto* start = new (std::nothrow) ThreadStart{body, arg, nullptr};
  if (!start) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // A reference on the module holding ThreadMain (no pin for the main
  // program, which is never unloaded).
  HMODULE self = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadMain), &self) &&
      self != GetModuleHandleW(nullptr))
    start->pin = self;
  else if (self)
    FreeLibrary(self);
  auto impl = std::make_unique<Impl>();
  impl->handle = CreateThread(nullptr, 0, &ThreadMain, start, 0, &impl->id);
  if (!impl->handle) {
    const DWORD err = ::GetLastError();
    if (start->pin) FreeLibrary(start->pin);
    delete start;
    ::SetLastError(err);
    return false;
  }
  impl_ = std::move(impl);
  started_ = true;
  return true;
}

bool Thread::Join(int64_t timeout_ms) {
  if (!started_) return true;
  // The thread itself, ending the module: it is on its way out.
  if (GetCurrentThreadId() == impl_->id) return true;
  if (WaitForSingleObject(impl_->handle, WaitTime(timeout_ms)) != WAIT_OBJECT_0) return false;
  CloseHandle(impl_->handle);
  started_ = false;
  impl_.reset();
  return true;
}

uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

uint64_t CurrentProcessId() { return GetCurrentProcessId(); }

void SleepMs(uint32_t ms) { Sleep(ms); }

void YieldThread() { Sleep(0); }

// --- Time and machine state ----------------------------------------------------

uint32_t TickCount() { return GetTickCount(); }

uint64_t PerfCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<uint64_t>(counter.QuadPart);
}

bool OsRandom(void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  if (!p && n) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  while (n > 0) {
    const ULONG piece = n > (ULONG{1} << 30) ? (ULONG{1} << 30) : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      ::SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    p += piece;
    n -= piece;
  }
  return true;
}

std::string HostName() {
  char name[256];
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return std::string();
  return std::string(name, size);
}

}  // namespace ovos
