#include "ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Roles = OrderedWork::Roles;

constexpr std::uint64_t kJobs = 12;
constexpr std::size_t kSlots = 8;

// The protocol with fake jobs: job k's work makes the text "k;" in its
// slot, and its finish appends that to the output, which must read
// "0;1;...;11;" (less a job that leaves nothing, up to a job that stops)
// whatever the faults. A hang, a lost wake-up, fails by the test's timeout.
struct Case {
  const char* name;
  Roles roles = Roles::allShare;
  unsigned helpers = 3;
  std::optional<std::uint64_t> handBackAt;        // the first work on this job runs out of memory
  std::optional<std::uint64_t> pauseAt;           // this job pauses while the next is worked on
  std::optional<std::uint64_t> emptyAt;           // this job leaves nothing to finish
  bool helpersOutOfMemory = false;                // every work on a helper runs out of memory
  bool callerOutOfMemory = false;                 // the caller's first work runs out of memory
  bool helpersCannotStart = false;                // making a helper's Worker runs out of memory
  bool callerCannotStart = false;                 // making the caller's Worker runs out of memory
  std::optional<std::uint64_t> progressThrowsAt;  // telling that many are finished runs out of memory, once
  std::optional<std::uint64_t> stopAt;            // this job's finish stops the work
  std::optional<int> finishedAlone;               // the least jobs the caller finishes alone
  // Finishing this job or a later one in its slot runs out of memory.
  std::optional<std::uint64_t> slotFinishFailsFrom;
};

std::string expectedOutput(const Case& c) {
  std::string output;
  for (std::uint64_t job = 0; job < kJobs; ++job) {
    if (job != c.emptyAt) output += std::to_string(job) + ";";
    if (job == c.stopAt) break;
  }
  return output;
}

class FakeJobs final : public OrderedWork {
 public:
  explicit FakeJobs(const Case& c) : OrderedWork(kJobs, kSlots, c.roles), case_(c), texts_(kSlots) {}

  std::string output() {
    run(case_.helpers);
    return afterRun([this]() REQUIRES(turn_) { return output_; });
  }

  std::atomic<bool> handedBack = false;
  std::atomic<bool> callerFailed = false;
  std::atomic<bool> progressFailed = false;
  std::atomic<int> helperFailures = 0;
  std::atomic<int> startFailures = 0;
  std::atomic<int> finishedAlone = 0;
  std::atomic<int> pausedWorks = 0;  // works on the pausing job: twice once it paused
  bool paused = false;               // under mutex_

 private:
  std::unique_ptr<Worker> startWorker() override {
    const bool onCaller = std::this_thread::get_id() == caller_;
    if (onCaller ? case_.callerCannotStart : case_.helpersCannotStart) {
      ++startFailures;
      throw std::bad_alloc();
    }
    return nullptr;
  }

  Worked work(std::uint64_t job, std::size_t slot, Worker* /*worker*/) override {
    texts_[slot] = "partial";
    const bool onCaller = std::this_thread::get_id() == caller_;
    if (case_.helpersOutOfMemory) {
      std::unique_lock lock(mutex_);
      if (!onCaller) {
        ++helperFailures;
        helperFailedCondition_.notify_all();
        throw std::bad_alloc();
      }
      // The caller's first job lasts until every helper has failed.
      helperFailedCondition_.wait(lock, [this] { return helperFailures == static_cast<int>(case_.helpers); });
    }
    if (case_.callerOutOfMemory) {
      std::unique_lock lock(mutex_);
      if (onCaller && !callerFailed.exchange(true)) {
        callerFailedCondition_.notify_all();
        throw std::bad_alloc();
      }
      // The helpers leave a job to the caller.
      if (!onCaller) callerFailedCondition_.wait(lock, [this] { return callerFailed.load(); });
    }
    if (job == case_.handBackAt && !handedBack.exchange(true)) throw std::bad_alloc();
    if (case_.pauseAt) {
      std::unique_lock lock(mutex_);
      if (job == *case_.pauseAt) {
        if (++pausedWorks == 1) {
          // The next job is worked on (its thread waits for this one to
          // decide), and the jobs after it keep their slots meanwhile:
          // another is left to take, so pausing is worth it.
          nextStarted_.wait(lock, [this] { return next_; });
          paused = worthPausingFor(job + 1);
          decided_ = true;
          decidedCondition_.notify_all();
          if (paused) return {Worked::paused, job + 1};
        }
      } else if (job > *case_.pauseAt) {
        if (job == *case_.pauseAt + 1) {
          next_ = true;
          nextStarted_.notify_all();
        }
        decidedCondition_.wait(lock, [this] { return decided_; });
      }
    }
    texts_[slot] = std::to_string(job) + ";";
    return {job == case_.emptyAt ? Worked::empty : Worked::ready};
  }
  bool finish(std::uint64_t job, std::size_t slot) override REQUIRES(turn_) {
    if (case_.slotFinishFailsFrom && job >= *case_.slotFinishFailsFrom) throw std::bad_alloc();
    output_ += texts_[slot];
    return job != case_.stopAt;
  }
  void forget(std::size_t slot) override { texts_[slot].clear(); }
  bool finishWithoutSlot(std::uint64_t job) override REQUIRES(turn_) {
    ++finishedAlone;
    if (job != case_.emptyAt) output_ += std::to_string(job) + ";";
    return job != case_.stopAt;
  }
  void reportFinished(std::uint64_t jobs) override {
    if (jobs == case_.progressThrowsAt && !progressFailed.exchange(true)) throw std::bad_alloc();
  }

