// What the threads that read a trace in chunks learn of its long lines:
// which chunks hold no line start, which of those are plain, and how far
// the lines read through reach, so that the chunk whose last line runs on
// through later chunks passes over the ones found plain.
//
//   chunks of 1 MiB, a line of 3.5 MiB without a marker from byte 100:
//   chunk 0 reads it on past its end; chunks 1 and 2 hold no line start,
//   and once they are found plain, chunk 0 reading on at 1 MiB jumps to
//   3 MiB - 64 (the marker's size before chunk 3, aligned down) and reads
//   on from there to the line's end in chunk 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class LongLineMap {
 public:
  // A trace of `size` bytes in chunks of `chunkSize`, read in blocks of
  // `blockSize`.
  LongLineMap(std::uint64_t size, std::size_t chunkSize, std::size_t blockSize);

  std::uint64_t chunks() const { return plain_.size(); }
  // No line begins in `chunk`, as it lies inside a line that an earlier
  // chunk read to its end; such a chunk need not be read. A chunk handed
  // back and taken again may come after later chunks were read: only a line
  // begun before it can hold it.
  bool insideLineReadThrough(std::uint64_t chunk) const {
    return chunk > linesReadThroughBy_ && std::min(size_, (chunk + 1) * chunkSize_) <= linesReadThrough_;
  }
  // `chunk` read its lines through `linesEnd` (ChunkBytes::linesEnd).
  void noteLinesEnd(std::uint64_t chunk, std::uint64_t linesEnd);

  // No line begins in `chunk`, which is plain (ChunkBytes::plain) or not.
  void noteLineLess(std::uint64_t chunk, bool plain) { plain_[chunk] = plain; }

  // Where a chunk's last line read on from `at` goes on being read, and the
  // chunk it comes to there, the first not known to be plain.
  struct ReadOn {
    std::uint64_t from;
    std::uint64_t comesTo;
  };
  // Past the plain chunks that follow `at`, if any: from a read-aligned
  // offset no later than where the last of them stops watching marker
  // starts, and never before `at`.
  ReadOn readOnFrom(std::uint64_t at) const;

 private:
  // The chunk whose bytes a chunk's last line comes to, read on from `at`.
  std::uint64_t chunkReadOnAt(std::uint64_t at) const { return (at + 1) / chunkSize_; }

  const std::uint64_t size_;
  const std::uint64_t chunkSize_;
  const bool alignedReads_;               // blocks start at an aligned offset (ChunkBytes)
  std::vector<bool> plain_;               // by chunk: no line begins in it, and it is plain
  std::uint64_t linesReadThrough_ = 0;    // the furthest end of a chunk's last line read
  std::uint64_t linesReadThroughBy_ = 0;  // the chunk whose last line ends there
};
