// The threads that share a run's work beside the calling thread.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform_process.h"

// Each worker needs little stack: the scan and the formatting keep their
// data on the heap. The system's default (8 MiB on glibc) times 32 threads
// is more address space than `ulimit -v 250000` allows; W2 `-l -s` on 15
// threads took 64.7 ms with these stacks, 68.6 ms with 8 MiB ones (AMD
// EPYC VM, 15 cores, means of 60).
inline constexpr std::size_t kWorkerStackBytes = std::size_t{512} << 10;

// Up to `count` threads that each run `work`, as many as the system gives:
// when it refuses one (address space, a limit on threads), those started
// do the work. On them a failed allocation throws std::bad_alloc (see
// AllocationFailureThrows), for `work` to catch: one that escapes ends
// the run with "allocation error.". Joined by join, or when this goes.
class WorkerThreads {
 public:
  WorkerThreads(unsigned count, std::function<void()> work);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // How many were started and are not joined yet.
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // Waits for every thread started to end and gives back their stacks;
  // for a caller that goes on alone once they have ended.
  void join();

 private:
  const std::function<void()> run_;  // `work` under AllocationFailureThrows; outlives the threads
  std::vector<NativeThread> threads_;
};
