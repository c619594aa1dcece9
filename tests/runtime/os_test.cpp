// The POSIX operating-system layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "file_system.h"
#include "os.h"
#include "ovplatform.h"

namespace {

// Each expected text is compared whole, with its closing "\r\n", so SystemMessage must hand the
// line end on and not trim it. The codes pass through uint32_t because that is the type the
// function takes.
TEST(SystemMessage, StatusCodesUseThePlatformTexts) {
  struct {
    HRESULT code;
    const char* text;
  } cases[] = {
      {E_INVALIDARG, "The parameter is incorrect.\r\n"},
      {E_FAIL, "Unspecified error\r\n"},
      {E_POINTER, "Invalid pointer\r\n"},
      {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation.\r\n"},
      {E_UNEXPECTED, "Catastrophic failure\r\n"},
      {E_NOINTERFACE, "No such interface supported\r\n"},
      {E_NOTIMPL, "Not implemented\r\n"},
      {E_ACCESSDENIED, "Access is denied.\r\n"},
      {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class\r\n"},
      {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)\r\n"},
      {REGDB_E_CLASSNOTREG, "Class not registered\r\n"},
      {CO_E_CLASSSTRING, "Invalid class string\r\n"},
      {DISP_E_MEMBERNOTFOUND, "Member not found.\r\n"},
      {DISP_E_TYPEMISMATCH, "Type mismatch.\r\n"},
      {DISP_E_BADPARAMCOUNT, "Invalid number of parameters.\r\n"},
      {DISP_E_EXCEPTION, "Exception occurred.\r\n"},
      {DISP_E_UNKNOWNNAME, "Unknown name.\r\n"},
      {DISP_E_PARAMNOTFOUND, "Parameter not found.\r\n"},
      {DISP_E_ARRAYISLOCKED, "Memory is locked.\r\n"},
      {DISP_E_BADVARTYPE, "Bad variable type.\r\n"},
      {DISP_E_OVERFLOW, "Out of present range.\r\n"},
      {DISP_E_NONAMEDARGS, "Does not support named arguments.\r\n"},
      {DISP_E_BADINDEX, "Invalid index.\r\n"},
      {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional.\r\n"},
  };
  for (auto& c : cases) {
    std::string text;
    ASSERT_TRUE(ovos::SystemMessage(static_cast<uint32_t>(c.code), &text)) << std::hex << c.code;
    EXPECT_EQ(text, c.text);
  }
  std::string text = "untouched";
  EXPECT_FALSE(ovos::SystemMessage(0x80041234u, &text));
  // E_FAIL has a text, as the table shows, so only the null output pointer can be the reason for
  // this refusal.
  EXPECT_FALSE(ovos::SystemMessage(static_cast<uint32_t>(E_FAIL), nullptr));
}

TEST(SystemMessage, SystemErrorsUseTheCLibraryTexts) {
  // Python asks the same C library independently.
  FILE* py = popen((std::string(OV_PYTHON) + " -c \"import os, errno; print(os.strerror(errno.ENOENT)); "
                                             "print(os.strerror(errno.EACCES))\"").c_str(), "r");
  // The order of the reads matters: the script prints the ENOENT text on its first line and the
  // EACCES text on its second, so a holds the former and b the latter.
  ASSERT_NE(py, nullptr);
  char a[256] = {}, b[256] = {};
  ASSERT_NE(fgets(a, sizeof a, py), nullptr);
  ASSERT_NE(fgets(b, sizeof b, py), nullptr);
  pclose(py);
  // fgets keeps the newline that print added. Cutting at the first "\n" leaves the bare text, and
  // strcspn returns the full length when there is none, so the write then only repeats the
  // terminator.
  a[strcspn(a, "\n")] = 0;
  b[strcspn(b, "\n")] = 0;
  std::string text;
  ASSERT_TRUE(ovos::SystemMessage(ENOENT, &text));
  EXPECT_EQ(text, a);
  ASSERT_TRUE(ovos::SystemMessage(EACCES, &text));
  EXPECT_EQ(text, b);
  // The C library can word a generic text for any number. Values that name no error must still
  // come back as false, so that a caller can tell a known code from an unknown one.
  EXPECT_FALSE(ovos::SystemMessage(4000, &text));
  EXPECT_FALSE(ovos::SystemMessage(0x7FFFFFFF, &text));
}

// Checked in both directions: a value set through the layer shows in errno, and a value put in
// errno directly is what LastError returns. Any C library call in between may therefore replace
// it.
TEST(LastError, IsErrno) {
  ovos::SetLastError(EEXIST);
  EXPECT_EQ(errno, EEXIST);
  errno = EPIPE;
  EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(EPIPE));
}

// Gives each test a fresh directory of its own and removes it with everything in it afterwards, so
// fixed names such as "a.bin" cannot collide between tests or runs.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ovos_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir + "/" + name; }
  // A file that cannot be opened reads as an empty string, so comparing with a text that is not
  // empty also proves that the file exists.
  static std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Keeps only the nine permission bits. The failure value 0xFFFF lies outside 0777, so a missing
  // file can never match an expected mode.
  static unsigned Mode(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
  }
  std::string dir;
};

TEST_F(FileTest, DispositionsAndModes) {
  // The mask decides the modes of new files, so it is fixed here to make the expected values
  // independent of the caller's environment. It belongs to the whole process, which is why the old
  // one is put back below.
  const mode_t mask = umask(022);
  const std::string p = Path("a.bin");
  {
    ovos::File f = ovos::File::Open(p.c_str(), ovos::Access::kWrite, ovos::Disposition::kCreateNew);
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.Write("hello world", 11), 11);
    EXPECT_TRUE(f.Sync());
    EXPECT_TRUE(f.Close());
    // The first Close gave up the descriptor, so a second one has nothing to close and says so.
    EXPECT_FALSE(f.Close());
  }
  // With default options the file is for its owner only: 0600, where mask 022 alone would also
  // have let group and others read.
  EXPECT_EQ(Mode(p), 0600u);
  ovos::File again = ovos::File::Open(p.c_str(), ovos::Access::kWrite, ovos::Disposition::kCreateNew);
  EXPECT_FALSE(again.open());
  // LastError has to be read before any further call, since it is errno and the next failure would
  // overwrite it.
  EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(EEXIST));

