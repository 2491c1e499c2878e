/*
 * Checks how `threadCountFor` turns an optional setting and a core count into a number of threads,
 * or into no value when the setting is refused.
 */
#include "thread_count.h"

#include <gtest/gtest.h>

namespace {

TEST(ThreadCountFor, TakesAWholeNumberFrom1To1024OrTheCoresUpTo32) {
  struct Case {
    std::optional<std::string_view> value;
    unsigned cores;
    std::optional<unsigned> want;
  };
  // An unset or empty setting falls back to the cores, held between 1 and 32: 0 gives 1, and 64
  // gives 32. A valid setting wins over the cores, so "1024" with 8 cores stays 1024.
  const Case cases[] = {
      {std::nullopt, 15, 15},
      {std::nullopt, 0, 1},
      {std::nullopt, 64, 32},
      {"1", 8, 1},
      {"1024", 8, 1024},
      {"0007", 8, 7},
      {"0", 8, std::nullopt},
      {"1025", 8, std::nullopt},
      {"", 8, 8},
      {"", 64, 32},
      {"-1", 8, std::nullopt},
      {" 4", 8, std::nullopt},
      {"4x", 8, std::nullopt},
      {"4294967297", 8, std::nullopt},  // 2^32 + 1: a count that wraps would be 1
      {"4294968320", 8, std::nullopt},  // 2^32 + 1024
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("(unset)")) + " with " + std::to_string(c.cores) + " cores");
    EXPECT_EQ(c.want, threadCountFor(c.value, c.cores));
  }
}

}  // namespace
