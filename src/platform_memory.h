// The platform-specific pieces of memory handling.
#pragma once

#include <cstddef>

// Asks the system to back `bytes` at `block` with huge pages, which cost
// fewer page faults and address-translation misses; a hint only.
void adviseHugePages(void* block, std::size_t bytes);

// Bytes by which a heap grows beyond what an allocation needs.
// glibc grows it by 128 KiB, and widening heaps that way took hundreds of
// mprotect calls a run, each stalling the page faults of every thread: W2
// on 15 threads took 117 ms at 128 KiB, 92 ms at 4 MiB, no less at up to
// 64 MiB, while its peak memory grew from 66 to 73 MiB at 4 MiB and to
// 81 MiB at 64 MiB (AMD EPYC VM, 15 cores, medians of 20; bench/run.sh
// --sweep measures it again).
inline constexpr std::size_t kHeapGrowthPad = std::size_t{4} << 20;

// Readies the allocator for many threads before the first of them starts:
// on glibc, heaps grow by `growthPad` more than an allocation needs, and
// all threads share one heap. Pages are only taken as they are touched.
void prepareHeap(std::size_t growthPad = kHeapGrowthPad);

// Stops growing heaps beyond what an allocation needs: near a limit on
// memory or address space, the padded growth fails where the bare one
// succeeds. True when they did grow beyond it until now.
bool dropHeapGrowthPad();
