#include "fatal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <latch>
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

}  // namespace
