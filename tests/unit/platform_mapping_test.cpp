#include "platform_mapping.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_limits.h"
#include "trace_scanner.h"

namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

std::string randomBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(MappedWindows, HandTheFileOutInTurnWithTheBytesKept) {
  const std::string bytes = randomBytes(5 * kPage + 123);
  const TemporaryStream file(bytes);
  const std::unique_ptr<MappedWindows> windows = mapFileWindows(*file, 2 * kPage);
  ASSERT_NE(nullptr, windows);
  std::string seen;
  std::string previous;
  for (std::size_t round = 0;; ++round) {
    const std::size_t keep = round == 0 ? 0 : std::min<std::size_t>(round % 15, previous.size());
    const std::optional<std::string_view> window = windows->next(keep);
    ASSERT_TRUE(window);
    ASSERT_GE(window->size(), keep);
    EXPECT_EQ(previous.substr(previous.size() - keep), window->substr(0, keep));
    if (window->size() == keep) break;
    seen += window->substr(keep);
    previous = *window;
    ASSERT_LT(round, 100u);
  }
  EXPECT_EQ(bytes, seen);
  EXPECT_FALSE(windows->cutShort());
}

std::vector<std::string> scanTexts(TraceWindows& windows) {
  std::vector<std::string> texts;
  EXPECT_EQ(ScanResult::complete, scanCacheObjectTexts(windows, [&texts](std::string_view text) {
              texts.emplace_back(text);
              return true;
            }));
  return texts;
}

TEST(MappedWindows, ScanFindsMarkersAcrossWindowEdges) {
  // Windows end at page boundaries: around the p-th one a marker starts
  // p % 17 bytes before it, so that every cut of the marker is met.
  std::string trace;
  for (std::size_t page = 1; page <= 40; ++page) {
    const std::size_t markerAt = page * kPage - page % 17;
    trace += std::string(markerAt - 3 - trace.size() - 1, 'J') + "\n";
    trace += "ab -- CACHEOBJECT \"c\" Q T s.n" + std::to_string(page) + "</TraceEvent>\n";
  }
  const TemporaryStream file(trace);
  BlockWindows blocks(streamBlockReader(*file));
  const std::vector<std::string> expected = scanTexts(blocks);
  ASSERT_EQ(40u, expected.size());
  std::rewind(&*file);
  const std::unique_ptr<MappedWindows> mapped = mapFileWindows(*file, 2 * kPage);
  ASSERT_NE(nullptr, mapped);
  EXPECT_EQ(expected, scanTexts(*mapped));
}

TEST(MappedWindows, FileCutShortReadsAsZeroBytesAndFailsTheNextWindow) {
  const TemporaryStream file(std::string(4 * kPage, 'a'));
  const std::unique_ptr<MappedWindows> windows = mapFileWindows(*file, 4 * kPage);
  ASSERT_NE(nullptr, windows);
  const std::optional<std::string_view> window = windows->next(0);
  ASSERT_TRUE(window);
  ASSERT_EQ(4 * kPage, window->size());
  ASSERT_EQ(0, ::ftruncate(::fileno(&*file), static_cast<off_t>(kPage)));
  const volatile char* const bytes = window->data();
  EXPECT_EQ('a', bytes[kPage - 1]);
  EXPECT_EQ('\0', bytes[2 * kPage]);  // a bus error, caught
  EXPECT_EQ('\0', bytes[4 * kPage - 1]);
  EXPECT_TRUE(windows->cutShort());
  EXPECT_FALSE(windows->next(0));
}

TEST(MappedWindows, FileCutInsideItsLastPageFailsTheNextWindow) {
  for (const std::size_t cut : {1u, 5u, 100u, 285u}) {
    const std::size_t size = 3 * kPage + 300;
    const TemporaryStream file(std::string(size, 'a'));
    const std::unique_ptr<MappedWindows> windows = mapFileWindows(*file, 4 * kPage);
    ASSERT_NE(nullptr, windows);
    const std::optional<std::string_view> window = windows->next(0);
    ASSERT_TRUE(window);
    ASSERT_EQ(size, window->size());
    ASSERT_EQ(0, ::ftruncate(::fileno(&*file), static_cast<off_t>(size - cut)));
    EXPECT_FALSE(windows->next(3)) << "cut by " << cut;
    EXPECT_TRUE(windows->cutShort()) << "cut by " << cut;
  }
}

TEST(MappedWindows, FollowTheFileAsItGrows) {
  const TemporaryStream file(std::string(3 * kPage, 'a'));
  const std::unique_ptr<MappedWindows> windows = mapFileWindows(*file, 2 * kPage);
  ASSERT_NE(nullptr, windows);
  std::size_t seen = 0;
  for (std::optional<std::string_view> window; (window = windows->next(0)) && !window->empty();) {
    seen += window->size();
  }
  EXPECT_EQ(3 * kPage, seen);
  ASSERT_EQ(0, std::fseek(&*file, 0, SEEK_END));
  ASSERT_EQ(5u, std::fwrite("grown", 1, 5, &*file));
  ASSERT_EQ(0, std::fflush(&*file));
  EXPECT_EQ("grown", windows->next(0));
}

#if !defined(COBJSCAN_TEST_UNDER_SANITIZER)
constexpr std::size_t kHugeWindow = std::size_t{1} << 30;

