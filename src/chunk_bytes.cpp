// A chunk's bytes read with positional reads: the first line start found,
// then the lines copied through the one that runs past the chunk's end;
// in a chunk where no line begins, the bytes watched for what could matter.
#include "chunk_bytes.h"

#include <algorithm>
#include <cstring>

ChunkBytes::ChunkBytes(PositionalReader& file, std::uint64_t begin, std::uint64_t end, std::uint64_t fileSize,
                       const std::atomic<bool>& stop, std::atomic<std::uint64_t>* counted)
    : file_(&file), end_(end), fileSize_(fileSize), stop_(stop), counted_(counted),
      lineSearchFrom_(begin == 0 ? 0 : begin - 1),
      readFrom_(lineSearchFrom_ - std::min<std::uint64_t>(lineSearchFrom_, kCacheObjectMarker.size() - 1)),
      at_(readFrom_), started_(begin == 0), markersWatchedTo_(readFrom_) {}

std::optional<std::size_t> ChunkBytes::read(char* into, std::size_t room) {
  // Reads of a page or more start at an aligned offset, at the price of up
  // to kReadAlignment - 1 bytes read for nothing; smaller reads (the tests'
  // blocks of a few bytes) would pay more than they gain.
  if (!started_ && at_ == readFrom_ && room >= kAlignedReadsFrom) at_ -= at_ % kReadAlignment;
  for (;;) {
    if (finished_ || stop_.load(std::memory_order_relaxed)) return 0;
    const std::uint64_t from = at_;
    // Past fileSize_ only the line that runs through it is read, on to its
    // line feed or to where the file ends now.
    const std::size_t ask =
        from < fileSize_ ? static_cast<std::size_t>(std::min<std::uint64_t>(room, fileSize_ - from)) : room;
    const std::optional<std::size_t> got = file_->readAt(from, into, ask);
    if (!got) return std::nullopt;
    if (*got == 0) {
      if (from < fileSize_) return std::nullopt;  // the file was cut short: the lines it lost are not read
      if (started_) linesEnd_ = from;
      finished_ = true;
      return 0;
    }
    at_ += *got;
    if (counted_ != nullptr) counted_->fetch_add(*got, std::memory_order_relaxed);
    std::size_t first = 0;  // the first byte of `into` that is the chunk's
    if (!started_) {
      const std::optional<std::size_t> start = firstLineStart(into, from, *got);
      if (!start) {
        if (finished_) return 0;
        continue;
      }
      first = *start;
    }
    const std::size_t count = countThroughLastLine(into, from, first, *got);
    if (first != 0) std::memmove(into, into + first, count);
    if (count != 0) return count;
  }
}

std::optional<std::size_t> ChunkBytes::firstLineStart(const char* bytes, std::uint64_t from, std::size_t got) {
  // The line that holds begin - 1 belongs to the chunk before; a line
  // begins in this one only after a line feed before end - 1. The bytes
  // before begin - 1 were read to watch marker starts and to keep the
  // reads aligned.
  const std::size_t skipped =
      from < lineSearchFrom_ ? static_cast<std::size_t>(std::min<std::uint64_t>(got, lineSearchFrom_ - from)) : 0;
  const char* const lf = static_cast<const char*>(std::memchr(bytes + skipped, '\n', got - skipped));
  if (lf == nullptr) {
    watchPlainness(bytes, from, got, skipped);
    if (at_ >= end_ - 1) finished_ = true;
    return std::nullopt;
  }
  if (from + static_cast<std::uint64_t>(lf - bytes) >= end_ - 1) {
    watchPlainness(bytes, from, got, skipped);
    finished_ = true;
    return std::nullopt;
  }
  started_ = true;
  return static_cast<std::size_t>(lf - bytes) + 1;
}

void ChunkBytes::watchPlainness(const char* bytes, std::uint64_t from, std::size_t got, std::size_t skipped) {
  // The bytes up to end - 1, where the line feed search ends.
  const std::size_t searched =
      static_cast<std::size_t>(std::min<std::uint64_t>(got, end_ - 1 > from ? end_ - 1 - from : 0));
  if (from > markersWatchedTo_) plain_ = false;  // reads are contiguous: not met
  if (!plain_ || searched <= markersWatchedTo_ - from) return;
  if (searched > skipped && std::memchr(bytes + skipped, '\0', searched - skipped) != nullptr) {
    plain_ = false;
    return;
  }
  const std::size_t watchFrom = static_cast<std::size_t>(markersWatchedTo_ - from);
  markers_.add({bytes + watchFrom, searched - watchFrom});
  markersWatchedTo_ = from + searched;
  plain_ = !markers_.seen();
}

bool ChunkBytes::skipTo(std::uint64_t offset) {
  if (!readingOn() || offset <= at_) return false;
  at_ = offset;
  return true;
}

std::size_t ChunkBytes::countThroughLastLine(const char* bytes, std::uint64_t from, std::size_t first,
                                             std::size_t got) {
  if (at_ <= end_ - 1) return got - first;
  const std::size_t searchFrom = std::max(first, end_ - 1 > from ? static_cast<std::size_t>(end_ - 1 - from) : 0);
  const char* const lf = static_cast<const char*>(std::memchr(bytes + searchFrom, '\n', got - searchFrom));
  if (lf == nullptr) return got - first;
  finished_ = true;
  linesEnd_ = from + static_cast<std::uint64_t>(lf - bytes) + 1;
  return static_cast<std::size_t>(lf - bytes) + 1 - first;
}
