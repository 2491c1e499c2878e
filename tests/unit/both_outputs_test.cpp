#include "both_outputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "test_files.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fatal.h"
#include "test_limits.h"
#endif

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
      {1, true, false, 1, 1}, {2, true, true, 1, 1},      {3, true, true, 1, 2},
      {15, true, true, 7, 8}, {15, false, false, 15, 15},
  };
  const TemporaryStream script;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, separate files " << c.separateFiles);
    Seen seen;
    const OutputsWritten written = writeBothOutputs(logWriter(seen, c.together), scriptWriter(seen), c.threads,
                                                    c.separateFiles ? &*script : nullptr);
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
  const TemporaryStream script;
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    Seen seen;
    const OutputsWritten failedLog =
        writeBothOutputs(logWriter(seen, threads > 1, false), scriptWriter(seen), threads, &*script);
    EXPECT_FALSE(failedLog.log);
    EXPECT_TRUE(failedLog.script);

    Seen again;
    const OutputsWritten failedScript =
        writeBothOutputs(logWriter(again, threads > 1), scriptWriter(again, false), threads, &*script);
    EXPECT_TRUE(failedScript.log);
    EXPECT_FALSE(failedScript.script);

    Seen alone;
    const OutputsWritten scriptOnly = writeBothOutputs({}, scriptWriter(alone, false), threads, &*script);
    EXPECT_TRUE(scriptOnly.log);
    EXPECT_FALSE(scriptOnly.script);
    EXPECT_FALSE(alone.log);
  }
}

// Both writers at once hold no more formatted bytes than one budget: the
// pieces formatted and not yet handed to their streams, counted as each
// piece is formatted. Each writer's first piece waits, so that its other
// slots fill behind it; each record is formatted to its bound, 100 bytes.
TEST(WriteBothOutputs, HoldNoMoreThanOneBudgetTogether) {
  const TemporaryStream log;
  const TemporaryStream script;
  const OutputSettings pieces{.firstPieceRecords = 4, .pieceBytes = 1000};
  std::mutex mutex;
  std::size_t formatted = 0;
  std::size_t mostHeld = 0;
  const RecordSizes sizes{[](std::size_t) { return 100; }, 100};
  const auto writerOf = [&](std::FILE& out) {
    return [&, out = &out](const OutputSettings& settings) {
      const auto format = [&](std::size_t begin, std::size_t end, OutputBuffer& buffer) {
        if (begin == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (std::size_t place = begin; place < end; ++place) {
          buffer.append(std::string(99, 'x') + "\n");
          buffer.lineDone();
        }
        const std::lock_guard lock(mutex);
        formatted += buffer.text().size();
        const auto handedOver = static_cast<std::size_t>(std::ftell(&*log) + std::ftell(&*script));
        mostHeld = std::max(mostHeld, formatted - handedOver);
      };
      return writeRecords(*out, {}, 2000, {}, format, sizes, settings);
    };
  };
  const OutputsWritten written = writeBothOutputs(writerOf(*log), writerOf(*script), 15, &*script, pieces);
  EXPECT_TRUE(written.log && written.script);
  EXPECT_EQ(2000 * 100, contentsOf(*log).size());
  EXPECT_EQ(2000 * 100, contentsOf(*script).size());
  EXPECT_LE(mostHeld, kMostPiecesHeld * pieces.pieceBytes);
}

// Writers whose formatters all run out of memory: each writer finishes
// its output alone, with `format` formatting its records 100 bytes each.
// The pieces are small, so that there are many.
OutputWriter writerWithoutFormatters(std::FILE& out, std::size_t records,
                                     const std::function<void(std::size_t begin)>& beforeEachPiece) {
  return [&out, records, beforeEachPiece](const OutputSettings& settings) {
    const std::thread::id writer = std::this_thread::get_id();
    const auto format = [&](std::size_t begin, std::size_t end, OutputBuffer& buffer) {
      if (std::this_thread::get_id() != writer) throw std::bad_alloc();
      beforeEachPiece(begin);
      for (std::size_t place = begin; place < end; ++place) {
        buffer.append(std::string(99, 'x') + "\n");
        buffer.lineDone();
      }
    };
    OutputSettings pieces = settings;
    pieces.firstPieceRecords = 4;
    pieces.pieceBytes = 1000;
    return writeRecords(out, {}, records, {}, format, RecordSizes{[](std::size_t) { return 100; }, 100}, pieces);
  };
}

// Written at once, the two writers finish alone one after the other, as
// one pass writes them: the script's formats nothing alone before the log
// is whole, so that the two never hold a record's text each at once. The
// log's writer takes a while over each piece, so that a script's writer
// that did not wait would format meanwhile.
TEST(WriteBothOutputs, FinishAloneOneAfterTheOther) {
  const TemporaryStream log;
  const TemporaryStream script;
  std::atomic<bool> logWhole = false;
  std::atomic<int> scriptPiecesBeforeTheLogWasWhole = 0;
  const OutputWriter writeLog = [&](const OutputSettings& settings) {
    const bool written = writerWithoutFormatters(
        *log, 200, [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); })(settings);
    logWhole = true;
    return written;
  };
  const OutputWriter writeScript = writerWithoutFormatters(*script, 200, [&](std::size_t) {
    if (!logWhole) ++scriptPiecesBeforeTheLogWasWhole;
  });
  const OutputsWritten written = writeBothOutputs(writeLog, writeScript, 8, &*script);
  EXPECT_TRUE(written.log && written.script);
  EXPECT_EQ(200 * 100, contentsOf(*log).size());
  EXPECT_EQ(200 * 100, contentsOf(*script).size());
  EXPECT_EQ(0, scriptPiecesBeforeTheLogWasWhole.load());
}

