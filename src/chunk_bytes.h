// The bytes of one chunk of a trace file, as the threads that read it in
// chunks take them: the lines that begin in the chunk, and for a chunk
// inside a long line, whether anything in it could matter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform_file.h"
#include "trace_scanner.h"

// Reads of this size and more start at an offset aligned for copying.
inline constexpr std::size_t kAlignedReadsFrom = 4096;

// The bytes of the lines that begin in [begin, end) of a file: from the
// first line start at or after `begin`, through the line feed at or after
// end - 1 (or the end of the file, wherever it is now), read through `file`.
//   "ab\ncd\nef" cut into [0, 4) and [4, 8): the first chunk gives
//   "ab\ncd\n", the second "ef".
class ChunkBytes {
 public:
  // `fileSize` is the size the file was opened with: a read before it that
  // finds the file ended fails (the file was cut short), and past it only
  // the line that runs through it is read on. `stop` ends the reads early.
  // The bytes each read gets are added to `counted`, when not null.
  ChunkBytes(PositionalReader& file, std::uint64_t begin, std::uint64_t end, std::uint64_t fileSize,
             const std::atomic<bool>& stop, std::atomic<std::uint64_t>* counted);

  // As a TraceBlockReader.
  std::optional<std::size_t> read(char* into, std::size_t room);

  // Once read gave its last bytes: the offset just past them (past the
  // line feed that ends the chunk's last line, or the file's end); 0 for a
  // chunk in which no line begins.
  std::uint64_t linesEnd() const { return linesEnd_; }
  // Once read gave its last bytes: no line begins in the chunk.
  bool heldNoLine() const { return finished_ && !started_; }
  // Once read gave its last bytes in a chunk in which no line begins: no
  // line feed nor zero byte lies in [begin - 1, end - 1), which the chunk's
  // line feed search covers, and no marker starts in [begin - M, end - M)
  // (M the marker's size). The chunk whose last line runs through them may
  // pass over such bytes, the marker starts shifted so that the kept bytes
  // of its scan are among them.
  bool plain() const { return heldNoLine() && plain_ && markersWatchedTo_ >= end_ - 1; }

  // The chunk's last line runs on past the chunk's end, and what is read
  // next is from `nextOffset`.
  bool readingOn() const { return started_ && !finished_ && at_ > end_ - 1; }
  std::uint64_t nextOffset() const { return at_; }
  // Reading on, passes over the bytes up to `offset`, which another chunk
  // found plain; false when that is no further than the next offset.
  bool skipTo(std::uint64_t offset);
  // Reads on through `file` (the same file), as a read may go on on
  // another thread.
  void readWith(PositionalReader& file) { file_ = &file; }

 private:
  // The first phase, for the `got` bytes read at `from` into `bytes`: where
  // the chunk's first line starts among them; none while it is not found,
  // and finished_ set once no line can start in the chunk.
  std::optional<std::size_t> firstLineStart(const char* bytes, std::uint64_t from, std::size_t got);
  // The second phase: how many bytes from `first` on are the chunk's, all
  // of them until the line feed at or after end - 1, after which the chunk
  // is finished.
  std::size_t countThroughLastLine(const char* bytes, std::uint64_t from, std::size_t first, std::size_t got);
  // In the first phase, notes whether the `got` bytes read at `from` keep
  // the chunk plain; the line feed search began `skipped` bytes in.
  void watchPlainness(const char* bytes, std::uint64_t from, std::size_t got, std::size_t skipped);

  PositionalReader* file_;
  const std::uint64_t end_;
  const std::uint64_t fileSize_;
  const std::atomic<bool>& stop_;
  std::atomic<std::uint64_t>* const counted_;
  const std::uint64_t lineSearchFrom_;  // where the search for the first line start begins
  const std::uint64_t readFrom_;        // a little before it, where marker starts are watched from
  std::uint64_t at_;                    // the next offset to read
  bool started_;                        // the chunk's first line start was found
  bool finished_ = false;
  bool plain_ = true;               // the bytes watched so far keep the chunk plain
  std::uint64_t markersWatchedTo_;  // bytes before it were watched for markers
  MarkerWatch markers_;
  std::uint64_t linesEnd_ = 0;
};
