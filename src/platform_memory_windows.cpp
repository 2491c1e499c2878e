// Windows side of memory handling: large pages need a privilege a user
// seldom has, so the hint is not passed on.
#include "platform_memory.h"

void adviseHugePages(void*, std::size_t) {}

// The process heap commits memory on its own terms; nothing to set.
void prepareHeap(std::size_t) {}

bool dropHeapGrowthPad() { return false; }
