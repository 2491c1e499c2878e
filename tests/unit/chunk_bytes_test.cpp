#include "chunk_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform_file.h"
#include "scanner_cases.h"
#include "test_files.h"
#include "trace_scanner.h"

namespace {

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
        ChunkBytes bytes(reader, kBegin, kEnd, trace.size(), stop, nullptr);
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
// told to, and only then; it counts the bytes its reads got, not those it
// passed over.
TEST(ChunkBytes, PassOverSkippedBytesOnlyWhileReadingOn) {
  const std::string trace = "ab\n" + std::string(100, 'x') + "END\nnext\n";
  const TemporaryStream file(trace);
  PositionalReader reader(*file);
  const std::atomic<bool> stop = false;
  std::atomic<std::uint64_t> counted = 0;
  ChunkBytes bytes(reader, 0, 8, trace.size(), stop, &counted);
  char block[4];
  EXPECT_FALSE(bytes.skipTo(50));
  std::string given;
  while (!bytes.readingOn()) given.append(block, bytes.read(block, sizeof block).value());
  EXPECT_EQ("ab\nxxxxx", given);
  const std::uint64_t readBeforeSkip = bytes.nextOffset();
  EXPECT_EQ(readBeforeSkip, counted);
  EXPECT_FALSE(bytes.skipTo(bytes.nextOffset()));
  EXPECT_TRUE(bytes.skipTo(100));
  EXPECT_EQ(100u, bytes.nextOffset());
  given.clear();
  for (std::size_t got; (got = bytes.read(block, sizeof block).value()) != 0;) given.append(block, got);
  EXPECT_EQ("xxxEND\n", given);
  EXPECT_FALSE(bytes.readingOn());
  EXPECT_EQ(trace.size() - 5, bytes.linesEnd());
  EXPECT_EQ(readBeforeSkip + (bytes.nextOffset() - 100), counted);
}

// Chunks that put an edge at every byte of the cases: each gives the lines
// that begin in it, whole, and together they give every line once.
TEST(ChunkBytes, GiveTheLinesThatBeginInTheChunk) {
  for (const ScannerCase& c : scannerCases()) {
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
          ChunkBytes bytes(reader, begin, end, c.trace.size(), stop, nullptr);
          std::string piece;
          const auto read = [&bytes, &piece](char* into, std::size_t room) {
            const std::optional<std::size_t> got = bytes.read(into, room);
            if (got) piece.append(into, *got);
            return got;
          };
          EXPECT_EQ(ScanResult::complete, scanCacheObjectTexts(
                                              read,
                                              [&texts](std::string_view text) {
                                                texts.emplace_back(text);
                                                return true;
                                              },
                                              blockSize));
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

}  // namespace
