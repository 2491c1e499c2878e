// The new-handler of the run: a failed allocation frees the heap's growth
// pad and is tried again once, then throws or stops as the thread asks.
#include "allocation_failure.h"

#include <atomic>
#include <new>

#include "fatal.h"
#include "platform_memory.h"

namespace {

// AllocationFailureThrows alive on this thread.
thread_local unsigned allocationFailuresThrow = 0;

// Set by any thread whose allocation failed, in the new-handler; read by
// any thread that decides whether to start threads (allocationHasFailed).
std::atomic<bool> anAllocationFailed = false;

// A new-handler that returns has the allocation tried again.
void onAllocationFailure() {
  anAllocationFailed = true;
  if (dropHeapGrowthPad()) return;
  if (allocationFailuresThrow != 0) throw std::bad_alloc();
  failAllocation();
}

}  // namespace

void installAllocationStop() { std::set_new_handler(onAllocationFailure); }

bool allocationHasFailed() { return anAllocationFailed; }

AllocationFailureThrows::AllocationFailureThrows() { ++allocationFailuresThrow; }
AllocationFailureThrows::~AllocationFailureThrows() { --allocationFailuresThrow; }

AllocationFailureStops::AllocationFailureStops() : throwingBefore_(allocationFailuresThrow) {
  allocationFailuresThrow = 0;
}

AllocationFailureStops::~AllocationFailureStops() { allocationFailuresThrow = throwingBefore_; }
