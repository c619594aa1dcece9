// POSIX implementation of the machine-state queries.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "machine_state.h"

namespace ovos {

bool CurrentFileSystemStats(FileSystemStats* stats) {
  if (!stats) {
    errno = EINVAL;
    return false;
  }
  *stats = FileSystemStats{};
  struct statvfs st;
  // The record is already zeroed, so a refusal here leaves zeros and not the caller's old
  // contents.
  if (statvfs(".", &st) != 0) return false;
  stats->id = st.f_fsid;
  stats->name_max = st.f_namemax;
  stats->flags = st.f_flag;
  stats->block_size = st.f_bsize;
  // The block counts below are in units of f_frsize, not f_bsize, so a size in bytes is blocks *
  // fragment_size.
  stats->fragment_size = st.f_frsize;
  stats->blocks = st.f_blocks;
  stats->blocks_free = st.f_bfree;
  stats->blocks_avail = st.f_bavail;
  stats->files = st.f_files;
  stats->files_free = st.f_ffree;
  return true;
}

namespace {

// The process's mapped size in bytes, from the first field of
// /proc/self/statm (pages); 0 when it cannot be read.
uint64_t MappedBytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t got;
  do {
    // One byte is held back for the terminator that strtoull needs.
    got = ::read(fd, text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return 0;
  text[got] = 0;
  // Parsing stops at the space after the first number: "2500 600 ..." gives 2500 pages, or
  // 10240000 bytes with 4096-byte pages.
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const long page_size = sysconf(_SC_PAGESIZE);
  return page_size > 0 ? pages * static_cast<uint64_t>(page_size) : 0;
}

// The user address space of x86-64 and AArch64 Linux, for an unlimited
// address-space limit.
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

}  // namespace

bool ReadMemoryStatus(MemoryStatus* status) {
  if (!status) {
    errno = EINVAL;
    return false;
  }
  *status = MemoryStatus{};
  status->length = sizeof(MemoryStatus);
  bool ok = true;
  struct sysinfo info;
  if (sysinfo(&info) == 0) {
    // sysinfo counts memory in units of mem_unit bytes; a zero unit is taken as 1 so the sizes are
    // not wiped out.
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    status->total_physical = static_cast<uint64_t>(info.totalram) * unit;
    status->avail_physical = static_cast<uint64_t>(info.freeram + info.bufferram) * unit;
    status->total_page_file = static_cast<uint64_t>(info.totalswap) * unit;
    status->avail_page_file = static_cast<uint64_t>(info.freeswap) * unit;
    // The checks prevent a division by zero and a negative load. With 16000 bytes total and 6000
    // available, 100 - 37 gives 63, so the used share rounds up.
    if (status->total_physical > 0 && status->avail_physical <= status->total_physical)
      status->memory_load =
          static_cast<uint32_t>(100 - status->avail_physical * 100 / status->total_physical);
  } else {
    // No early return: the address-space fields below do not depend on sysinfo and are still
    // filled.
    ok = false;
  }
  struct rlimit limit;
  uint64_t space = kUserAddressSpace;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) space = limit.rlim_cur;
  status->total_virtual = space;
  const uint64_t mapped = MappedBytes();
  // An unreadable mapped size counts as 0, which reports the whole space as available without
  // changing the result; the comparison stops the unsigned subtraction from wrapping.
  status->avail_virtual = mapped < space ? space - mapped : 0;
  return ok;
}

bool ProcessCpuTime(uint64_t* user_us, uint64_t* kernel_us) {
  if (!user_us || !kernel_us) {
    errno = EINVAL;
    return false;
  }
  *user_us = 0;
  *kernel_us = 0;
  struct rusage usage;
  // RUSAGE_SELF adds up the time of all the process's threads.
  if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
  *user_us = static_cast<uint64_t>(usage.ru_utime.tv_sec) * 1000000u + static_cast<uint64_t>(usage.ru_utime.tv_usec);
  *kernel_us =
      static_cast<uint64_t>(usage.ru_stime.tv_sec) * 1000000u + static_cast<uint64_t>(usage.ru_stime.tv_usec);
  return true;
}

namespace {

thread_local unsigned t_rand_state = 1;

}  // namespace

void ThreadSrand(uint32_t seed) { t_rand_state = seed; }

// rand_r advances the calling thread's state in place; the mask keeps the low 15 bits, so 40000
// becomes 7232.
int ThreadRand() { return rand_r(&t_rand_state) & 0x7FFF; }

}  // namespace ovos
