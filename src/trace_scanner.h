// Finds the cache-object text of every trace line that carries the marker,
// reading the trace in large blocks and copying nothing else.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string_view>

inline constexpr std::string_view kCacheObjectMarker = "-- CACHEOBJECT ";
// Blocks that stay in the cache between the copy from the system and the
// search: 256 KiB read a cached 1 GiB trace in 239 ms, 1 MiB in 277 ms.
inline constexpr std::size_t kTraceBlockSize = std::size_t{256} << 10;

enum class ScanResult { complete, stopped, readFailed };

// Reads `in` (opened in binary mode) to its end. A line ends at a line feed
// or at the end of the stream; a carriage return right before a line feed
// is not part of it, and a zero byte ends it for every purpose. For each
// line holding the marker, `onText` gets what follows the marker's first
// occurrence, up to the first "</TraceEvent>" after it; the view lasts until it returns.
// `onText` returns false to stop the scan.
ScanResult scanCacheObjectTexts(std::FILE& in,
                                const std::function<bool(std::string_view)>& onText,
                                std::size_t blockSize = kTraceBlockSize);
