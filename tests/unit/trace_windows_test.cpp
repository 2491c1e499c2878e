#include "trace_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A reader of `bytes` that gives at most `most` bytes a call.
TraceBlockReader readerOf(const std::string& bytes, std::size_t most) {
  // The lambda owns its copy of the bytes, so a reader made from a temporary string stays valid.
  return [bytes, most, at = std::size_t{0}](char* into, std::size_t room) mutable -> std::optional<std::size_t> {
    // At the end the count is 0, which is still a value; only nullopt means a failed read.
    const std::size_t count = std::min({room, most, bytes.size() - at});
    std::memcpy(into, bytes.data() + at, count);
    at += count;
    return count;
  };
}

TEST(BlockWindows, BeginEachWindowWithTheBytesKeptFromTheOneBefore) {
  struct Step {
    std::size_t keep;
    const char* window;
  };
  struct Case {
    const char* what;
    std::size_t blockSize;
    std::size_t readerGives;
    std::vector<Step> steps;
  };
  const std::string bytes = "abcdefghij";
  // In "bytes kept", keeping 2 of "abcd" leaves "cd", and the next read adds "efgh". In "short
  // reads" a window takes what one read gives, 3 bytes, and isn't filled up to 8.
  const std::vector<Case> cases = {
      {"whole blocks", 4, 4, {{0, "abcd"}, {0, "efgh"}, {0, "ij"}, {0, ""}}},
      {"bytes kept", 4, 4, {{0, "abcd"}, {2, "cdefgh"}, {1, "hij"}, {2, "ij"}}},
      {"the whole window kept", 4, 4, {{0, "abcd"}, {4, "abcdefgh"}, {8, "abcdefghij"}}},
      {"short reads", 8, 3, {{0, "abc"}, {3, "abcdef"}, {1, "fghi"}, {0, "j"}, {1, "j"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockWindows windows(readerOf(bytes, c.readerGives), c.blockSize);
    for (const Step& step : c.steps) {
      const std::optional<std::string_view> window = windows.next(step.keep);
      ASSERT_TRUE(window.has_value());
      EXPECT_EQ(step.window, *window) << "keeping " << step.keep;
    }
  }
}

TEST(BlockWindows, KeepTheMostBytesAllowedBeforeAnAlignedBlock) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
  BlockWindows windows(readerOf(bytes, 256), 256);
  const std::optional<std::string_view> first = windows.next(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(first->data()) % kReadAlignment) << "blocks land aligned";
  // The expected window starts at 256 - kMostKeptBytes, so that constant must not exceed 256.
  const std::optional<std::string_view> second = windows.next(kMostKeptBytes);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(bytes.substr(256 - kMostKeptBytes, kMostKeptBytes + 256), *second);
}

TEST(BlockWindows, AReadErrorIsNoWindow) {
  BlockWindows windows([](char*, std::size_t) -> std::optional<std::size_t> { return std::nullopt; }, 16);
  EXPECT_FALSE(windows.next(0).has_value());
}

TEST(BlockWindows, SkipPlainBytesAsksTheCallerWhenOneIsGiven) {
  BlockWindows without(readerOf("abc", 3), 3);
  EXPECT_EQ(PlainBytes::unknown, without.skipPlainBytes());
  int asked = 0;
  BlockWindows with(readerOf("abc", 3), 3,
                    [&asked] { return ++asked == 1 ? PlainBytes::passedOver : PlainBytes::notYet; });
  EXPECT_EQ(PlainBytes::passedOver, with.skipPlainBytes());
  EXPECT_EQ(PlainBytes::notYet, with.skipPlainBytes());
  EXPECT_EQ(2, asked);
}

#ifdef __GLIBC__
// A stream whose reads give `steps` in turn: bytes, or a failure with the
// errno that a step "!EINTR" or "!EIO" names; then its end.
class ScriptedStream {
 public:
  explicit ScriptedStream(std::vector<std::string> steps)
      : steps_(std::move(steps)), file_(fopencookie(this, "rb", {.read = read})) {}
  ~ScriptedStream() { std::fclose(file_); }
  std::FILE& file() { return *file_; }

 private:
  static ssize_t read(void* cookie, char* into, std::size_t room) {
    auto& self = *static_cast<ScriptedStream*>(cookie);
    if (self.at_ == self.steps_.size()) return 0;
    const std::string& step = self.steps_[self.at_++];
    if (step.starts_with('!')) {
      errno = step == "!EINTR" ? EINTR : EIO;
      return -1;
    }
    const std::size_t count = std::min(room, step.size());
    std::memcpy(into, step.data(), count);
    return static_cast<ssize_t>(count);
  }

  std::vector<std::string> steps_;
  std::size_t at_ = 0;
  std::FILE* file_;
};

// A read that a signal's handler interrupted (EINTR) is no failed read:
// the stream gives every byte, then its end. Any other failure is one.
TEST(StreamBlockReader, TriesAnInterruptedReadAgain) {
  struct Case {
    std::vector<std::string> steps;
    std::optional<std::string> read;  // none: a read error
  };
  const Case cases[] = {
      {{"abc", "def"}, "abcdef"},
      {{"!EINTR", "abc", "!EINTR", "!EINTR", "def", "!EINTR"}, "abcdef"},
      {{"abc", "!EIO", "def"}, std::nullopt},
      {{"!EINTR", "abc", "!EIO"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.steps));
    ScriptedStream stream(c.steps);
    const TraceBlockReader read = streamBlockReader(stream.file());
    std::string bytes;
    char block[16];
    std::optional<std::size_t> got;
    while ((got = read(block, sizeof block)) && *got != 0) bytes.append(block, *got);
    EXPECT_EQ(c.read, got ? std::optional<std::string>(bytes) : std::nullopt);
  }
}
#endif

}  // namespace
