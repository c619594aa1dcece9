// Operating-system services used by the library, behind one small
// interface so that the object and frame code never include a POSIX or
// Windows header. os_posix.cpp implements it for Linux; a Windows build
// supplies os_win32.cpp with the same declarations.
//
// Texts are narrow strings in the system code page (UTF-8 here). Functions
// that can fail return false or -1 and leave the reason in LastError().
#ifndef OVOS_OS_H
#define OVOS_OS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ovos {

// --- Last error --------------------------------------------------------------

// The calling thread's last system error value (errno here, GetLastError on
// Windows), read before anything else can change it.
uint32_t LastError();
void SetLastError(uint32_t err);

// Failures the library detects itself, set as the last error in the
// system's own value for them, so that the "System error" text of a report
// names the right cause on every system.
enum class Failure {
  kInvalidName,  // an empty name, or one with a zero inside
  kOutOfMemory,
  kIsDirectory,  // a directory where a file is to be written
  kTooLarge,     // a file larger than the call accepts
  kShortRead,    // the file ended before its size said it would
};
void SetLastError(Failure failure);

// The system's text for a code: for a status code (high bit set) the
// platform's message for it, ended by CR LF as the platform's message table
// ends it; otherwise the text of a system error value. Returns false when
// the system has no text for the code.
bool SystemMessage(uint32_t code, std::string* text);

// --- Files ---------------------------------------------------------------------

enum class Access { kRead, kWrite, kReadWrite };
enum class Disposition {
  kOpenExisting,  // fail if missing
  kCreateAlways,  // create or truncate
  kCreateNew,     // fail if it exists
  kOpenAlways,    // create if missing, keep contents
};
// share_read and share_write are honoured where the system has share modes;
// on POSIX they are advisory and ignored.
struct FileOptions {
  bool share_read = true;
  bool share_write = false;
  bool write_through = false;  // every write reaches the disk before it returns
  bool owner_only = true;      // a created file gets read/write for its owner only
  bool no_wait = false;        // never wait for a peer (a pipe's reader) to open
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens path; on failure returns a File that is not open().
  static File Open(const char* path, Access access, Disposition disposition, const FileOptions& options = {});

#if defined(_WIN32)
  bool open() const { return handle_ != nullptr; }
#else
  bool open() const { return fd_ >= 0; }
#endif
  // Reads up to n bytes; returns the count (0 at end of file) or -1.
  int64_t Read(void* buffer, size_t n);
  // Writes all n bytes unless an error occurs; returns the count written or -1.
  int64_t Write(const void* buffer, size_t n);
  // whence: 0 start, 1 current, 2 end. Returns the new position or -1.
  int64_t Seek(int64_t offset, int whence);
  int64_t Size();
  // True when the open file is a plain file (not a device, pipe or socket).
  bool IsRegularFile();
  bool Sync();
  bool Close();

 private:
  friend class OutputTarget;
#if defined(_WIN32)
  // The file's handle; null (never INVALID_HANDLE_VALUE) when not open.
  explicit File(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
#else
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
#endif
};

bool RemoveFile(const char* path);
// True for an existing entry that is not a directory.
bool FileExists(const char* path);
bool IsDirectory(const char* path);

// --- Modules -------------------------------------------------------------------

// The full path of the loaded module (shared object) that contains address,
// exactly as it was loaded. Empty on failure.
std::string ModulePathOf(const void* address);
// The same path made absolute against the current directory (as the
// platform's module-file-name call always gives it), with "." steps
// dropped; symbolic links and ".." steps are kept. Resolve it while the
// current directory is still the one the module was loaded from. Empty when
// the module is unknown; the path as loaded when the current directory
// cannot be read.
std::string ModuleFullPathOf(const void* address);
#if defined(_WIN32)
// The same path in UTF-16, as the platform's wide functions take it, for
// paths the system code page cannot spell. Empty on failure.
std::wstring ModuleWidePathOf(const void* address);
#endif

class Module {
 public:
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  bool Load(const char* path);
  void* Symbol(const char* name) const;
  void Unload();
  bool loaded() const { return handle_ != nullptr; }
  // Text of the last load or lookup failure.
  static std::string LastLoadError();

 private:
  void* handle_ = nullptr;
};

// --- Threads, locks and events ------------------------------------------------

class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;
  void Lock();
  void Unlock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ScopedLock {
 public:
  explicit ScopedLock(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
  ~ScopedLock() { lock_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  RecursiveLock& lock_;
};

// A manual-reset event, created unsignalled.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Reset();
  // Waits up to timeout_ms (negative: no limit). Returns true when signalled.
  bool Wait(int64_t timeout_ms);
  bool IsSet();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Thread {
 public:
  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Starts body on a new thread with the default stack size. Destroying a
  // Thread whose thread still runs detaches it; Join first.
  bool Start(void (*body)(void*), void* arg);
  // Waits up to timeout_ms for the thread to end; true when it has ended
  // (and has been joined).
  bool Join(int64_t timeout_ms);
  bool running() const { return started_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool started_ = false;
};

uint64_t CurrentThreadId();
uint64_t CurrentProcessId();
void SleepMs(uint32_t ms);
void YieldThread();

// --- Time and machine state ----------------------------------------------------

// Milliseconds since an arbitrary start, wrapping at 2^32 like the
// platform's tick count.
uint32_t TickCount();
// A high-resolution monotonic counter.
uint64_t PerfCounter();

// Fills n bytes from the operating system's random source.
bool OsRandom(void* buffer, size_t n);
std::string HostName();

}  // namespace ovos

#endif  // OVOS_OS_H
