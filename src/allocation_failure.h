// What a failed allocation does: end the run, or, on a thread that shares
// the work, throw so that the thread can hand its part back.
#pragma once

// Makes every failed allocation, inside the standard library too, end in
// failAllocation (fatal.h) instead of an exception, but on a thread where
// an AllocationFailureThrows lives.
void installAllocationStop();

// True once an allocation of the run has failed, even one that succeeded
// when tried again: memory is short, and a later step had better not
// start threads that each need some.
bool allocationHasFailed();

// While one lives on a thread, a failed allocation there throws
// std::bad_alloc instead of ending the run, so that a thread that shares
// the work can hand its part back and let the others finish it. An
// exception rather than a status, as the allocation that fails lies deep
// in the standard containers, which have no other way to say so.
class AllocationFailureThrows {
 public:
  AllocationFailureThrows();
  ~AllocationFailureThrows();
  AllocationFailureThrows(const AllocationFailureThrows&) = delete;
  AllocationFailureThrows& operator=(const AllocationFailureThrows&) = delete;
};

// While one lives on a thread, a failed allocation there ends the run with
// failAllocation, as on the run's own thread, though an
// AllocationFailureThrows lives there too: for a worker that writes an
// output in the run's place, whose stop must not unwind past the threads
// it waits for.
class AllocationFailureStops {
 public:
  AllocationFailureStops();
  ~AllocationFailureStops();
  AllocationFailureStops(const AllocationFailureStops&) = delete;
  AllocationFailureStops& operator=(const AllocationFailureStops&) = delete;

 private:
  unsigned throwingBefore_;  // the AllocationFailureThrows alive before it
};
