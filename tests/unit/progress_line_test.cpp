/*
 * Tests the progress text, the setting that turns it off, and a line made disabled. The first two
 * run tables through functions that take byte counts, elapsed seconds and width as arguments, so
 * the expected texts depend on no clock or terminal.
 */
#include "progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(ProgressText, SaysBytesShareObjectsRateAndTimeLeftWithinTheWidth) {
  struct Case {
    std::uint64_t done;
    // Empty when the size is unknown, which drops the share and the time left; a total of 0 is a
    // known size and reads 100%.
    std::optional<std::uint64_t> total;
    std::size_t objects;
    // The rate is the average over this time: 5 GiB in 100 s is 51.2 MiB/s, so the 15 GiB left
    // take 300 s, shown as 5 min 0 s.
    double seconds;
    unsigned columns;
    const char* want;
  };
  const Case cases[] = {
      {0, 100, 0, 0.5, 80, "read 0 B of 100 B (0%), 0 objects, 0 B/s"},
      {512 * 1024, 2 * kGiB, 1, 1, 80, "read 512.0 KiB of 2.0 GiB (0%), 1 object, 512.0 KiB/s, 1 h 8 min left"},
      {300 * kMiB, 1200 * kMiB, 12, 2, 80, "read 300.0 MiB of 1.2 GiB (25%), 12 objects, 150.0 MiB/s, 6 s left"},
      {5 * kGiB, 20 * kGiB, 70000, 100, 80,
       "read 5.0 GiB of 20.0 GiB (25%), 70000 objects, 51.2 MiB/s, 5 min 0 s left"},
      {kGiB, kGiB, 7, 4, 80, "read 1.0 GiB of 1.0 GiB (100%), 7 objects, 256.0 MiB/s"},
      {2 * kGiB, kGiB, 7, 4, 80, "read 2.0 GiB of 1.0 GiB (100%), 7 objects, 512.0 MiB/s"},  // a file that grew
      {10, 0, 0, 1, 80, "read 10 B of 0 B (100%), 0 objects, 10 B/s"},
      {3 * kMiB, std::nullopt, 2, 2, 80, "read 3.0 MiB, 2 objects, 1.5 MiB/s"},  // a pipe
      // A stalled input: the same bytes later, the rate down and the time left up.
      {3 * kMiB, 10 * kMiB, 5, 3, 80, "read 3.0 MiB of 10.0 MiB (30%), 5 objects, 1.0 MiB/s, 7 s left"},
      {3 * kMiB, 10 * kMiB, 5, 6, 80, "read 3.0 MiB of 10.0 MiB (30%), 5 objects, 512.0 KiB/s, 14 s left"},
      // Never wraps, nor does its erasure after an echoed "^C".
      {300 * kMiB, 1200 * kMiB, 12, 2, 20, "read 300.0 MiB of"},
      {300 * kMiB, 1200 * kMiB, 12, 2, 0,
       "read 300.0 MiB of 1.2 GiB (25%), 12 objects, 150.0 MiB/s, 6 s left"},  // width unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, progressText(c.done, c.total, c.objects, c.seconds, c.columns)) << c.want;
  }
}

TEST(ProgressSetting, TurnsTheLineOffOnlyWithTheWordsForOff) {
  struct Case {
    const char* setting;
    bool off;
  };
  // The whole word must match, in any case: spaces are not trimmed, and neither a part such as
  // "of" nor a longer word such as "falsey" counts.
  const Case cases[] = {
      {"0", true},     {"no", true},    {"NO", true},    {"off", true},  {"Off", true},     {"false", true},
      {"FALSE", true}, {"fAlSe", true}, {"1", false},    {"yes", false}, {"", false},       {"00", false},
      {"no ", false},  {" off", false}, {"nope", false}, {"of", false},  {"falsey", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(c.off, turnsProgressOff(c.setting));
  }
}

TEST(ProgressLine, DisabledDrawsNothingAndGivesNoReporter) {
  ProgressLine line(false, 100);
  // An empty reporter tests false, so a caller can see that there is nothing to report to.
  EXPECT_FALSE(line.reporter());
  line.finish();
}

}  // namespace
