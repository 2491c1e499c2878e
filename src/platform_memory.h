// The platform-specific piece of memory handling.
#pragma once

#include <cstddef>

// Asks the system to back `bytes` at `block` with huge pages, which cost
// fewer page faults and address-translation misses; a hint only.
void adviseHugePages(void* block, std::size_t bytes);
