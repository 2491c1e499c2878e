// POSIX side of memory handling: huge pages through madvise where the
// system has them (Linux), and glibc's heap growth.
#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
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

void prepareHeap(std::size_t growthPad) {
#ifdef __GLIBC__
  ::mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(growthPad, INT_MAX)));
#else
  static_cast<void>(growthPad);
#endif
}
