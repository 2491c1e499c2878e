#include "long_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace_scanner.h"

namespace {

constexpr std::uint64_t kChunk = 1024;
constexpr std::uint64_t kMarker = kCacheObjectMarker.size();

TEST(LongLineMap, ReadsOnPastThePlainChunksThatFollow) {
  // Chunks 1 and 2 plain, 3 line-less but not plain, 5 plain; 8 chunks.
  struct Case {
    std::uint64_t at;
    std::size_t blockSize;
    std::uint64_t from;
    std::uint64_t comesTo;
  };
  const std::vector<Case> cases = {
      {kChunk, 16, 3 * kChunk - kMarker, 3},          // from chunk 0's end, over 1 and 2
      {kChunk - 1, 16, 3 * kChunk - kMarker, 3},      // the last byte of chunk 0 reads on into chunk 1
      {kChunk - 2, 16, kChunk - 2, 0},                // still in chunk 0, which is not plain
      {2 * kChunk + 5, 16, 3 * kChunk - kMarker, 3},  // inside chunk 2
      {3 * kChunk - 3, 16, 3 * kChunk - 3, 3},        // never back before `at`
      {kChunk, 65536, 3 * kChunk - 64, 3},            // large blocks resume at an aligned offset
      {3 * kChunk, 16, 3 * kChunk, 3},                // chunk 3 is not plain
      {5 * kChunk, 16, 6 * kChunk - kMarker, 6},
      {6 * kChunk, 16, 6 * kChunk, 6},
  };
  for (const Case& c : cases) {
    LongLineMap lines(8 * kChunk, kChunk, c.blockSize);
    lines.noteLineLess(1, true);
    lines.noteLineLess(2, true);
    lines.noteLineLess(3, false);
    lines.noteLineLess(5, true);
    SCOPED_TRACE("at " + std::to_string(c.at) + ", blocks of " + std::to_string(c.blockSize));
    const LongLineMap::ReadOn next = lines.readOnFrom(c.at);
    EXPECT_EQ(c.from, next.from);
    EXPECT_EQ(c.comesTo, next.comesTo);
  }
}

TEST(LongLineMap, PlainChunksToTheFilesEndReadOnToItsEnd) {
  LongLineMap lines(3 * kChunk + 100, kChunk, 16);
  EXPECT_EQ(4u, lines.chunks());
  lines.noteLineLess(1, true);
  lines.noteLineLess(2, true);
  lines.noteLineLess(3, true);
  const LongLineMap::ReadOn next = lines.readOnFrom(kChunk);
  EXPECT_EQ(3 * kChunk + 100 - kMarker, next.from);
  EXPECT_EQ(4u, next.comesTo) << "past the last chunk";
}

TEST(LongLineMap, AFileShorterThanAMarkerReadsOnWhereItIs) {
  LongLineMap lines(10, 4, 16);
  lines.noteLineLess(1, true);
  lines.noteLineLess(2, true);
  EXPECT_EQ(4u, lines.readOnFrom(4).from);
}

TEST(LongLineMap, KnowsTheChunksInsideALineReadThrough) {
  // Chunk 2's last line ends in chunk 6.
  LongLineMap lines(10 * kChunk, kChunk, 16);
  lines.noteLinesEnd(2, 6 * kChunk + 7);
  EXPECT_FALSE(lines.insideLineReadThrough(2)) << "the chunk that read it";
  EXPECT_TRUE(lines.insideLineReadThrough(3));
  EXPECT_TRUE(lines.insideLineReadThrough(5));
  EXPECT_FALSE(lines.insideLineReadThrough(6)) << "the line ends inside it: a line begins after";
  // A chunk before the reader, handed back and taken late, may hold lines.
  EXPECT_FALSE(lines.insideLineReadThrough(1));
  // A shorter line read later changes nothing.
  lines.noteLinesEnd(4, 5 * kChunk);
  EXPECT_TRUE(lines.insideLineReadThrough(4));
  lines.noteLinesEnd(6, 9 * kChunk);
  EXPECT_TRUE(lines.insideLineReadThrough(8));
  EXPECT_FALSE(lines.insideLineReadThrough(5)) << "only chunks after the last reader";
}

TEST(LongLineMap, TheLastChunkEndsWithTheFile) {
  LongLineMap lines(3 * kChunk + 10, kChunk, 16);
  lines.noteLinesEnd(0, 3 * kChunk + 10);
  EXPECT_TRUE(lines.insideLineReadThrough(3));
}

}  // namespace