#if !defined(_WIN32)
// What a run left after `write` ran in a child process that must end by a
// fatal stop within 10 s: its status (-1: none, a stop that waited for
// ever), and the bytes of its log and script.
struct Left {
  int status = -1;
  std::string log;
  std::string script;
};
template <class Write>
Left leftByAStop(const WorkingFolder& folder, Write write) {
  std::fflush(nullptr);  // the child must not print this process's output again
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
    std::FILE* const log = std::fopen("log.txt", "w");
    std::FILE* const script = std::fopen("script.txt", "w");
    if (std::freopen("stdout.txt", "w", stdout) == nullptr || log == nullptr || script == nullptr) std::_Exit(99);
    write(*log, *script);
    std::_Exit(98);
  }
  int status = 0;
  if (child == -1 || ::waitpid(child, &status, 0) != child) return {};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, folder.read("log.txt"), folder.read("script.txt")};
}

// Where each writer is: the script's has begun, or is done; the log's is done.
struct Steps {
  std::mutex mutex;
  std::condition_variable changed;
  bool scriptBegan = false;
  bool scriptDone = false;
  bool logDone = false;

  void note(bool Steps::*step) {
    const std::lock_guard lock(mutex);
    this->*step = true;
    changed.notify_all();
  }
  void await(bool Steps::*step) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return this->*step; });
  }
};

// A stop on the log's side while the script is written beside it leaves
// the script as a run that wrote the log first would: empty, whether the
// script's writer writes on meanwhile, holds bytes not yet written out, or
// is done. A stop there that waits for the log to be whole waits for ever.
TEST(WriteBothOutputsDeathTest, AStopOnTheLogsSideStopsTheScriptAndLeavesItEmpty) {
  enum class Script { writesOn, holdsBytes, done };
  for (const Script state : {Script::writesOn, Script::holdsBytes, Script::done}) {
    SCOPED_TRACE(static_cast<int>(state));
    const WorkingFolder folder;
    const Left left = leftByAStop(folder, [state](std::FILE& log, std::FILE& script) {
      Steps steps;
      const OutputWriter writeLog = [&](const OutputSettings&) {
        std::fputs("log begun", &log);
        std::fflush(&log);
        steps.await(state == Script::done ? &Steps::scriptDone : &Steps::scriptBegan);
        failAllocation();  // as an allocation of the log's writer that fails
        return true;
      };
      const OutputWriter writeScript = [&](const OutputSettings&) {
        std::fputs("script begun", &script);
        if (state != Script::holdsBytes) std::fflush(&script);
        steps.note(&Steps::scriptBegan);
        if (state == Script::holdsBytes) steps.await(&Steps::logDone);  // never
        for (int write = 0; state == Script::writesOn && write < 10000; ++write) {
          std::fputs(" and on", &script);
          std::fflush(&script);
        }
        steps.note(&Steps::scriptDone);
        return true;
      };
      writeBothOutputs(writeLog, writeScript, 4, &script);
    });
    EXPECT_EQ(3, left.status);
    EXPECT_EQ("log begun", left.log);
    EXPECT_TRUE(left.script.empty()) << left.script.substr(0, 40);
  }
}

