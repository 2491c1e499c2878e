#include "trace_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "chunk_bytes.h"
#include "platform_file.h"
#include "simd.h"
#include "test_files.h"

namespace {

using namespace std::string_literals;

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

struct Case {
  const char* what;
  std::string trace;
  std::vector<std::string> texts;
};

std::vector<Case> scannerCases() {
  const std::string filler(3000, 'x');
  const std::string block1024(1024 - kCacheObjectMarker.size(), 'a');
  std::string sqlText;
  for (int i = 0; i < 40; ++i) sqlText += "SELECT a.ID FROM ORDERS a JOIN ITEMS i ON i.O = a.ID LEFT JOIN R r ON 1\n";
  return {
      {"empty trace", "", {}},
      {"no marker", "<TraceEvent>SELECT 1</TraceEvent>\r\nJ J J\r\n", {}},
      {"marker without its final space", "x -- CACHEOBJECT\n-- CACHEOBJECT\n", {}},
      {"lower-case marker", "-- cacheobject \"a\" Q T s.n\n", {}},
      {"end tag cuts the text", "<E>-- CACHEOBJECT \"a\" Q T s.n</TraceEvent>tail\n", {"\"a\" Q T s.n"}},
      {"end tag before the marker does not cut", "</TraceEvent>-- CACHEOBJECT abc</TraceEvent>\n", {"abc"}},
      {"CR before LF is dropped", "-- CACHEOBJECT abc\r\n", {"abc"}},
      {"CR elsewhere is kept", "-- CACHEOBJECT a\rb\n", {"a\rb"}},
      {"CR as the last byte is kept", "-- CACHEOBJECT abc\r", {"abc\r"}},
      {"0x1A is an ordinary byte", "-- CACHEOBJECT a\x1A" "b\n", {"a\x1A" "b"}},
      {"last line without line feed", "x\n-- CACHEOBJECT abc", {"abc"}},
      {"empty text", "-- CACHEOBJECT \n", {""}},
      {"zero byte before the marker ends the line", "x\0-- CACHEOBJECT abc\n"s, {}},
      {"zero byte after the marker ends the text", "-- CACHEOBJECT ab\0cd</TraceEvent>\n"s, {"ab"}},
      {"zero byte ends only its own line", "a\0b\n-- CACHEOBJECT x\n"s, {"x"}},
      {"zero byte before CR LF", "-- CACHEOBJECT ab\0\r\n"s, {"ab"}},
      {"a second marker is text of the first", "-- CACHEOBJECT a -- CACHEOBJECT b\n", {"a -- CACHEOBJECT b"}},
      {"several lines, in order", "-- CACHEOBJECT 1\r\nx\r\n-- CACHEOBJECT 2\r\n-- CACHEOBJECT 3", {"1", "2", "3"}},
      {"marker after a long line", filler + "\n-- CACHEOBJECT z\n", {"z"}},
      {"marker at the end of a long line", filler + "-- CACHEOBJECT z\n", {"z"}},
      {"long text", "-- CACHEOBJECT " + filler + "\r\n", {filler}},
      {"line of 1024 bytes without line feed", "-- CACHEOBJECT " + block1024, {block1024}},
      {"line of 2048 bytes without line feed", "-- CACHEOBJECT " + block1024 + std::string(1024, 'b'),
       {block1024 + std::string(1024, 'b')}},
      {"final line feed adds no line", "-- CACHEOBJECT a\n", {"a"}},
      {"partial marker at the end", "x -- CACHEOBJEC", {}},
      {"'J' just before a marker", "0123456789J-- CACHEOBJECT a\n-- CACHEOBJECJ-- CACHEOBJECT b\n", {"a", "b"}},
      {"zero byte before the marker in a long line", filler + "\0"s + filler + "-- CACHEOBJECT a\n-- CACHEOBJECT b", {"b"}},
      {"zero byte ends a long text, a marker after it", "-- CACHEOBJECT " + filler + "\0-- CACHEOBJECT b\n"s, {filler}},
      {"CR right before a zero byte", "-- CACHEOBJECT " + filler + "\r\0x\r\n"s, {filler + "\r"}},
      {"lone CR and CR LF on every edge", "-- CACHEOBJECT a\r\r\n\r-- CACHEOBJECT \rb\r\n\r\n", {"a\r", "\rb"}},
      // The marker's rare byte is looked for with a second byte at its place
      // once a false hit was seen: markers among many false hits.
      {"'J's of SQL text before a marker", sqlText + "-- CACHEOBJECT a\n" + sqlText + "-- CACHEOBJECT b", {"a", "b"}},
      {"a '-' nine bytes before a 'J' of no marker", "-12345678J -- CACHEOBJECT a\n-- CACHEOBJECJ-- CACHEOBJECT b\n",
       {"a", "b"}},
      {"a marker past a stretch of false 'J's", std::string(3000, 'J') + "-- CACHEOBJECT a\n", {"a"}},
      {"markers one after another among 'J's", "J-- CACHEOBJECT J\nJJ-- CACHEOBJECT -- CACHEOBJECT J\n",
       {"J", "-- CACHEOBJECT J"}},
      // Of 16 bytes searched at once, the last line feed starts the line.
      {"zero byte between two line feeds of one search", std::string(20, 'x') + "\n\0\n"s + "-- CACHEOBJECT a\n",
       {"a"}},
      // The CR ends one block, the end tag begins the next.
      {"CR before the end tag across a block",
       "-- CACHEOBJECT " + std::string(kTraceBlockSize - kCacheObjectMarker.size() - 1, 'n') + "\r</TraceEvent>\r\n",
       {std::string(kTraceBlockSize - kCacheObjectMarker.size() - 1, 'n') + "\r"}},
  };
}

TEST(TraceScanner, FindsTheTextOfEveryMarkedLineAtAnyBlockSize) {
  for (const Case& c : scannerCases()) {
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
  const std::vector<std::pair<std::string, bool>> cases = {
      {around + marker + around, true},
      {marker, true},
      {"x" + marker.substr(1) + around, false},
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

// Reads a chunk whole as the reading does, and returns the bytes it gave.
std::string readChunk(ChunkBytes& bytes, std::size_t blockSize) {
  std::string given;
  std::string block(blockSize, '\0');
  while (const std::optional<std::size_t> got = bytes.read(block.data(), blockSize)) {
    if (*got == 0) break;
    given.append(block.data(), *got);
  }
  return given;
}

// A chunk inside a long line is plain when no line feed or zero byte lies
// in [begin - 1, end - 1) and no marker starts in [begin - 15, end - 15):
// one thing put at every place around the chunk [100, 164).
TEST(ChunkBytes, TellWhetherALineLessChunkIsPlain) {
  constexpr std::size_t kBegin = 100;
  constexpr std::size_t kEnd = 164;
  const std::size_t m = kCacheObjectMarker.size();
  struct Thing {
    std::string bytes;
    std::size_t firstUnplain;  // the first place that makes the chunk unplain
    std::size_t lastUnplain;
  };
  const std::vector<Thing> things = {
      {std::string(1, '\0'), kBegin - 1, kEnd - 2},
      {"\n", kBegin - 1, kEnd - 2},
      {std::string(kCacheObjectMarker), kBegin - m, kEnd - m - 1},
  };
  for (const Thing& thing : things) {
    for (std::size_t place = 40; place < 220; ++place) {
      std::string trace = "ab\n" + std::string(300, 'J') + "\n";
      trace.replace(place, thing.bytes.size(), thing.bytes);
      const TemporaryStream file(trace);
      PositionalReader reader(*file);
      const std::atomic<bool> stop = false;
      for (const std::size_t blockSize : {1u, 5u, 4096u}) {
        SCOPED_TRACE(std::to_string(thing.bytes[0]) + " at " + std::to_string(place) + ", blocks of " +
                     std::to_string(blockSize));
        ChunkBytes bytes(reader, kBegin, kEnd, trace.size(), stop);
        const std::string given = readChunk(bytes, blockSize);
        const bool lineBegins = thing.bytes == "\n" && place >= kBegin - 1 && place < kEnd - 1;
        EXPECT_EQ(!lineBegins, bytes.heldNoLine());
        EXPECT_EQ(lineBegins, !given.empty());
        EXPECT_EQ(place < thing.firstUnplain || place > thing.lastUnplain, bytes.plain());
      }
    }
  }
}

// Reading on through its last line, a chunk passes over the bytes it is
// told to, and only then.
TEST(ChunkBytes, PassOverSkippedBytesOnlyWhileReadingOn) {
  const std::string trace = "ab\n" + std::string(100, 'x') + "END\nnext\n";
  const TemporaryStream file(trace);
  PositionalReader reader(*file);
  const std::atomic<bool> stop = false;
  ChunkBytes bytes(reader, 0, 8, trace.size(), stop);
  char block[4];
  EXPECT_FALSE(bytes.skipTo(50));
  std::string given;
  while (!bytes.readingOn()) given.append(block, bytes.read(block, sizeof block).value());
  EXPECT_EQ("ab\nxxxxx", given);
  EXPECT_FALSE(bytes.skipTo(bytes.nextOffset()));
  EXPECT_TRUE(bytes.skipTo(100));
  EXPECT_EQ(100u, bytes.nextOffset());
  given.clear();
  for (std::size_t got; (got = bytes.read(block, sizeof block).value()) != 0;) given.append(block, got);
  EXPECT_EQ("xxxEND\n", given);
  EXPECT_FALSE(bytes.readingOn());
  EXPECT_EQ(trace.size() - 5, bytes.linesEnd());
}

// Chunks that put an edge at every byte of the cases: each gives the lines
// that begin in it, whole, and together they give every line once.
TEST(ChunkBytes, GiveTheLinesThatBeginInTheChunk) {
  for (const Case& c : scannerCases()) {
    // A chunk of a byte searches to the end of its long line: a trace of a
    // block's size would take minutes.
    if (c.trace.size() > 10000) continue;
    const TemporaryStream file(c.trace);
    PositionalReader reader(*file);
    const std::atomic<bool> stop = false;
    for (const std::size_t chunkSize : {1u, 2u, 3u, 5u, 16u, 100u, 4096u}) {
      // Reads of a page and more start aligned, below the chunk's first byte.
      for (const std::size_t blockSize : {1u, 7u, 64u, 1024u, 4096u}) {
        SCOPED_TRACE(std::string(c.what) + ", chunk size " + std::to_string(chunkSize) + ", block size " +
                     std::to_string(blockSize));
        std::string joined;
        std::vector<std::string> texts;
        for (std::size_t begin = 0; begin < c.trace.size(); begin += chunkSize) {
          const std::size_t end = std::min(c.trace.size(), begin + chunkSize);
          ChunkBytes bytes(reader, begin, end, c.trace.size(), stop);
          std::string piece;
          const auto read = [&bytes, &piece](char* into, std::size_t room) {
            const std::optional<std::size_t> got = bytes.read(into, room);
            if (got) piece.append(into, *got);
            return got;
          };
          EXPECT_EQ(ScanResult::complete, scanCacheObjectTexts(read, [&texts](std::string_view text) {
            texts.emplace_back(text);
            return true;
          }, blockSize));
          // A piece begins at a line start in the chunk and ends after a line feed or at the end.
          if (!piece.empty()) {
            const std::size_t at = joined.size();
            EXPECT_TRUE(at == 0 || c.trace[at - 1] == '\n');
            EXPECT_TRUE(at >= begin && at < end);
            EXPECT_TRUE(piece.back() == '\n' || at + piece.size() == c.trace.size());
          }
          joined += piece;
        }
        EXPECT_EQ(c.trace, joined);
        EXPECT_EQ(c.texts, texts);
      }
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
