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

// A marker wholly within the bytes, wherever the pieces cut it; none for
// one cut short at either end of them.
TEST(PairSearch, IsTheWidestThatTheBuildHasAndTheProcessorRuns) {
#if defined(COBJSCAN_AVX2)
  EXPECT_EQ(__builtin_cpu_supports("avx2") ? PairSearch::avx2 : PairSearch::sse2, chosenPairSearch());
#elif defined(COBJSCAN_SSE2)
  EXPECT_EQ(PairSearch::sse2, chosenPairSearch());
#else
  EXPECT_EQ(PairSearch::portable, chosenPairSearch());
#endif
}

TEST(MarkerWatch, SeesAWholeMarkerAcrossPieceEdges) {
  const std::string marker(kCacheObjectMarker);
  const std::string around = "JOIN a - b JOIN";
  // Built in steps: GCC 12 warns of an overlap (-Wrestrict) that is not
  // there in "x" + marker.substr(1).
  std::string firstByteWrong = "x";
  firstByteWrong += marker.substr(1);
  firstByteWrong += around;
  const std::vector<std::pair<std::string, bool>> cases = {
      {around + marker + around, true},
      {marker, true},
      {firstByteWrong, false},
      {around + marker.substr(0, marker.size() - 1), false},
      {around + "-- CACHEOBJECT_" + around, false},
      {std::string(200, 'J'), false},
  };
  for (const auto& [bytes, whole] : cases) {
    for (std::size_t pieceSize = 1; pieceSize <= bytes.size(); ++pieceSize) {
      SCOPED_TRACE(bytes + ", pieces of " + std::to_string(pieceSize));
      MarkerWatch watch;
      for (std::size_t at = 0; at < bytes.size(); at += pieceSize) watch.add(std::string_view(bytes).substr(at, pieceSize));
      EXPECT_EQ(whole, watch.seen());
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
