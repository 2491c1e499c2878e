#include "marker_search.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "simd.h"

namespace {

TEST(PairSearch, IsTheWidestThatTheBuildHasAndTheProcessorRuns) {
#if defined(COBJSCAN_AVX2)
  EXPECT_EQ(__builtin_cpu_supports("avx2") ? PairSearch::avx2 : PairSearch::sse2, chosenPairSearch());
#elif defined(COBJSCAN_SSE2)
  EXPECT_EQ(PairSearch::sse2, chosenPairSearch());
#else
  EXPECT_EQ(PairSearch::portable, chosenPairSearch());
#endif
}

// The ways this build has and this processor runs.
std::vector<PairSearch> waysHere() {
  std::vector<PairSearch> ways{PairSearch::portable};
  if (chosenPairSearch() != PairSearch::portable) ways.push_back(PairSearch::sse2);
  if (chosenPairSearch() == PairSearch::avx2) ways.push_back(PairSearch::avx2);
  return ways;
}

TEST(FindMarker, FindsTheMarkerAtEveryOffsetAgainstTheStepsAndTheStretchEdges) {
  // Text whose every other byte is the marker's rare byte: each false hit
  // comes close after the last, so the SSE2 pair search runs from the
  // fourth byte on, in stretches of 16 KiB and steps of 64 bytes (the AVX2
  // one from the first, in steps of 128 bytes). The marker at
  // every place near the text's start, near the first stretch's end and
  // near the text's end; a marker cut short at the end is none.
  constexpr std::size_t kSize = 16384 + 600;
  const std::string marker(kCacheObjectMarker);
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at < 200; ++at) places.push_back(at);
  for (std::size_t at = 16250; at < 16450; ++at) places.push_back(at);
  for (std::size_t at = kSize - 100; at <= kSize; ++at) places.push_back(at);
  for (const PairSearch way : waysHere()) {
    for (const std::size_t at : places) {
      std::string text;
      while (text.size() < kSize) text += "xJ";
      text.resize(kSize);
      text.replace(at, marker.size(), marker);
      text.resize(kSize);
      const bool whole = at + marker.size() <= kSize;
      SCOPED_TRACE("way " + std::to_string(static_cast<int>(way)) + ", marker at " + std::to_string(at));
      const char* const found = findMarker(text.data(), text.data() + text.size(), way);
      EXPECT_EQ(whole ? text.data() + at : nullptr, found);
    }
  }
}

TEST(FindMarker, PassesOverNearMarkersAndStartsAtTheFirstWholeOne) {
  const std::string marker(kCacheObjectMarker);
  std::string nearly = marker;
  nearly.back() = 'x';
  std::string noise;
  while (noise.size() < 300) noise += "a JOIN b - JOIN ";
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {noise + nearly + noise + marker + noise, 2 * noise.size() + nearly.size()},
      {marker + marker, 0},
      {"-" + marker, 1},
      {nearly + marker, nearly.size()},
      {noise + nearly, std::string::npos},
      {"", std::string::npos},
  };
  for (const PairSearch way : waysHere()) {
    for (const auto& [text, place] : cases) {
      SCOPED_TRACE(text.substr(0, 40) + ", way " + std::to_string(static_cast<int>(way)));
      const char* const found = findMarker(text.data(), text.data() + text.size(), way);
      EXPECT_EQ(place == std::string::npos ? nullptr : text.data() + place, found);
    }
  }
}

// Where no marker is found, no line feed or zero byte lies at or after the
// place given: one at every offset against the steps and the end, in text
// of letters and in text of the control bytes that share a line feed's bits.
TEST(FindMarker, TellsWhereTheLastLineEndLiesBefore) {
  for (const PairSearch way : waysHere()) {
    for (const char lineEnd : {'\n', '\0'}) {
      for (const char filler : {'x', '\x02', '\x08'}) {
        for (std::size_t at = 0; at < 600; ++at) {
          std::string text(600, filler);
          text[at] = lineEnd;
          SCOPED_TRACE("way " + std::to_string(static_cast<int>(way)) + ", line end " +
                       std::to_string(static_cast<int>(lineEnd)) + " at " + std::to_string(at) + " among " +
                       std::to_string(static_cast<int>(filler)));
          const char* lineEndsBy = nullptr;
          EXPECT_EQ(nullptr, findMarker(text.data(), text.data() + text.size(), way, lineEndsBy));
          EXPECT_GT(lineEndsBy, text.data() + at);
          EXPECT_LE(lineEndsBy, text.data() + text.size());
        }
      }
    }
  }
}

// A marker wholly within the bytes, wherever the pieces cut it; none for
// one cut short at either end of them.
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
      for (std::size_t at = 0; at < bytes.size(); at += pieceSize)
        watch.add(std::string_view(bytes).substr(at, pieceSize));
      EXPECT_EQ(whole, watch.seen());
    }
  }
}

}  // namespace
