#include "record_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "allocation_failure.h"
#include "test_files.h"
#include "test_limits.h"

namespace {

// Each record's text names the record before it, as the script's element
// boundaries do, so a piece that starts anywhere must look back right.
std::string recordText(std::size_t place) {
  return std::to_string(place) + (place == 0 ? " first" : " after " + std::to_string(place - 1)) + "\n";
}

std::string onePass(std::size_t count) {
  std::string want = "head\n";
  for (std::size_t place = 0; place < count; ++place) want += recordText(place);
  return want + "tail\n";
}

void formatRecords(std::size_t begin, std::size_t end, OutputBuffer& buffer) {
  for (std::size_t place = begin; place < end; ++place) {
    buffer.append(recordText(place));
    buffer.lineDone();
  }
}

// Records formatted to no more than 20 bytes each, none read to cut the
// pieces.
const RecordSizes kShortRecords{[](std::size_t) { return 20; }, 20};

// Pieces end at a count of records or of their bounds, whichever comes
// first; record 7's bound is 1,010 bytes, the others' 20.
TEST(WriteRecords, CutsPiecesByRecordsOrBounds) {
  struct Case {
    std::size_t pieceRecords;
    std::size_t pieceBytes;
    std::size_t widest;  // 20: pieces cut by count, without reading a record
  };
  const Case cases[] = {{1, 1 << 20, 1010}, {3, 1 << 20, 1010}, {100, 1, 1010}, {100, 25, 1010}, {4, 500, 1010},
                        {2, 10, 1010},      {3, 1 << 20, 20},   {100, 45, 20},  {100, 20, 20}};
  for (const Case& c : cases) {
    for (const unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(c.pieceRecords) + " records, " + std::to_string(c.pieceBytes) + " bytes, widest " +
                   std::to_string(c.widest) + ", " + std::to_string(threads) + " threads");
      const TemporaryStream out;
      const OutputSettings settings{
          .threads = threads, .pieceRecords = c.pieceRecords, .firstPieceRecords = 2, .pieceBytes = c.pieceBytes};
      const std::size_t wide = c.widest == 1010 ? 7 : 40;
      const RecordSizes sizes{[wide](std::size_t place) { return place == wide ? 1010 : 20; }, c.widest};
      EXPECT_TRUE(writeRecords(*out, "head\n", 40, "tail\n", formatRecords, sizes, settings));
      EXPECT_EQ(onePass(40), contentsOf(*out));
    }
  }
}

// Record `place` formatted to `bytes` bytes: its text, after dots.
std::string paddedText(std::size_t place, std::size_t bytes) {
  const std::string text = recordText(place);
  return std::string(bytes - text.size(), '.') + text;
}

// Records of 10 bytes of text formatted to 100 bytes each, as escaping
// multiplies a text, and record 50 of 500 formatted to 4,000: each piece
// is formatted to at most 1,000 bytes, but for record 50 alone, which the
// writer formats; cut by count when no record is known to be wide.
TEST(WriteRecords, KeepsEachPiecesFormattedBytesWithinItsBudget) {
  struct Case {
    std::size_t widest;  // 100: record 50 is short too, and pieces are cut by count
    std::size_t widePlace;
  };
  for (const Case& c : {Case{5000, 50}, Case{100, 1000}}) {
    for (const unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(c.widest) + " widest, " + std::to_string(threads) + " threads");
      const std::thread::id writer = std::this_thread::get_id();
      std::mutex mutex;
      std::vector<std::string> failures;
      std::string want = "head\n";
      for (std::size_t place = 0; place < 200; ++place) want += paddedText(place, place == c.widePlace ? 4000 : 100);
      want += "tail\n";
      const auto format = [&](std::size_t begin, std::size_t end, OutputBuffer& buffer) {
        const std::size_t before = buffer.text().size();
        for (std::size_t place = begin; place < end; ++place) {
          buffer.append(paddedText(place, place == c.widePlace ? 4000 : 100));
          buffer.lineDone();
        }
        const std::size_t bytes = buffer.text().size() - before;
        const bool alone = end - begin == 1 && begin == c.widePlace;
        if ((alone && std::this_thread::get_id() != writer) || (!alone && bytes > 1000)) {
          const std::lock_guard lock(mutex);
          failures.push_back("records " + std::to_string(begin) + " to " + std::to_string(end) + ": " +
                             std::to_string(bytes) + " bytes");
        }
      };
      // Each record's bound: ten times its text, as escaping may multiply it.
      const RecordSizes sizes{[&c](std::size_t place) { return place == c.widePlace ? 5000 : 100; }, c.widest};
      const TemporaryStream out;
      EXPECT_TRUE(writeRecords(*out, "head\n", 200, "tail\n", format, sizes,
                               OutputSettings{.threads = threads, .firstPieceRecords = 4, .pieceBytes = 1000}));
      EXPECT_EQ(want, contentsOf(*out));
      EXPECT_TRUE(failures.empty()) << failures.front();
    }
  }
}

