// POSIX side of memory handling: huge pages through madvise where the
// system has them (Linux), and glibc's heap growth.
#include <sys/mman.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform_memory.h"

void adviseHugePages(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  ::madvise(block, bytes, MADV_HUGEPAGE);
#else
  static_cast<void>(block);
  static_cast<void>(bytes);
#endif
}

void* mapMemory(std::size_t bytes) {
  void* const block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

std::size_t unmapTail(void* block, std::size_t bytes, std::size_t kept) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t keptPages = (kept + page - 1) / page * page;
  if (keptPages >= bytes) return bytes;
  ::munmap(static_cast<char*>(block) + keptPages, bytes - keptPages);
  return keptPages;
}

void unmapMemory(void* block, std::size_t bytes) {
  if (bytes != 0) ::munmap(block, bytes);
}

namespace {

// The heap grows with a pad: set by prepareHeap on the run's thread before
// any other starts; taken back (exchange) by the first thread whose
// allocation fails, on any thread.
std::atomic<bool> heapGrowthPadded = false;

}  // namespace

void prepareHeap(std::size_t growthPad) {
#ifdef __GLIBC__
  ::mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(growthPad, INT_MAX)));
  heapGrowthPadded = growthPad != 0;
  // A heap per thread reserves 64 MiB of address space each, which a
  // limit on it (`ulimit -v`) runs out of; one heap for all threads made no
  // difference to W2 `-l -s` on 15 threads, 64.7 ms against 65.1 ms with a
  // heap per thread (AMD EPYC VM, 15 cores, means of 60), as the threads
  // allocate little once started.
  ::mallopt(M_ARENA_MAX, 1);
#else
  static_cast<void>(growthPad);
#endif
}

bool dropHeapGrowthPad() {
  if (!heapGrowthPadded.exchange(false)) return false;
#ifdef __GLIBC__
  ::mallopt(M_TOP_PAD, 0);
#endif
  return true;
}
