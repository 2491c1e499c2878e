// Fatal stops: they print their message on standard output, flush every
// stream, so that nothing written is lost, and end the process at once.
#include "fatal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "platform_memory.h"
#include "platform_process.h"

namespace {

std::string_view bareFileName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// True once a thread has begun a fatal stop; a second one waits for the
// end instead of printing a second message. Nothing here may allocate.
std::atomic_flag stopping;

void waitIfStopping() {
  if (!stopping.test_and_set()) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The StopsAwaitRelease alive, if any: whether it is, and the thread that
// claimed it. Waiting allocates nothing.
std::mutex releaseMutex;
std::condition_variable released;
bool awaitingRelease = false;                 // guarded by releaseMutex
std::optional<std::thread::id> releaseOwner;  // guarded by releaseMutex

void awaitRelease() {
  std::unique_lock lock(releaseMutex);
  released.wait(lock, [] { return !awaitingRelease || releaseOwner == std::this_thread::get_id(); });
}

// AllocationFailureThrows alive on this thread.
thread_local unsigned allocationFailuresThrow = 0;

std::atomic<bool> anAllocationFailed = false;

// Set while a progress line is drawn; read by the thread that stops.
std::atomic<void (*)()> beforeStopHook = nullptr;

void runBeforeStop() {
  if (void (*const hook)() = beforeStopHook.load()) hook();
}

// A new-handler that returns has the allocation tried again.
void onAllocationFailure() {
  anAllocationFailed = true;
  if (dropHeapGrowthPad()) return;
  if (allocationFailuresThrow != 0) throw std::bad_alloc();
  failAllocation();
}

[[noreturn]] void endProcess(int status) {
  std::fflush(nullptr);
  restoreStandardStreams();
  std::_Exit(status);
}

}  // namespace

void failAllocation() {
  awaitRelease();
  waitIfStopping();
  runBeforeStop();
  std::fputs("allocation error.", stdout);
  endProcess(3);
}

void failAssertion(std::string_view file, unsigned line) {
  awaitRelease();
  waitIfStopping();
  runBeforeStop();
  const std::string_view name = bareFileName(file);
  std::fprintf(stdout, "assertion failure %.*s:%u.", static_cast<int>(name.size()),
               name.data(), line);
  endProcess(4);
}

bool allocationHasFailed() { return anAllocationFailed; }

StopsAwaitRelease::StopsAwaitRelease() {
  const std::lock_guard lock(releaseMutex);
  awaitingRelease = true;
  releaseOwner.reset();
}

StopsAwaitRelease::~StopsAwaitRelease() { release(); }

void StopsAwaitRelease::claim() {
  const std::lock_guard lock(releaseMutex);
  releaseOwner = std::this_thread::get_id();
}

void StopsAwaitRelease::release() {
  {
    const std::lock_guard lock(releaseMutex);
    awaitingRelease = false;
  }
  released.notify_all();
}

void setBeforeStop(void (*beforeStop)()) { beforeStopHook = beforeStop; }

void installAllocationStop() { std::set_new_handler(onAllocationFailure); }

AllocationFailureThrows::AllocationFailureThrows() { ++allocationFailuresThrow; }
AllocationFailureThrows::~AllocationFailureThrows() { --allocationFailuresThrow; }

AllocationFailureStops::AllocationFailureStops() : throwingBefore_(allocationFailuresThrow) {
  allocationFailuresThrow = 0;
}

AllocationFailureStops::~AllocationFailureStops() { allocationFailuresThrow = throwingBefore_; }