  {
    // kOpenAlways keeps an existing file's content, so the 11 bytes written above are still there.
    ovos::File f = ovos::File::Open(p.c_str(), ovos::Access::kReadWrite, ovos::Disposition::kOpenAlways);
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.Size(), 11);
    // The second argument is the origin: 0 counts from the start, 2 from the end. From 6, a read
    // of 16 gets only the 5 bytes left, "world", and the next read gets 0 for end of file. Seeking
    // -5 from the end gives 11 - 5 = 6, and an unknown origin such as 7 gives -1.
    EXPECT_EQ(f.Seek(6, 0), 6);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);
    EXPECT_EQ(f.Seek(-5, 2), 6);
    EXPECT_EQ(f.Seek(0, 7), -1);
  }
  {
    ovos::FileOptions opt;
    opt.write_through = true;
    ovos::File f = ovos::File::Open(p.c_str(), ovos::Access::kWrite, ovos::Disposition::kCreateAlways, opt);
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.Size(), 0);  // truncated
    // There is no Close here: leaving the scope releases the file before Slurp reads it back.
    EXPECT_EQ(f.Write("xy", 2), 2);
  }
  EXPECT_EQ(Slurp(p), "xy");

  ovos::FileOptions shared;
  shared.owner_only = false;
  const std::string q = Path("b.bin");
  ASSERT_TRUE(ovos::File::Open(q.c_str(), ovos::Access::kWrite, ovos::Disposition::kCreateAlways, shared).open());
  // Without owner_only the mask alone limits the mode: 0666 without the bits of 022 is 0644.
  EXPECT_EQ(Mode(q), 0644u);
  umask(mask);

  ovos::File missing = ovos::File::Open(Path("none").c_str(), ovos::Access::kRead, ovos::Disposition::kOpenExisting);
  EXPECT_FALSE(missing.open());
  EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(ENOENT));
  // A File that never opened can still be called; reads and writes answer -1, even for a null
  // buffer of length 0.
  EXPECT_EQ(missing.Read(nullptr, 0), -1);
  EXPECT_EQ(missing.Write("a", 1), -1);

  // POSIX open accepts a directory for reading, so a successful open call is not enough:
  // File::Open has to find out what it opened and report EISDIR itself.
  ovos::File directory = ovos::File::Open(dir.c_str(), ovos::Access::kRead, ovos::Disposition::kOpenExisting);
  EXPECT_FALSE(directory.open());
  EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(EISDIR));
  EXPECT_FALSE(ovos::File::Open(nullptr, ovos::Access::kRead, ovos::Disposition::kOpenExisting).open());
}

