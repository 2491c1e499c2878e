// Windows side of memory handling: large pages need a privilege a user
// seldom has, so the hint is not passed on.
#include <windows.h>

#include "platform_memory.h"

void adviseHugePages(void*, std::size_t) {}

void* mapMemory(std::size_t bytes) { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

// The tail is decommitted: its address space stays reserved until the
// whole mapping is released, but no longer counts against the commit limit.
std::size_t unmapTail(void* block, std::size_t bytes, std::size_t kept) {
  constexpr std::size_t kPage = 4096;
  const std::size_t keptPages = (kept + kPage - 1) / kPage * kPage;
  if (keptPages >= bytes) return bytes;
  ::VirtualFree(static_cast<char*>(block) + keptPages, bytes - keptPages, MEM_DECOMMIT);
  return keptPages;
}

void unmapMemory(void* block, std::size_t bytes) {
  if (bytes != 0) ::VirtualFree(block, 0, MEM_RELEASE);
}

// The process heap commits memory on its own terms; nothing to set.
void prepareHeap(std::size_t) {}

bool dropHeapGrowthPad() { return false; }
