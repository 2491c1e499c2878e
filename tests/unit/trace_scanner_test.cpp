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

TEST(PausableScan, CarriesNothingOverPlainBytesPassedOver) {
  // A line whose bytes before the plain ones end as a marker begins, and
  // whose bytes after them go on as its end: the line holds no marker,
  // whether the scan goes on at once past the plain bytes or pauses there
  // first, as a chunk's read does where another thread is at the chunk
  // that follows them.
  const std::string before = "-- CACHEOBJECT a\nxx-- CACHEOB";
  const std::string plain(100, 'x');
  const std::string after = "JECT b\n-- CACHEOBJECT c\n";
  const std::string trace = before + plain + after;
  for (const PlainBytes passed : {PlainBytes::passedOver, PlainBytes::passedOverThenNotYet}) {
    SCOPED_TRACE(passed == PlainBytes::passedOver ? "passed over" : "passed over, then paused");
    std::size_t at = 0;  // the next byte read
    bool skipped = false;
    BlockWindows windows(
        [&](char* into, std::size_t size) -> std::optional<std::size_t> {
          const std::size_t got = std::min(size, trace.size() - at);
          std::copy_n(trace.data() + at, got, into);
          at += got;
          return got;
        },
        before.size(),
        [&] {
          if (skipped || at != before.size()) return PlainBytes::unknown;
          skipped = true;
          at += plain.size();
          return passed;
        });
    std::vector<std::string> texts;
    const std::function<bool(std::string_view)> onText = [&texts](std::string_view text) {
      texts.emplace_back(text);
      return true;
    };
    PausableScan scan(onText);
    ScanResult result = scan.run(windows);
    while (result == ScanResult::paused) result = scan.run(windows);
    EXPECT_EQ(ScanResult::complete, result);
    EXPECT_TRUE(skipped);
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), texts);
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