// Formatting threads that run out of memory hand their pieces back: the
// others, and at last the writer alone, format them, in order.
TEST(WriteRecords, GivesTheBytesOfOnePassWhenFormattersRunOutOfMemory) {
  for (const int failures : {1, 3, 100}) {
    SCOPED_TRACE(std::to_string(failures) + " failures");
    const std::thread::id writer = std::this_thread::get_id();
    std::atomic<int> left = failures;
    const auto format = [&](std::size_t begin, std::size_t end, OutputBuffer& buffer) {
      buffer.append("partial ");
      if (std::this_thread::get_id() != writer && left.fetch_sub(1) > 0) throw std::bad_alloc();
      buffer.clear();
      formatRecords(begin, end, buffer);
    };
    const TemporaryStream out;
    const OutputSettings settings{.threads = 4, .pieceRecords = 3};
    EXPECT_TRUE(writeRecords(*out, "head\n", 50, "tail\n", format, kShortRecords, settings));
    EXPECT_EQ(onePass(50), contentsOf(*out));
  }
}

// A stream that takes no write fails the output, in one pass and in pieces.
TEST(WriteRecords, FailsOnAStreamThatTakesNoWrite) {
  const WorkingFolder folder;
  folder.write("read-only", "");
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const FileHandle out(std::fopen("read-only", "rb"));
    ASSERT_TRUE(out);
    EXPECT_FALSE(
        writeRecords(*out, "head\n", 3 * kPieceRecords, "tail\n", formatRecords, kShortRecords, {.threads = threads}));
  }
}

#ifndef _WIN32
// Far more pieces than slots, into a pipe read late and slowly: every slot
// is written before it is handed back, and a freed slot wakes a formatter.
TEST(WriteRecords, FillsASlowlyDrainedPipeInOrder) {
  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  std::string got;
  std::thread reader([&got, fd = ends[0]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[4096];
    for (ssize_t size; (size = ::read(fd, buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(size));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ::close(fd);
  });
  {
    const FileHandle out(::fdopen(ends[1], "w"));
    const OutputSettings settings{.threads = 8, .pieceRecords = 50};
    EXPECT_TRUE(writeRecords(*out, "head\n", 5000, "tail\n", formatRecords, kShortRecords, settings));
  }
  reader.join();
  EXPECT_EQ(onePass(5000), got);
}
#endif

#if !defined(_WIN32) && !defined(COBJSCAN_TEST_UNDER_SANITIZER)
// The writer's own allocation that fails, as it formats record 7, wider
// than a piece, at its turn, is no fatal stop: as when a formatter's
// fails, the pieces are handed back and the writer finishes alone, with
// the bytes of one pass. In a child process, whose failed allocations end
// the run as cobjscan's do (sanitizers take such a request for a fault).
void writeWhileTheWritersAllocationFails() {
  installAllocationStop();
  const std::thread::id writer = std::this_thread::get_id();
  bool failed = false;
  const auto format = [&](std::size_t begin, std::size_t end, OutputBuffer& buffer) {
    if (std::this_thread::get_id() == writer && begin == 7 && !failed) {
      failed = true;
      buffer.room(std::size_t{1} << 50);  // more than any address space
    }
    formatRecords(begin, end, buffer);
  };
  const TemporaryStream out;
  const RecordSizes sizes{[](std::size_t place) { return place == 7 ? 1010 : 20; }, 1010};
  const OutputSettings settings{.threads = 4, .pieceRecords = 3, .firstPieceRecords = 2, .pieceBytes = 500};
  const bool written = writeRecords(*out, "head\n", 40, "tail\n", format, sizes, settings);
  std::_Exit(!failed ? 2 : written && contentsOf(*out) == onePass(40) ? 0 : 1);
}

TEST(WriteRecordsDeathTest, FinishesAloneWhenTheWritersAllocationFails) {
  EXPECT_EXIT(writeWhileTheWritersAllocationFails(), testing::ExitedWithCode(0), "");
}
#endif

TEST(WriteRecords, GivesTheBytesOfOnePassOnAnyThreadCount) {
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{1}, kPieceRecords - 1, kPieceRecords, kPieceRecords + 1, 3 * kPieceRecords + 5}) {
    std::string want = "head\n";
    for (std::size_t place = 0; place < count; ++place) want += recordText(place);
    want += "tail\n";
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(count) + " records, " + std::to_string(threads) + " threads");
      const TemporaryStream out;
      const auto format = [](std::size_t begin, std::size_t end, OutputBuffer& buffer) {
        for (std::size_t place = begin; place < end; ++place) {
          buffer.append(recordText(place));
          buffer.lineDone();
        }
      };
      EXPECT_TRUE(writeRecords(*out, "head\n", count, "tail\n", format, kShortRecords, {.threads = threads}));
      EXPECT_EQ(want, contentsOf(*out));
    }
  }
}

}  // namespace
