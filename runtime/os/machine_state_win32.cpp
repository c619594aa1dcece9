// Windows implementation of the machine-state queries: the volume of the
// current directory, the memory status, the process times, and the C
// library's generator, whose state the platform's C library already keeps
// per thread.
#include <windows.h>

#include <cstdlib>

#include "machine_state.h"

namespace ovos {

bool CurrentFileSystemStats(FileSystemStats* stats) {
  if (!stats) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *stats = FileSystemStats{};
  DWORD serial = 0, name_max = 0, flags = 0;
  // A null root names the volume of the current directory.
  const bool volume = GetVolumeInformationA(nullptr, nullptr, 0, &serial, &name_max, &flags, nullptr, 0) != 0;
  stats->id = serial;
  stats->name_max = name_max;
  stats->flags = flags;
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  const bool space =
      GetDiskFreeSpaceA(nullptr, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters) != 0;
  const uint64_t cluster = uint64_t{sectors_per_cluster} * bytes_per_sector;
  stats->block_size = bytes_per_sector;
  stats->fragment_size = cluster;
  stats->blocks = clusters;
  stats->blocks_free = free_clusters;
  ULARGE_INTEGER available{};
  if (cluster != 0 && GetDiskFreeSpaceExA(nullptr, &available, nullptr, nullptr))
    stats->blocks_avail = available.QuadPart / cluster;
  return volume && space;
}

bool ReadMemoryStatus(MemoryStatus* status) {
  if (!status) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *status = MemoryStatus{};
  status->length = sizeof(MemoryStatus);
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  if (!GlobalMemoryStatusEx(&memory)) return false;
  status->memory_load = memory.dwMemoryLoad;
  status->total_physical = memory.ullTotalPhys;
  status->avail_physical = memory.ullAvailPhys;
  status->total_page_file = memory.ullTotalPageFile;
  status->avail_page_file = memory.ullAvailPageFile;
  status->total_virtual = memory.ullTotalVirtual;
  status->avail_virtual = memory.ullAvailVirtual;
  return true;
}

bool ProcessCpuTime(uint64_t* user_us, uint64_t* kernel_us) {
  if (!user_us || !kernel_us) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *user_us = 0;
  *kernel_us = 0;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
  // FILETIME counts 100-nanosecond intervals.
  *user_us = ((uint64_t{user.dwHighDateTime} << 32) | user.dwLowDateTime) / 10;
  *kernel_us = ((uint64_t{kernel.dwHighDateTime} << 32) | kernel.dwLowDateTime) / 10;
  return true;
}

void ThreadSrand(uint32_t seed) { std::srand(seed); }

int ThreadRand() { return std::rand() & 0x7FFF; }

}  // namespace ovos
