// Finds the cache-object text of every trace line that carries the marker,
// reading the trace in large blocks and copying nothing else.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

inline constexpr std::string_view kCacheObjectMarker = "-- CACHEOBJECT ";
// Blocks that stay in the cache between the copy from the system and the
// search. On an AMD EPYC VM (15 cores), a cached 1 GiB trace read on one
// thread took 0.18 s at every size from 16 KiB to 1 MiB, and on all cores
// 57 ms at 16 KiB, 66 ms at 64 KiB, 79 ms at 128 KiB and 105 ms at 1 MiB;
// on another EPYC machine one thread's reads of 256 KiB and more were four
// times slower than of 128 KiB, and 64 KiB took 0.13 s against 0.17 s at
// 16 KiB. `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kTraceBlockSize = std::size_t{64} << 10;
// Reads land at this alignment in memory and start at a multiple of it in
// the file: the system copies faster between aligned places. On an AMD
// EPYC VM (15 cores), a bare loop reading a cached 1 GiB trace in 64 KiB
// blocks with memchr on one core took 268 ms aligned and 286 ms with the
// buffer off by 14 bytes, as the scanner had it; cobjscan on one thread
// 292 ms before and 284 ms aligned (medians of 15, in turn).
inline constexpr std::size_t kReadAlignment = 64;

enum class ScanResult { complete, stopped, readFailed };

// Fills `into` with the next bytes of a trace, at most `size`: returns how
// many, 0 at the end, none after a read error.
using TraceBlockReader = std::function<std::optional<std::size_t>(char* into, std::size_t size)>;

// Reads the stream `in` (opened in binary mode) from its position.
TraceBlockReader streamBlockReader(std::FILE& in);

// Reads the trace `read` gives to its end. A line ends at a line feed
// or at the end of the stream; a carriage return right before a line feed
// is not part of it, and a zero byte ends it for every purpose. For each
// line holding the marker, `onText` gets what follows the marker's first
// occurrence, up to the first "</TraceEvent>" after it; the view lasts until it returns.
// `onText` returns false to stop the scan.
ScanResult scanCacheObjectTexts(const TraceBlockReader& read,
                                const std::function<bool(std::string_view)>& onText,
                                std::size_t blockSize = kTraceBlockSize);
