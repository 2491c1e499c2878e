// The platform-specific pieces of memory handling.
#pragma once

#include <cstddef>

// Asks the system to back `bytes` at `block` with huge pages, which cost
// fewer page faults and address-translation misses; a hint only.
void adviseHugePages(void* block, std::size_t bytes);

// Maps `bytes` of fresh zeroed memory of its own, its pages taken only as
// they are touched; null when the system gives none.
void* mapMemory(std::size_t bytes);
// Gives back the pages of the mapping at `block`, `bytes` long, that lie
// wholly past its first `kept` bytes; returns the bytes still mapped.
std::size_t unmapTail(void* block, std::size_t bytes, std::size_t kept);
// Gives back a mapping of which `bytes` are still mapped.
void unmapMemory(void* block, std::size_t bytes);

// Bytes by which a heap grows beyond what an allocation needs.
// glibc grows it by 128 KiB, and widening heaps that way took hundreds of
// mprotect calls a run, each stalling the page faults of every thread: W2
// on 15 threads took 92 ms at 4 MiB against 117 ms at 128 KiB, and no less
// at more, which cost memory (AMD EPYC VM, 15 cores; bench/NOTES.md has the
// rest; bench/run.sh --sweep measures it again).
inline constexpr std::size_t kHeapGrowthPad = std::size_t{4} << 20;

// Readies the allocator for many threads before the first of them starts:
// on glibc, heaps grow by `growthPad` more than an allocation needs, and
// all threads share one heap. Pages are only taken as they are touched.
void prepareHeap(std::size_t growthPad = kHeapGrowthPad);

// Stops growing heaps beyond what an allocation needs: near a limit on
// memory or address space, the padded growth fails where the bare one
// succeeds. True when they did grow beyond it until now.
bool dropHeapGrowthPad();