// A stop on the script's side once the log is whole does not wait: the log
// is whole, the script cut short, as when the script came after the log.
TEST(WriteBothOutputsDeathTest, AStopOnTheScriptsSideOnceTheLogIsWholeEndsTheRun) {
  const WorkingFolder folder;
  const Left left = leftByAStop(folder, [](std::FILE& log, std::FILE& script) {
    Steps steps;
    const OutputWriter writeLog = [&](const OutputSettings&) {
      std::fputs("log whole", &log);
      std::fflush(&log);
      steps.note(&Steps::logDone);
      return true;
    };
    const OutputWriter writeScript = [&](const OutputSettings&) {
      std::fputs("script begun", &script);
      steps.await(&Steps::logDone);
      failAllocation();
      return true;
    };
    writeBothOutputs(writeLog, writeScript, 4, &script);
  });
  EXPECT_EQ(3, left.status);
  EXPECT_EQ("log whole", left.log);
  EXPECT_EQ("script begun", left.script);
}

// A stop on the script's side while the log's writer waits to finish
// alone lets it: the log is whole, the script cut short, as when the
// script came after the log. Waiting for the script's writer to let go of
// its memory, the log's would wait for ever.
TEST(WriteBothOutputsDeathTest, AStopOnTheScriptsSideLetsTheLogFinishAlone) {
  const WorkingFolder folder;
  const Left left = leftByAStop(folder, [](std::FILE& log, std::FILE& script) {
    const OutputWriter writeLog = writerWithoutFormatters(log, 200, [](std::size_t) {});
    const OutputWriter writeScript = [&](const OutputSettings&) {
      std::fputs("script begun", &script);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the log's writer waits meanwhile
      failAllocation();
      return true;
    };
    writeBothOutputs(writeLog, writeScript, 8, &script);
  });
  EXPECT_EQ(3, left.status);
  EXPECT_EQ(200 * 100, left.log.size());
  EXPECT_EQ("script begun", left.script);
}

// Sanitizers reserve more address space than the limit below allows.
#if !defined(COBJSCAN_TEST_UNDER_SANITIZER)
// With no thread to be had for the log, both are written here, one after
// the other: a stop while the log is written ends the run at once.
TEST(WriteBothOutputsDeathTest, WithNoThreadForTheLogAStopHereDoesNotWait) {
  const WorkingFolder folder;
  const Left left = leftByAStop(folder, [](std::FILE& log, std::FILE& script) {
    const OutputWriter writeLog = [&](const OutputSettings&) {
      std::fputs("log begun", &log);
      failAllocation();
      return true;
    };
    const OutputWriter writeScript = [&](const OutputSettings&) {
      std::fputs("script begun", &script);
      return true;
    };
    // Room for small allocations, none for a thread's stack.
    const rlimit limit{addressSpaceInUse() + (std::size_t{256} << 10), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(97);
    writeBothOutputs(writeLog, writeScript, 4, &script);
  });
  EXPECT_EQ(3, left.status);
  EXPECT_EQ("log begun", left.log);
  EXPECT_EQ("", left.script);
}
#endif
#endif

}  // namespace
