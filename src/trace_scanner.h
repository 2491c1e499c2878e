// Finds the cache-object text of every trace line that carries the marker,
// taking the trace in large windows and copying nothing else.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "marker_search.h"
#include "trace_windows.h"

enum class ScanResult { complete, stopped, readFailed };

// Reads the trace `windows` hand out to its end. A line ends at a line feed
// or at the end of the stream; a carriage return right before a line feed
// is not part of it, and a zero byte ends it for every purpose. For each
// line holding the marker, `onText` gets what follows the marker's first
// occurrence, up to the first "</TraceEvent>" after it; the view lasts until it returns.
// `onText` returns false to stop the scan.
ScanResult scanCacheObjectTexts(TraceWindows& windows, const std::function<bool(std::string_view)>& onText);
// The same over the blocks `read` gives, of `blockSize` bytes.
ScanResult scanCacheObjectTexts(const TraceBlockReader& read, const std::function<bool(std::string_view)>& onText,
                                std::size_t blockSize = kTraceBlockSize);
