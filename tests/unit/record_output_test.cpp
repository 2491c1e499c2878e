#include "record_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "test_files.h"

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

// Pieces end at a count of records or of text bytes, whichever comes
// first; record 7's text weighs 1,000 bytes, the others 10.
TEST(WriteRecords, CutsPiecesByRecordsOrTextBytes) {
  struct Case {
    std::size_t pieceRecords;
    std::size_t pieceTextBytes;
  };
  const Case cases[] = {{1, 1 << 20}, {3, 1 << 20}, {100, 1}, {100, 25}, {4, 500}, {2, 10}};
  for (const Case& c : cases) {
    for (const unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(c.pieceRecords) + " records, " + std::to_string(c.pieceTextBytes) + " bytes, " +
                   std::to_string(threads) + " threads");
      const TemporaryStream out;
      const OutputSettings settings{
          .threads = threads, .pieceRecords = c.pieceRecords, .pieceTextBytes = c.pieceTextBytes};
      EXPECT_TRUE(writeRecords(
          *out, "head\n", 40, "tail\n", formatRecords, [](std::size_t place) { return place == 7 ? 1000 : 10; },
          settings));
      EXPECT_EQ(onePass(40), contentsOf(*out));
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
    EXPECT_TRUE(writeRecords(
        *out, "head\n", 50, "tail\n", format, [](std::size_t) { return 1; }, settings));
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
    EXPECT_FALSE(writeRecords(
        *out, "head\n", 3 * kPieceRecords, "tail\n", formatRecords, [](std::size_t) { return 1; },
        OutputSettings{.threads = threads}));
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
    EXPECT_TRUE(writeRecords(
        *out, "head\n", 5000, "tail\n", formatRecords, [](std::size_t) { return 1; }, settings));
  }
  reader.join();
  EXPECT_EQ(onePass(5000), got);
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
      EXPECT_TRUE(writeRecords(
          *out, "head\n", count, "tail\n", format, [](std::size_t) { return 1; }, OutputSettings{.threads = threads}));
      EXPECT_EQ(want, contentsOf(*out));
    }
  }
}

}  // namespace