// One descriptor goes from a to b by construction and from b to c by assignment. Each source must
// give it up, or its destructor would close a file that another object still uses.
TEST_F(FileTest, MovesKeepTheDescriptor) {
  ovos::File a = ovos::File::Open(Path("m").c_str(), ovos::Access::kWrite, ovos::Disposition::kCreateAlways);
  ASSERT_TRUE(a.open());
  ovos::File b(std::move(a));
  EXPECT_FALSE(a.open());
  ASSERT_TRUE(b.open());
  ovos::File c;
  c = std::move(b);
  EXPECT_EQ(c.Write("abc", 3), 3);
  c.Close();
  EXPECT_EQ(Slurp(Path("m")), "abc");
}

// A failure is reported after the objects of the failed call are gone:
// releasing them, closed or open, must not replace the error it holds.
TEST_F(FileTest, ReleasingAFileKeepsTheLastError) {
  {
    ovos::File closed = ovos::File::Open(Path("e").c_str(), ovos::Access::kWrite, ovos::Disposition::kCreateAlways);
    ASSERT_TRUE(closed.Close());
    // Set after the Close, so the only thing that runs before the check is the destructor of a
    // file already closed.
    ovos::SetLastError(EFBIG);
  }
  EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(EFBIG));
  {
    // This one is still open at the end of the scope, so its destructor really closes a
    // descriptor. The expected code differs from the one before, so a leftover value cannot pass.
    ovos::File open = ovos::File::Open(Path("e").c_str(), ovos::Access::kRead, ovos::Disposition::kOpenExisting);
    ASSERT_TRUE(open.open());
    ovos::SetLastError(ENOSPC);
  }
  EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(ENOSPC));
  ovos::File target;
  ovos::SetLastError(EFBIG);
  // Assignment releases what the target held. Here that is nothing; the second assignment below
  // replaces a file opened for reading, so both paths must leave the error alone.
  target = ovos::File();
  EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(EFBIG));
  target = ovos::File::Open(Path("e").c_str(), ovos::Access::kRead, ovos::Disposition::kOpenExisting);
  ovos::SetLastError(ENOSPC);
  target = ovos::File();
  EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(ENOSPC));
}

TEST_F(FileTest, ExistsAndRemove) {
  const std::string file = Path("there");
  // The stream is a temporary that ends with this statement, so the file is written and closed
  // before the checks.
  std::ofstream(file) << "x";
  EXPECT_TRUE(ovos::FileExists(file.c_str()));
  // A directory is not a file for FileExists, and a file is no directory for IsDirectory: for an
  // existing path of these two kinds just one of them says true.
  EXPECT_FALSE(ovos::FileExists(dir.c_str()));
  EXPECT_TRUE(ovos::IsDirectory(dir.c_str()));
  EXPECT_FALSE(ovos::IsDirectory(file.c_str()));
  EXPECT_TRUE(ovos::RemoveFile(file.c_str()));
  EXPECT_FALSE(ovos::RemoveFile(file.c_str()));
  EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(ENOENT));
  EXPECT_FALSE(ovos::FileExists(nullptr));
}

TEST_F(FileTest, OpeningWithoutWaitRefusesAPipeWithoutReaderAndTellsFilesApart) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ovos::FileOptions no_wait;
  no_wait.no_wait = true;
  // Without no_wait, opening a pipe for writing would block until a reader came. A non-blocking
  // open fails at once with ENXIO instead.
  EXPECT_FALSE(ovos::File::Open(fifo.c_str(), ovos::Access::kWrite, ovos::Disposition::kOpenExisting, no_wait).open());
  EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(ENXIO));
  ovos::File device = ovos::File::Open("/dev/null", ovos::Access::kWrite, ovos::Disposition::kOpenExisting, no_wait);
  ASSERT_TRUE(device.open());
  // The null device opens without trouble, so a successful open does not mean a plain file;
  // callers have to ask IsRegularFile.
  EXPECT_FALSE(device.IsRegularFile());
  const std::string file = Path("plain");
  ovos::File plain = ovos::File::Open(file.c_str(), ovos::Access::kWrite, ovos::Disposition::kCreateAlways, no_wait);
  ASSERT_TRUE(plain.open());
  EXPECT_TRUE(plain.IsRegularFile());
  EXPECT_EQ(plain.Write("ab", 2), 2);  // writes block as usual once open
}