  const Case case_;
  const std::thread::id caller_ = std::this_thread::get_id();
  std::vector<std::string> texts_;  // by slot
  std::string output_ GUARDED_BY(turn_);
  std::mutex mutex_;
  std::condition_variable nextStarted_;
  std::condition_variable decidedCondition_;
  std::condition_variable callerFailedCondition_;
  std::condition_variable helperFailedCondition_;
  bool next_ = false;     // the job after the pausing one began
  bool decided_ = false;  // the pausing job decided whether to pause
};

TEST(OrderedWork, FinishesEveryJobInOrderWhateverTheFaults) {
  const Case cases[] = {
      {.name = "every thread sharing"},
      {.name = "the caller finishing", .roles = Roles::callerFinishes},
      {.name = "no helper, every thread sharing", .helpers = 0},
      {.name = "no helper, the caller finishing",
       .roles = Roles::callerFinishes,
       .helpers = 0,
       .finishedAlone = int{kJobs}},
      {.name = "hand back at job 0", .handBackAt = 0},
      {.name = "hand back at job 5, the caller finishing", .roles = Roles::callerFinishes, .handBackAt = 5},
      {.name = "pause on job 0 while job 1 is worked on", .pauseAt = 0},
      {.name = "pause on job 3 while job 4 is worked on, the caller finishing",
       .roles = Roles::callerFinishes,
       .pauseAt = 3},
      {.name = "job 3 leaves nothing to finish", .emptyAt = 3},
      {.name = "every helper out of memory", .helpersOutOfMemory = true},
      {.name = "every helper out of memory, the caller finishing",
       .roles = Roles::callerFinishes,
       .helpersOutOfMemory = true,
       .finishedAlone = int{kJobs}},
      {.name = "the caller out of memory", .callerOutOfMemory = true},
      {.name = "the caller out of memory, no helper", .helpers = 0, .callerOutOfMemory = true},
      // A thread that cannot make what it keeps while it works takes no job.
      {.name = "no helper can start", .helpersCannotStart = true},
      {.name = "no helper can start, the caller finishing",
       .roles = Roles::callerFinishes,
       .helpersCannotStart = true,
       .finishedAlone = int{kJobs}},
      {.name = "the caller cannot start", .callerCannotStart = true},
      {.name = "the caller cannot start, no helper",
       .helpers = 0,
       .callerCannotStart = true,
       .finishedAlone = int{kJobs}},
      {.name = "a progress hook that throws", .progressThrowsAt = 2},
      {.name = "a progress hook that throws, the caller finishing",
       .roles = Roles::callerFinishes,
       .progressThrowsAt = 2},
      {.name = "a progress hook that throws, no helper", .helpers = 0, .progressThrowsAt = 2},
      {.name = "job 4 stops the work", .stopAt = 4},
      {.name = "job 4 stops the work, the caller finishing", .roles = Roles::callerFinishes, .stopAt = 4},
      // What the slots hold leaves too little memory to finish them: once
      // no helper is left, the caller drops them and finishes alone rather
      // than try again forever.
      {.name = "finishing in a slot out of memory from job 5", .finishedAlone = 7, .slotFinishFailsFrom = 5},
      {.name = "finishing in a slot out of memory from job 0, no helper",
       .helpers = 0,
       .finishedAlone = int{kJobs},
       .slotFinishFailsFrom = 0},
      {.name = "finishing in a slot out of memory from job 5, the caller finishing",
       .roles = Roles::callerFinishes,
       .finishedAlone = 7,
       .slotFinishFailsFrom = 5},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      FakeJobs jobs(c);
      EXPECT_EQ(expectedOutput(c), jobs.output());
      // Each fault asked for happened.
      EXPECT_EQ(c.handBackAt.has_value(), jobs.handedBack.load());
      EXPECT_EQ(c.callerOutOfMemory, jobs.callerFailed.load());
      EXPECT_EQ(c.helpersCannotStart || c.callerCannotStart, jobs.startFailures != 0);
      EXPECT_EQ(c.progressThrowsAt.has_value(), jobs.progressFailed.load());
      EXPECT_EQ(c.helpersOutOfMemory && c.helpers != 0, jobs.helperFailures != 0);
      if (c.pauseAt) {
        EXPECT_TRUE(jobs.paused) << "the job did not pause";
        EXPECT_EQ(2, jobs.pausedWorks.load()) << "the paused job went on once";
      }
      if (c.finishedAlone) {
        EXPECT_LE(*c.finishedAlone, jobs.finishedAlone.load());
      }
      if (c.helpers != 0 && !c.helpersOutOfMemory && !c.callerOutOfMemory && !c.handBackAt && !c.progressThrowsAt &&
          !c.slotFinishFailsFrom && !c.helpersCannotStart && !c.callerCannotStart) {
        EXPECT_EQ(0, jobs.finishedAlone.load()) << "memory never ran short";
      }
    }
  }
}

}  // namespace