// In a child process: reads `file`, a sparse file of kHugeWindow bytes that
// ends in "tail\n", under an address-space limit that leaves no room to map
// a window of its size, then the same file cut short while it is read.
// Exits with 0 when both went as they should.
[[noreturn]] void readUnderALimit(std::FILE& file) {
  const rlimit limit{addressSpaceInUse() + (std::size_t{256} << 20), RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  std::unique_ptr<MappedWindows> windows = mapFileWindows(file, kHugeWindow);
  if (windows == nullptr) std::_Exit(3);
  // Blocks read until what is left of the file fits under the limit, each
  // window after the first keeping the last bytes of the one before.
  constexpr std::size_t kKept = 5;
  std::size_t seen = 0;
  std::size_t blocksRead = 0;
  std::string last;  // the last window's last bytes
  for (std::optional<std::string_view> window; (window = windows->next(last.size())) && window->size() > last.size();) {
    if (window->substr(0, last.size()) != last) std::_Exit(8);
    if (window->size() <= kTraceBlockSize + last.size()) ++blocksRead;
    seen += window->size() - last.size();
    last = window->substr(window->size() - kKept);
  }
  if (blocksRead == 0) std::_Exit(4);
  if (seen != kHugeWindow || !last.ends_with("tail\n")) std::_Exit(5);
  windows.reset();
  std::rewind(&file);
  const std::unique_ptr<MappedWindows> again = mapFileWindows(file, kHugeWindow);
  if (again == nullptr || !again->next(0)) std::_Exit(6);
  if (::ftruncate(::fileno(&file), 4096) != 0) std::_Exit(2);
  // The block read at 64 KiB finds the end before the file's size.
  std::_Exit(again->next(0) ? 7 : 0);
}
#endif

// Where a window cannot be mapped (address space too short for it), its
// bytes are read into a block instead, and a file cut short is a failed read
// there too.
TEST(MappedWindowsDeathTest, ReadWhereAWindowCannotBeMapped) {
#if defined(COBJSCAN_TEST_UNDER_SANITIZER)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#else
  const TemporaryStream file;
  ASSERT_EQ(0, ::ftruncate(::fileno(&*file), static_cast<off_t>(kHugeWindow)));  // sparse: zero bytes
  // Bytes astride the first block's end, which the next window keeps.
  ASSERT_EQ(0, std::fseek(&*file, static_cast<long>(kTraceBlockSize - 5), SEEK_SET));
  ASSERT_EQ(10u, std::fwrite("ABCDEFGHIJ", 1, 10, &*file));
  ASSERT_EQ(0, std::fseek(&*file, static_cast<long>(kHugeWindow - 5), SEEK_SET));
  ASSERT_EQ(5u, std::fwrite("tail\n", 1, 5, &*file));
  ASSERT_EQ(0, std::fflush(&*file));
  std::rewind(&*file);
  EXPECT_EXIT(readUnderALimit(*file), testing::ExitedWithCode(0), "");
#endif
}

TEST(MappedWindows, OneReaderMapsAtATime) {
  const TemporaryStream file(std::string(kPage, 'a'));
  std::unique_ptr<MappedWindows> first = mapFileWindows(*file, 2 * kPage);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, mapFileWindows(*file, 2 * kPage));
  first.reset();
  EXPECT_NE(nullptr, mapFileWindows(*file, 2 * kPage));
}

TEST(MappedWindows, NoneForWhatCannotBeMapped) {
  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  std::FILE* const pipe = ::fdopen(ends[0], "rb");
  ASSERT_NE(nullptr, pipe);
  EXPECT_EQ(nullptr, mapFileWindows(*pipe, 2 * kPage));
  std::fclose(pipe);
  ::close(ends[1]);
  const TemporaryStream empty;
  EXPECT_EQ(nullptr, mapFileWindows(*empty, 2 * kPage));
  std::FILE* const status = std::fopen("/proc/self/status", "rb");  // no size, or none to map
  if (status != nullptr) {
    EXPECT_EQ(nullptr, mapFileWindows(*status, 2 * kPage));
    std::fclose(status);
  }
}

// Killed by the bus error, or stopped by a sanitizer's handler, which was
// there before the mapping's and reports the error.
bool endedByBusError(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || (WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// A bus error that is not the mapped window's still ends the program.
TEST(MappedWindowsDeathTest, OtherBusErrorsAreNotTaken) {
  const TemporaryStream file(std::string(2 * kPage, 'a'));
  EXPECT_EXIT(
      {
        const std::unique_ptr<MappedWindows> windows = mapFileWindows(*file, 2 * kPage);
        if (windows == nullptr || !windows->next(0)) std::_Exit(2);
        ::raise(SIGBUS);
        std::_Exit(3);
      },
      endedByBusError, "");
  const TemporaryStream other(std::string(2 * kPage, 'b'));
  EXPECT_EXIT(
      {
        const std::unique_ptr<MappedWindows> windows = mapFileWindows(*file, 2 * kPage);
        void* const map = ::mmap(nullptr, 2 * kPage, PROT_READ, MAP_PRIVATE, ::fileno(&*other), 0);
        if (windows == nullptr || !windows->next(0) || map == MAP_FAILED) std::_Exit(2);
        if (::ftruncate(::fileno(&*other), 0) != 0) std::_Exit(2);
        static_cast<void>(static_cast<const volatile char*>(map)[kPage]);
        std::_Exit(3);
      },
      endedByBusError, "");
}

}  // namespace
