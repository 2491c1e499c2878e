// Finds the cache-object text of every trace line that carries the marker,
// taking the trace in large windows and copying nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

#include "trace_windows.h"

inline constexpr std::string_view kCacheObjectMarker = "-- CACHEOBJECT ";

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

// The ways of searching text that holds the marker's rare byte often, for
// it and a second marker byte together.
enum class PairSearch { portable, sse2, avx2 };
// The way a run takes: the widest the build has that the processor runs.
PairSearch chosenPairSearch();

// Tells whether a whole marker lies within bytes given a piece at a time,
// one across the edge of two pieces too.
class MarkerWatch {
 public:
  // `piece` follows the bytes given before.
  void add(std::string_view piece);
  bool seen() const { return seen_; }

 private:
  std::array<char, kCacheObjectMarker.size() - 1> tail_{};  // the last bytes given, which may begin a marker
  std::size_t tailSize_ = 0;
  bool seen_ = false;
};
