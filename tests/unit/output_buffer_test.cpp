#include "output_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_files.h"

namespace {

// Lines short and long, past the point where a batch is written and past
// the storage the buffer starts with, reach the stream whole and in order.
TEST(OutputBuffer, WritesEverythingInOrderWhateverTheSizes) {
  const TemporaryStream stream;
  std::string want;
  {
    OutputBuffer out(*stream);
    for (int line = 0; line < 40000; ++line) {
      const std::string text = "line " + std::to_string(line);
      out.append(text);
      out.append('\n');
      out.lineDone();
      want += text + '\n';
    }
    const std::string longLine(3u << 20, 'L');
    out.append(longLine);
    out.lineDone();
    want += longLine;
    char* room = out.room(3);
    std::memcpy(room, "end", 3);
    out.commit(room + 3);
    want += "end";
    ASSERT_TRUE(out.finish());
  }
  EXPECT_EQ(want, contentsOf(*stream));
}

// What is left when the buffer goes is written too.
TEST(OutputBuffer, WritesTheRestWhenItGoes) {
  const TemporaryStream stream;
  {
    OutputBuffer out(*stream);
    out.append("unfinished");
  }
  EXPECT_EQ("unfinished", contentsOf(*stream));
}

}  // namespace
