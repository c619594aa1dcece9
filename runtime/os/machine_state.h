// Machine-state queries for entropy gathering, and the per-thread C library
// pseudo-random generator.
//
// The random generator mixes these values into its pool at load and from
// its background collector. None of them is secret or guaranteed to change;
// they only add unpredictability on top of the operating system's random
// source. Every query fills its whole output: a field the system could not
// supply is left 0, so callers may mix the record in without looking at it.
// For real random bytes use OsRandom (os.h).
#ifndef OVOS_MACHINE_STATE_H
#define OVOS_MACHINE_STATE_H

#include <cstdint>

namespace ovos {

// --- File system ----------------------------------------------------------------

// Statistics of the file system holding the current directory. All fields
// are 64-bit so the record has no padding.
struct FileSystemStats {
  uint64_t id;              // file-system id (the volume serial number's counterpart)
  uint64_t name_max;        // longest file-name component
  uint64_t flags;           // mount flags
  uint64_t block_size;      // preferred I/O block size
  uint64_t fragment_size;   // allocation unit
  uint64_t blocks;          // size in allocation units
  uint64_t blocks_free;     // free allocation units
  uint64_t blocks_avail;    // free units available to unprivileged users
  uint64_t files;           // inodes
  uint64_t files_free;      // free inodes
};

// Fills *stats for the current directory's file system. Returns false when
// the system refused (the fields are then 0).
bool CurrentFileSystemStats(FileSystemStats* stats);

// --- Memory -------------------------------------------------------------------------

// The memory status record, shaped like the platform's: physical memory,
// the swap space in the page file's place, and the calling process's
// address space.
struct MemoryStatus {
  uint32_t length;            // sizeof(MemoryStatus)
  uint32_t memory_load;       // percent of physical memory in use
  uint64_t total_physical;    // bytes
  uint64_t avail_physical;
  uint64_t total_page_file;   // swap, bytes
  uint64_t avail_page_file;
  uint64_t total_virtual;     // the process's address-space limit
  uint64_t avail_virtual;     // that limit minus the process's mapped size
};

// Fills *status. Returns false when the system refused (the fields it could
// not read are then 0).
bool ReadMemoryStatus(MemoryStatus* status);

// --- Process ----------------------------------------------------------------------

// The CPU time the calling process has used so far, in microseconds, in
// user and in kernel mode. Returns false (both 0) when unavailable.
bool ProcessCpuTime(uint64_t* user_us, uint64_t* kernel_us);

// --- Per-thread C library generator ------------------------------------------------
//
// The platform's C library keeps rand()'s state per thread; these keep the
// same contract here, so that one thread's reseeding (srand) never changes
// another thread's sequence. A thread that never seeds starts as if seeded
// with 1.

// ThreadSrand seeds the calling thread's generator.
void ThreadSrand(uint32_t seed);

// ThreadRand returns the next value of the calling thread's generator, in
// 0 to 32767.
int ThreadRand();

}  // namespace ovos

#endif  // OVOS_MACHINE_STATE_H
