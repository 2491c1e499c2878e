// The run's two fatal stops: out of memory and a broken invariant.
#pragma once

#include <functional>
#include <string_view>

// Prints "allocation error." on standard output and ends the process with
// status 3. Streams are flushed and closed, as at any normal exit, but the
// process ends at once: other threads do not run on while exit handlers
// and static destructors pull the ground from under them. Of two threads
// that stop at the same time, the first one's message and status stand.
[[noreturn]] void failAllocation();

// Prints "assertion failure FILE:LINE." on standard output, FILE being the
// bare name of `file` (no directory), and ends the process with status 4,
// as failAllocation does.
[[noreturn]] void failAssertion(std::string_view file, unsigned line);

// Has `beforeStop` (null: nothing) called by a fatal stop before its
// message, on whichever thread stops: it must neither allocate nor wait
// for long. The progress line erases itself so.
void setBeforeStop(void (*beforeStop)());

// From its making until it is released, a fatal stop on any thread but the
// one that claimed it waits for the release first: the object log, written
// beside the script, is whole when a stop on the script's side ends the
// run. A stop on the owner's thread meanwhile calls `ownStop` (none:
// nothing) before its message, which must not allocate: the script is
// taken back, as the log was not whole. A stop on another thread calls
// `othersStop` (none: nothing) before it waits, which must not allocate
// either: the owner may be waiting for that thread to let go of memory.
// One at a time; its owner claims it before anything can stop there.
class StopsAwaitRelease {
 public:
  explicit StopsAwaitRelease(std::function<void()> ownStop = nullptr, std::function<void()> othersStop = nullptr);
  ~StopsAwaitRelease();  // releases it, unless released
  StopsAwaitRelease(const StopsAwaitRelease&) = delete;
  StopsAwaitRelease& operator=(const StopsAwaitRelease&) = delete;

  // This thread releases it; its own stops do not wait.
  void claim();
  void release();

 private:
  const std::function<void()> ownStop_;
  const std::function<void()> othersStop_;
};
