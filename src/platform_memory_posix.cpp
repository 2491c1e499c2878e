// POSIX side of memory handling: huge pages through madvise where the
// system has them (Linux), and glibc's heap growth.
#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform_memory.h"

void adviseHugePages(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  ::madvise(block, bytes, MADV_HUGEPAGE);
#else
  static_cast<void>(block);
  static_cast<void>(bytes);
#endif
}

void prepareHeap() {
#ifdef __GLIBC__
  ::mallopt(M_TOP_PAD, 64 << 20);
#endif
}
