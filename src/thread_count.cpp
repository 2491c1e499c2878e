// The thread count from the environment's setting or the cores.
#include "thread_count.h"

#include <algorithm>

std::optional<unsigned> threadCountFor(std::optional<std::string_view> value, unsigned cores) {
  // Set but empty, as a script's VAR=$UNSET leaves it, is not set.
  if (!value || value->empty()) return std::clamp(cores, 1u, kDefaultThreadCap);
  unsigned count = 0;
  for (const char digit : *value) {
    if (digit < '0' || digit > '9') return std::nullopt;
    count = count * 10 + static_cast<unsigned>(digit - '0');
    if (count > kMostThreads) return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  return count;
}
