#include "read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

// A trace that is never cached, of `length` bytes however many the read
// ahead is told it has: its steps are fetched, or with `fetches` false
// (as where the system cannot) read.
class ColdTrace final : public ReadAheadFile {
 public:
  ColdTrace(std::uint64_t length, bool fetches) : length_(length), fetches_(fetches) {}
  std::optional<bool> cachedAt(std::uint64_t offset, std::size_t) override {
    ask(offset);
    return false;
  }
  std::optional<bool> fetchAt(std::uint64_t offset, std::size_t size) override {
    ask(offset);
    if (!fetches_) return std::nullopt;
    return offset + size <= length_;
  }
  std::optional<std::size_t> readAt(std::uint64_t offset, char* into, std::size_t size) override {
    ask(offset);
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - std::min(offset, length_)));
    std::fill_n(into, got, 'x');
    return got;
  }
  // How many questions and reads the read ahead put to it.
  int asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }
  // Waits until the read ahead asked about the bytes at `offset`.
  void awaitAskedAbout(std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return asked_ > 0 && furthest_ >= offset; });
  }

 private:
  void ask(std::uint64_t offset) {
    const std::lock_guard lock(mutex_);
    ++asked_;
    furthest_ = std::max(furthest_, offset);
    changed_.notify_all();
  }

  const std::uint64_t length_;
  const bool fetches_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int asked_ = 0;               // questions and reads put to it
  std::uint64_t furthest_ = 0;  // the furthest offset asked about
};

// Runs `awaits`, which waits for the read ahead; one that has not returned
// within 10 s never will: the test fails, and the process ends, since the
// waiting thread can be neither woken nor left.
void returnsInTime(const char* what, const std::function<void()>& awaits) {
  std::packaged_task<void()> task(awaits);
  std::future<void> returned = task.get_future();
  std::thread waiting(std::move(task));
  if (returned.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << what << ": still waiting after 10 s";
    std::fflush(stdout);
    std::_Exit(1);
  }
  waiting.join();
}

constexpr std::uint64_t kStep = kReadAheadStep;

// Where no thread can be had, the chunk readers read the trace as they
// come: nothing is read ahead, and nothing waits for it.
TEST(ReadAhead, WithoutAThreadPassesTheWholeTrace) {
  ColdTrace trace(3 * kStep, true);
  ReadAhead ahead(trace, 3 * kStep, false);
  returnsInTime("a read that found the trace not cached", [&ahead] {
    ahead.awaitNotCached(0);
    ahead.awaitChunk(3 * kStep);
  });
  EXPECT_EQ(0, trace.asked());
}

// A trace cut short after its size was taken: a step read (not fetched)
// ends early, the read ahead ends there, and the readers of the bytes past
// it meet the end themselves.
TEST(ReadAhead, EndsWhereATraceCutShortEnds) {
  for (const bool fetches : {false, true}) {
    SCOPED_TRACE(fetches ? "steps fetched" : "steps read");
    ColdTrace trace(kStep + 100, fetches);
    ReadAhead ahead(trace, 3 * kStep);
    returnsInTime("a reader past the trace's end", [&ahead] {
      ahead.awaitNotCached(0);
      ahead.awaitChunk(3 * kStep);
    });
    EXPECT_GT(trace.asked(), 0);
  }
}

// The read ahead runs at most kReadAheadLead past the bytes awaited, then
// waits for room: a reader that awaits bytes past it lets it go on.
TEST(ReadAhead, GoesOnWhenAReaderAwaitsBytesPastItsLead) {
  const std::uint64_t size = kReadAheadLead + 4 * kStep;
  const std::uint64_t lastStepWithinTheLead = kReadAheadLead / kStep * kStep;
  ColdTrace trace(size, true);
  ReadAhead ahead(trace, size);
  returnsInTime("readers past the read ahead's lead", [&] {
    // From the first byte awaited it reads on to its last step within the
    // lead and waits for room there, no reader waiting; then a reader
    // awaits the bytes that follow. The pause lets it reach its wait
    // first: without it the lost wake-up could go unseen, never the reverse.
    ahead.awaitNotCached(0);
    trace.awaitAskedAbout(lastStepWithinTheLead);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ahead.awaitChunk(lastStepWithinTheLead + 2 * kStep);
    ahead.awaitChunk(size);
  });
}

}  // namespace
