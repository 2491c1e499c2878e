// The platform-specific pieces of memory handling.
#pragma once

#include <cstddef>

// Asks the system to back `bytes` at `block` with huge pages, which cost
// fewer page faults and address-translation misses; a hint only.
void adviseHugePages(void* block, std::size_t bytes);

// Readies the allocator for many threads before the first of them starts.
// glibc: each heap grows by 64 MiB of address space at a time instead of by
// what the allocation needs. Widening a heap a page at a time took hundreds
// of mprotect calls a run, each stalling the page faults of every thread:
// a W2 run on 15 threads took 131 ms, against 97 ms with this (AMD EPYC VM,
// 15 cores, medians of 20). Pages are only taken as they are touched.
void prepareHeap();
