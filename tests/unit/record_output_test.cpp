#include "record_output.h"

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"

namespace {

// Each record's text names the record before it, as the script's element
// boundaries do, so a piece that starts anywhere must look back right.
std::string recordText(std::size_t place) {
  return std::to_string(place) + (place == 0 ? " first" : " after " + std::to_string(place - 1)) + "\n";
}

TEST(WriteRecords, GivesTheBytesOfOnePassOnAnyThreadCount) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, kPieceRecords - 1, kPieceRecords,
                                  kPieceRecords + 1, 3 * kPieceRecords + 5}) {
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
      EXPECT_TRUE(writeRecords(*out, "head\n", count, "tail\n", format, [](std::size_t) { return 1; }, OutputSettings{.threads = threads}));
      EXPECT_EQ(want, contentsOf(*out));
    }
  }
}

}  // namespace