// The stand-in of a replacement: beside the target, a name of fixed short
// length whatever the target's, owner-only, and gone after either end.
TEST_F(FileTest, OutputTargetStandInIsShortOwnerOnlyAndBeside) {
  const std::string target = Path(std::string(255, 'n').c_str());
  // Lists everything in the directory, so the checks also catch a leftover under an unexpected
  // name.
  auto others = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  };
  {
    ovos::OutputTarget abandoned;
    ASSERT_TRUE(abandoned.Prepare(target.c_str(), false));
    EXPECT_EQ(abandoned.way(), ovos::OutputTarget::Way::kRename);
    const std::vector<std::string> names = others();
    ASSERT_EQ(names.size(), 1u);
    // Eleven characters in all: the three of ".ov" and eight more, against 255 for the target.
    EXPECT_EQ(names[0].size(), 11u) << names[0];
    EXPECT_EQ(names[0].rfind(".ov", 0), 0u) << names[0];
    EXPECT_EQ(Mode(dir + "/" + names[0]), 0600u);
  }
  EXPECT_TRUE(others().empty());
  ovos::OutputTarget kept;
  ASSERT_TRUE(kept.Prepare(target.c_str(), false));
  ASSERT_EQ(kept.staging().Write("t", 1), 1);
  uint8_t buffer[64];
  ASSERT_TRUE(kept.Finish(buffer, sizeof buffer));
  EXPECT_EQ(others(), std::vector<std::string>{std::string(255, 'n')});
  EXPECT_EQ(Slurp(target), "t");
  EXPECT_EQ(Mode(target), 0600u);
}

TEST(Modules, PathLoadAndSymbols) {
  // The module is found from the address of a function inside it, here one that the runtime
  // library exports. A null address belongs to no module and gives an empty path.
  const std::string path = ovos::ModulePathOf(reinterpret_cast<const void*>(&SysAllocString));
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find("libovrt.so"), std::string::npos) << path;
  EXPECT_TRUE(ovos::ModulePathOf(nullptr).empty());

  ovos::Module m;
  ASSERT_TRUE(m.Load(path.c_str()));
  EXPECT_TRUE(m.loaded());
  // The library is already mapped into this process, so loading it by path gives the same copy and
  // the symbol has the very address the linker resolved.
  EXPECT_EQ(m.Symbol("SysStringLen"), reinterpret_cast<void*>(&SysStringLen));
  EXPECT_EQ(m.Symbol("NoSuchSymbol_ovrt"), nullptr);
  // The text belongs to the latest failure, so it is read right after the failed lookup.
  EXPECT_NE(ovos::Module::LastLoadError().find("NoSuchSymbol_ovrt"), std::string::npos);
  m.Unload();
  EXPECT_FALSE(m.loaded());

  ovos::Module bad;
  EXPECT_FALSE(bad.Load("/nonexistent/libnothing.so"));
  EXPECT_NE(ovos::Module::LastLoadError().find("libnothing.so"), std::string::npos);
  // After a failed Load the object holds no module, and a lookup in it gives null.
  EXPECT_EQ(bad.Symbol("x"), nullptr);
}

TEST(Event, ManualResetAndTimeouts) {
  ovos::Event e;
  EXPECT_FALSE(e.IsSet());
  const uint64_t start = ovos::PerfCounter();
  EXPECT_FALSE(e.Wait(30));
  // PerfCounter counts nanoseconds, so this asks for at least 25 of the 30 ms, with 5 ms of slack
  // for timer granularity.
  EXPECT_GE(ovos::PerfCounter() - start, 25'000'000u);  // it really waited
  e.Set();
  // A time-out of 0 only polls and -1 waits without limit. Neither uses up the signal, which lasts
  // until Reset.
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(-1));  // stays set
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.Wait(0));

  std::thread t([&] {
    ovos::SleepMs(20);
    e.Set();
  });
  // The ten seconds are only an upper bound; the wait ends when the other thread sets the event
  // after about 20 ms. The join must follow, since that thread uses e by reference.
  EXPECT_TRUE(e.Wait(10000));
  t.join();

  // A time-out too long to be a deadline is no limit.
  e.Reset();
  std::thread late([&] {
    ovos::SleepMs(20);
    e.Set();
  });
  // Added to the present time, this many milliseconds would overflow a 64-bit deadline. A wrapped
  // deadline would lie in the past and make Wait return false at once.
  EXPECT_TRUE(e.Wait(std::numeric_limits<int64_t>::max()));
  late.join();
}

