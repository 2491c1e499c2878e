// POSIX side of memory handling: huge pages through madvise where the
// system has them (Linux).
#include <sys/mman.h>

#include "platform_memory.h"

void adviseHugePages(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  ::madvise(block, bytes, MADV_HUGEPAGE);
#else
  static_cast<void>(block);
  static_cast<void>(bytes);
#endif
}
