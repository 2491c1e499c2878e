// Finds the cache-object text of every trace line that carries the marker,
// taking the trace in large windows and copying nothing else.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "marker_search.h"
#include "trace_windows.h"

enum class ScanResult { complete, stopped, readFailed, paused };

// Reads the trace `windows` hand out to its end. A line ends at a line feed
// or at the end of the stream; a carriage return right before a line feed
// is not part of it, and a zero byte ends it for every purpose. For each
// line holding the marker, `onText` gets what follows the marker's first
// occurrence, up to the first "</TraceEvent>" after it; the view lasts until it returns.
// `onText` returns false to stop the scan. The windows never answer
// PlainBytes::notYet.
ScanResult scanCacheObjectTexts(TraceWindows& windows, const std::function<bool(std::string_view)>& onText);
// The same over the blocks `read` gives, of `blockSize` bytes.
ScanResult scanCacheObjectTexts(const TraceBlockReader& read, const std::function<bool(std::string_view)>& onText,
                                std::size_t blockSize = kTraceBlockSize);

class TraceScanner;

// A scan as scanCacheObjectTexts's that pauses where the windows say the
// bytes ahead are not yet known (PlainBytes::notYet), and goes on from
// there at the next call to run, on any thread: a chunk's reader leaves
// its long line so for other work meanwhile. `onText` must outlive it.
class PausableScan {
 public:
  explicit PausableScan(const std::function<bool(std::string_view)>& onText);
  ~PausableScan();
  PausableScan(const PausableScan&) = delete;
  PausableScan& operator=(const PausableScan&) = delete;

  // As scanCacheObjectTexts, or ScanResult::paused.
  ScanResult run(TraceWindows& windows);

 private:
  std::unique_ptr<TraceScanner> scanner_;
};