// What a test and its thread share. The counters are atomic because a test may read them while the
// thread is still running, without a join in between.
struct Shared {
  ovos::Event go;
  std::atomic<int> ran{0};
  std::atomic<uint64_t> tid{0};
};

// Stays blocked until the test sets go, so the test decides how long the thread counts as running.
// ran goes up last and thus marks the end of the work.
void Body(void* p) {
  auto* s = static_cast<Shared*>(p);
  s->tid = ovos::CurrentThreadId();
  s->go.Wait(-1);
  ++s->ran;
}

TEST(Thread, JoinWithTimeout) {
  Shared s;
  ovos::Thread t;
  EXPECT_TRUE(t.Join(0));  // nothing started
  ASSERT_TRUE(t.Start(Body, &s));
  EXPECT_TRUE(t.running());
  EXPECT_FALSE(t.Start(Body, &s));
  // Body still waits for go, so this must time out. A timed-out Join gives nothing up: the thread
  // can be joined again below.
  EXPECT_FALSE(t.Join(20));
  s.go.Set();
  EXPECT_TRUE(t.Join(std::numeric_limits<int64_t>::max()));
  EXPECT_FALSE(t.running());
  // Exactly one run also shows that the refused second Start did not launch Body.
  EXPECT_EQ(s.ran, 1);
  EXPECT_NE(s.tid.load(), ovos::CurrentThreadId());
  EXPECT_EQ(ovos::CurrentProcessId(), static_cast<uint64_t>(getpid()));
}

TEST(Thread, DestroyedWhileRunningLetsTheThreadFinish) {
  static Shared s;  // outlives the detached thread
  {
    // The Thread object goes away while Body is still blocked on go. Its destructor must neither
    // wait for the thread, which would hang here, nor end it.
    ovos::Thread t;
    ASSERT_TRUE(t.Start(Body, &s));
  }
  s.go.Set();
  // There is no object left to join, so the test polls ran, for 1000 times 5 ms at the most.
  for (int i = 0; i < 1000 && s.ran == 0; ++i) ovos::SleepMs(5);
  EXPECT_EQ(s.ran, 1);
}

TEST(RecursiveLock, ReentersAndExcludes) {
  ovos::RecursiveLock lock;
  std::atomic<bool> entered{false};
  lock.Lock();
  {
    // The second hold ends with this scope and must release one level only; the first Lock stays
    // in force until Unlock.
    ovos::ScopedLock again(lock);  // same thread: no deadlock
  }
  std::thread t([&] {
    ovos::ScopedLock l(lock);
    entered = true;
  });
  // Gives the other thread time to reach the lock, so that entered being false means it was kept
  // out.
  ovos::SleepMs(30);
  EXPECT_FALSE(entered);  // still held once
  lock.Unlock();
  t.join();
  EXPECT_TRUE(entered);
}

TEST(Clock, TickCountAndPerfCounterAdvance) {
  const uint64_t p0 = ovos::PerfCounter();
  const uint32_t t0 = ovos::TickCount();
  ovos::SleepMs(20);
  const uint64_t p1 = ovos::PerfCounter();
  const uint32_t t1 = ovos::TickCount();
  EXPECT_GE(p1 - p0, 19'000'000u);
  // The tick count has 32 bits and wraps after about 49.7 days. Unsigned subtraction still gives
  // the right distance across the wrap.
  EXPECT_GE(static_cast<uint32_t>(t1 - t0), 19u);
  // Both count the same monotonic clock.
  EXPECT_LE(static_cast<uint32_t>(static_cast<uint32_t>(p1 / 1000000) - t1) + 1u, 3u);
}

TEST(Machine, RandomAndHostName) {
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(ovos::OsRandom(a, sizeof a));
  ASSERT_TRUE(ovos::OsRandom(b, sizeof b));
  // Two equal draws of 32 random bytes are practically impossible, so equality would mean that the
  // buffers were not filled.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // A request for no bytes succeeds, even with a null buffer.
  EXPECT_TRUE(ovos::OsRandom(nullptr, 0));
  // The kernel gives the host name independently of the layer; getline drops the newline that ends
  // it.
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string expected;
  std::getline(in, expected);
  EXPECT_EQ(ovos::HostName(), expected);
}

}  // namespace
