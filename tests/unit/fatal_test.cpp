#include "fatal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace {

// Threads that run out of memory at the same moment, in a child process:
// one message and one status, and what a stream still held when the stop
// came reaches its file.
TEST(FailAllocation, OnManyThreadsAtOnceStopsOnceAndFlushesEveryStream) {
  const WorkingFolder folder;
  std::fflush(nullptr);  // the child must not print this process's output again
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    if (std::freopen("stdout.txt", "w", stdout) == nullptr) std::_Exit(99);
    std::FILE* const kept = std::fopen("kept.txt", "w");
    if (kept == nullptr) std::_Exit(99);
    std::fputs("written before the stop", kept);  // still in the stream's buffer
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&start] {
        start.arrive_and_wait();
        failAllocation();
      });
    }
    for (;;) ::pause();
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  EXPECT_EQ("allocation error.", folder.read("stdout.txt"));
  EXPECT_EQ("written before the stop", folder.read("kept.txt"));
}

// The run's status and standard output, and a file's bytes, after `stops`
// ran in a child process that must end by a fatal stop within 10 s.
struct Stopped {
  int status = -1;
  std::string output;
  std::string log;
};
template <class Stops>
Stopped stopInAChild(const WorkingFolder& folder, Stops stops) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);  // a stop that waits for ever ends by the alarm, with no status
    if (std::freopen("stdout.txt", "w", stdout) == nullptr) std::_Exit(99);
    std::FILE* const log = std::fopen("log.txt", "w");
    if (log == nullptr) std::_Exit(99);
    stops(*log);
    std::_Exit(98);
  }
  int status = 0;
  if (child == -1 || ::waitpid(child, &status, 0) != child) return {};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, folder.read("stdout.txt"), folder.read("log.txt")};
}

// A stop on another thread than the one that claimed a StopsAwaitRelease
// waits until it is released: what the owner wrote meanwhile is whole. The
// owner's own stop does not wait for itself.
TEST(StopsAwaitRelease, AStopElsewhereWaitsForTheReleaseTheOwnersDoesNot) {
  const WorkingFolder folder;
  const Stopped elsewhere = stopInAChild(folder, [](std::FILE& log) {
    StopsAwaitRelease logWhole;
    std::latch claimed(1);
    std::jthread owner([&] {
      logWhole.claim();
      claimed.count_down();
      std::fputs("first half, ", &log);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::fputs("second half", &log);
      std::fflush(&log);
      logWhole.release();
      for (;;) ::pause();
    });
    claimed.wait();
    failAllocation();
  });
  EXPECT_EQ(3, elsewhere.status);
  EXPECT_EQ("allocation error.", elsewhere.output);
  EXPECT_EQ("first half, second half", elsewhere.log);

  const Stopped owner = stopInAChild(folder, [](std::FILE& log) {
    StopsAwaitRelease logWhole;
    logWhole.claim();
    std::fputs("cut short", &log);
    failAllocation();
  });
  EXPECT_EQ(3, owner.status);
  EXPECT_EQ("cut short", owner.log);
}

}  // namespace
