#include "trace_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scanner_cases.h"
#include "simd.h"
#include "test_files.h"

namespace {

// Block sizes that put every block boundary inside markers, end tags and
// line ends somewhere in the cases below.
constexpr std::size_t kBlockSizes[] = {1, 2, 3, 5, 7, 13, 16, 64, 1024, kTraceBlockSize};

std::vector<std::string> scan(std::string_view trace, std::size_t blockSize) {
  std::vector<std::string> texts;
  const TemporaryStream in(trace);
  const ScanResult result = scanCacheObjectTexts(
      streamBlockReader(*in),
      [&texts](std::string_view text) {
        texts.emplace_back(text);
        return true;
      },
      blockSize);
  EXPECT_EQ(ScanResult::complete, result);
  return texts;
}

TEST(TraceScanner, FindsTheTextOfEveryMarkedLineAtAnyBlockSize) {
  for (const ScannerCase& c : scannerCases()) {
    for (const std::size_t blockSize : kBlockSizes) {
      SCOPED_TRACE(std::string(c.what) + ", block size " + std::to_string(blockSize));
      EXPECT_EQ(c.texts, scan(c.trace, blockSize));
    }
  }
}

TEST(PausableScan, GoesOnWhereItPausedWithTheSameTexts) {
  // Windows that say the bytes ahead are not yet known at every other
  // question: each pause, at any window's edge, inside a marker, an end
  // tag or a line's end too, loses and repeats nothing.
  for (const ScannerCase& c : scannerCases()) {
    for (const std::size_t blockSize : kBlockSizes) {
      SCOPED_TRACE(std::string(c.what) + ", block size " + std::to_string(blockSize));
      const TemporaryStream in(c.trace);
      bool pause = false;
      int pauses = 0;
      BlockWindows windows(streamBlockReader(*in), blockSize, [&] {
        pause = !pause;
        return pause ? PlainBytes::notYet : PlainBytes::unknown;
      });
      std::vector<std::string> texts;
      const std::function<bool(std::string_view)> onText = [&texts](std::string_view text) {
        texts.emplace_back(text);
        return true;
      };
      PausableScan scan(onText);
      ScanResult result = scan.run(windows);
      for (; result == ScanResult::paused; result = scan.run(windows)) ++pauses;
      EXPECT_EQ(ScanResult::complete, result);
      EXPECT_EQ(c.texts, texts);
      EXPECT_GT(pauses, 0);
    }
  }
}

TEST(TraceScanner, StopsWhenTheCallerSaysSo) {
  const TemporaryStream in("-- CACHEOBJECT 1\n-- CACHEOBJECT 2\n");
  std::vector<std::string> texts;
  const ScanResult result = scanCacheObjectTexts(streamBlockReader(*in), [&texts](std::string_view text) {
    texts.emplace_back(text);
    return false;
  });
  EXPECT_EQ(ScanResult::stopped, result);
  EXPECT_EQ(std::vector<std::string>{"1"}, texts);
}

TEST(TraceScanner, ReportsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows C runtime sets no error for a read from a write-only stream";
#endif
  const WorkingFolder folder;
  // A stream opened for writing only fails every read.
  const FileHandle writeOnly(std::fopen("trace", "wb"));
  ASSERT_TRUE(writeOnly);
  const ScanResult result = scanCacheObjectTexts(streamBlockReader(*writeOnly), [](std::string_view) { return true; });
  EXPECT_EQ(ScanResult::readFailed, result);
}

}  // namespace
