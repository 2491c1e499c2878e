// Fatal stops: they print their message on standard output, flush every
// stream, so that nothing written is lost, and end the process at once.
#include "fatal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "mutex.h"
#include "platform_process.h"
#include "thread_annotations.h"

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
Mutex releaseMutex;
CondVar released;
bool awaitingRelease GUARDED_BY(releaseMutex) = false;
std::optional<std::thread::id> releaseOwner GUARDED_BY(releaseMutex);
const std::function<void()>* ownerStop GUARDED_BY(releaseMutex) = nullptr;         // its ownStop, or none
const std::function<void()>* otherThreadsStop GUARDED_BY(releaseMutex) = nullptr;  // its othersStop, or none

// Waits for the release, unless this thread claimed it; returns what the
// owner's stop is to call then, if anything.
const std::function<void()>* awaitRelease() EXCLUDES(releaseMutex) {
  MutexLock lock(releaseMutex);
  if (awaitingRelease && releaseOwner != std::this_thread::get_id() && otherThreadsStop != nullptr) {
    (*otherThreadsStop)();
  }
  released.wait(lock,
                []() REQUIRES(releaseMutex) { return !awaitingRelease || releaseOwner == std::this_thread::get_id(); });
  return awaitingRelease ? ownerStop : nullptr;
}

// Set while a progress line is drawn; read by the thread that stops.
std::atomic<void (*)()> beforeStopHook = nullptr;

void runBeforeStop() {
  if (void (*const hook)() = beforeStopHook.load()) hook();
}

// The stop that stands, once the release is awaited.
void beginStop() {
  const std::function<void()>* const ownStop = awaitRelease();
  waitIfStopping();
  if (ownStop != nullptr) (*ownStop)();
  runBeforeStop();
}

[[noreturn]] void endProcess(int status) {
  std::fflush(nullptr);
  restoreStandardStreams();
  std::_Exit(status);
}

}  // namespace

void failAllocation() {
  beginStop();
  std::fputs("allocation error.", stdout);
  endProcess(3);
}

void failAssertion(std::string_view file, unsigned line) {
  beginStop();
  const std::string_view name = bareFileName(file);
  std::fprintf(stdout, "assertion failure %.*s:%u.", static_cast<int>(name.size()), name.data(), line);
  endProcess(4);
}

StopsAwaitRelease::StopsAwaitRelease(std::function<void()> ownStop, std::function<void()> othersStop)
    : ownStop_(std::move(ownStop)), othersStop_(std::move(othersStop)) {
  const MutexLock lock(releaseMutex);
  awaitingRelease = true;
  releaseOwner.reset();
  ownerStop = ownStop_ ? &ownStop_ : nullptr;
  otherThreadsStop = othersStop_ ? &othersStop_ : nullptr;
}

StopsAwaitRelease::~StopsAwaitRelease() { release(); }

void StopsAwaitRelease::claim() {
  const MutexLock lock(releaseMutex);
  releaseOwner = std::this_thread::get_id();
}

void StopsAwaitRelease::release() {
  {
    const MutexLock lock(releaseMutex);
    awaitingRelease = false;
    ownerStop = nullptr;
    otherThreadsStop = nullptr;
  }
  released.notifyAll();
}

void setBeforeStop(void (*beforeStop)()) { beforeStopHook = beforeStop; }
