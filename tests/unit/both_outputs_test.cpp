#include "both_outputs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

// What each writer was given, and whether the two ran at once: the log's
// writer waits (up to 10 s) for the script's to begin, so that two written
// one after the other show as a log that never saw the script begin.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  bool scriptBegan = false;
  bool logDone = false;
  bool logSawTheScript = false;
  bool scriptAfterTheLog = false;
  std::optional<OutputSettings> log;
  std::optional<OutputSettings> script;
};

OutputWriter logWriter(Seen& seen, bool expectTogether, bool result = true) {
  return [&seen, expectTogether, result](const OutputSettings& settings) {
    std::unique_lock lock(seen.mutex);
    seen.log = settings;
    if (expectTogether) {
      seen.logSawTheScript =
          seen.changed.wait_for(lock, std::chrono::seconds(10), [&seen] { return seen.scriptBegan; });
    }
    seen.logDone = true;
    return result;
  };
}

OutputWriter scriptWriter(Seen& seen, bool result = true) {
  return [&seen, result](const OutputSettings& settings) {
    const std::lock_guard lock(seen.mutex);
    seen.script = settings;
    seen.scriptBegan = true;
    seen.scriptAfterTheLog = seen.logDone;
    seen.changed.notify_all();
    return result;
  };
}

// When both are asked for, into two files, on two threads or more, they
// run at once with half the threads and half the pieces held each; else
// one after the other, the log first, each with every thread.
TEST(WriteBothOutputs, AtOnceOnlyForTwoFilesAndThreadsToShare) {
  struct Case {
    unsigned threads;
    bool separateFiles;
    bool together;
    unsigned logThreads;
    unsigned scriptThreads;
  };
  const Case cases[] = {
      {1, true, false, 1, 1},    {2, true, true, 1, 1},   {3, true, true, 1, 2},
      {15, true, true, 7, 8},    {15, false, false, 15, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, separate files " << c.separateFiles);
    Seen seen;
    const OutputsWritten written =
        writeBothOutputs(logWriter(seen, c.together), scriptWriter(seen), c.threads, c.separateFiles);
    EXPECT_TRUE(written.log && written.script);
    ASSERT_TRUE(seen.log && seen.script);
    EXPECT_EQ(c.logThreads, seen.log->threads);
    EXPECT_EQ(c.scriptThreads, seen.script->threads);
    if (c.together) {
      EXPECT_TRUE(seen.logSawTheScript);
      EXPECT_EQ(kMostPiecesHeld, seen.log->mostPiecesHeld + seen.script->mostPiecesHeld);
    } else {
      EXPECT_TRUE(seen.scriptAfterTheLog);
      EXPECT_EQ(kMostPiecesHeld, seen.log->mostPiecesHeld);
      EXPECT_EQ(kMostPiecesHeld, seen.script->mostPiecesHeld);
    }
  }
}

// Each writer's failure is its own, at once or not; one not asked for is
// not run and does not fail.
TEST(WriteBothOutputs, GivesEachWritersResult) {
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    Seen seen;
    const OutputsWritten failedLog =
        writeBothOutputs(logWriter(seen, threads > 1, false), scriptWriter(seen), threads, true);
    EXPECT_FALSE(failedLog.log);
    EXPECT_TRUE(failedLog.script);

    Seen again;
    const OutputsWritten failedScript =
        writeBothOutputs(logWriter(again, threads > 1), scriptWriter(again, false), threads, true);
    EXPECT_TRUE(failedScript.log);
    EXPECT_FALSE(failedScript.script);

    Seen alone;
    const OutputsWritten scriptOnly = writeBothOutputs({}, scriptWriter(alone, false), threads, true);
    EXPECT_TRUE(scriptOnly.log);
    EXPECT_FALSE(scriptOnly.script);
    EXPECT_FALSE(alone.log);
  }
}

}  // namespace
