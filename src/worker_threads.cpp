// Thread start that takes a refusal as "no more threads", not as a failure.
#include "worker_threads.h"

#include <new>

#include "allocation_failure.h"
#include "fatal.h"

WorkerThreads::WorkerThreads(unsigned count, std::function<void()> work)
    : run_([work = std::move(work)] {
        try {
          const AllocationFailureThrows throwing;
          work();
        } catch (const std::bad_alloc&) {
          failAllocation();
        }
      }) {
  threads_.reserve(count);
  for (unsigned thread = 0; thread < count; ++thread) {
    const std::optional<NativeThread> started = startNativeThread(run_, kWorkerStackBytes);
    if (!started) break;  // the threads running share the work
    threads_.push_back(*started);
  }
}

WorkerThreads::~WorkerThreads() { join(); }

void WorkerThreads::join() {
  for (const NativeThread thread : threads_) joinNativeThread(thread);
  threads_.clear();
}
