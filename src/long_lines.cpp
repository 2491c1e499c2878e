// The long lines of a trace read in chunks.
#include "long_lines.h"

#include <algorithm>

#include "chunk_bytes.h"
#include "trace_scanner.h"

// Records how far lines were read and which chunks are plain, so that reading on can skip bytes.
// Chunks are counted rounding up: 2.5 MiB in chunks of 1 MiB makes 3.
LongLineMap::LongLineMap(std::uint64_t size, std::size_t chunkSize, std::size_t blockSize)
    : size_(size), chunkSize_(chunkSize), alignedReads_(blockSize >= kAlignedReadsFrom),
      plain_((size + chunkSize - 1) / chunkSize) {}

void LongLineMap::noteLinesEnd(std::uint64_t chunk, std::uint64_t linesEnd) {
  if (linesEnd <= linesReadThrough_) return;
  linesReadThrough_ = linesEnd;
  linesReadThroughBy_ = chunk;
}

LongLineMap::ReadOn LongLineMap::readOnFrom(std::uint64_t at) const {
  const std::uint64_t first = chunkReadOnAt(at);
  std::uint64_t chunk = first;
  while (chunk < plain_.size() && plain_[chunk]) ++chunk;
  const std::uint64_t end = std::min(size_, chunk * chunkSize_);
  if (chunk == first || end < kCacheObjectMarker.size()) return {at, chunk};
  // Backs up by the marker's length, so a marker running into the next chunk is seen whole; the
  // result may fall before `at`, hence the max.
  const std::uint64_t resume = end - kCacheObjectMarker.size();
  return {std::max(at, alignedReads_ ? resume - resume % kReadAlignment : resume), chunk};
}
