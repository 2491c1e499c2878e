// How many threads a run reads the trace with.
#pragma once

#include <optional>
#include <string_view>

// The environment variable that sets the thread count.
inline constexpr std::string_view kThreadsVariable = "COBJSCAN_THREADS";
inline constexpr unsigned kMostThreads = 1024;
// Without the setting, no more threads than this: past it the reads share
// the machine's memory bandwidth and a thread more gains nothing. W1 took
// 18.3 ms on 12 threads and 19.2 ms on 15 (AMD EPYC VM, 15 cores;
// bench/NOTES.md has the rest); no machine with more than 32 cores has
// measured the cap itself.
inline constexpr unsigned kDefaultThreadCap = 32;

// The thread count for the setting `value` (none when it is not set): a
// whole number from 1 to kMostThreads; unset or empty, `cores` up to
// kDefaultThreadCap. None for any other value.
std::optional<unsigned> threadCountFor(std::optional<std::string_view> value, unsigned cores);
