// Reading a trace file on several threads, a chunk at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform_file.h"
#include "object_batch.h"
#include "trace_read.h"

// The bytes of the lines that begin in [begin, end) of a file: from the
// first line start at or after `begin`, through the line feed at or after
// end - 1 (or the end of the file), read through `file`.
//   "ab\ncd\nef" cut into [0, 4) and [4, 8): the first chunk gives
//   "ab\ncd\n", the second "ef".
class ChunkBytes {
 public:
  // `fileSize` is where the file ends for the reads; `stop` ends them early.
  ChunkBytes(PositionalReader& file, std::uint64_t begin, std::uint64_t end, std::uint64_t fileSize,
             const std::atomic<bool>& stop);

  // As a TraceBlockReader.
  std::optional<std::size_t> read(char* into, std::size_t room);

  // Once read gave its last bytes: the offset just past them (past the
  // line feed that ends the chunk's last line, or the file's end); 0 for a
  // chunk in which no line begins.
  std::uint64_t linesEnd() const { return linesEnd_; }

 private:
  // The first phase, for the `got` bytes read at `from` into `bytes`: where
  // the chunk's first line starts among them; none while it is not found,
  // and finished_ set once no line can start in the chunk.
  std::optional<std::size_t> firstLineStart(const char* bytes, std::uint64_t from, std::size_t got);
  // The second phase: how many bytes from `first` on are the chunk's, all
  // of them until the line feed at or after end - 1, after which the chunk
  // is finished.
  std::size_t countThroughLastLine(const char* bytes, std::uint64_t from, std::size_t first, std::size_t got);

  PositionalReader& file_;
  const std::uint64_t end_;
  const std::uint64_t fileSize_;
  const std::atomic<bool>& stop_;
  const std::uint64_t lineSearchFrom_;  // where the search for the first line start begins
  std::uint64_t at_;                    // the next offset to read
  bool started_;      // the chunk's first line start was found
  bool finished_ = false;
  std::uint64_t linesEnd_ = 0;
};

// Reads the regular file `trace` of `size` bytes as readCacheObjects does
// in one pass, with the same result. The file is cut into chunks of
// `settings.chunkSize`; a chunk owns the lines that begin in it and reads on
// past its end to finish the last of them. `settings.threads` threads, this
// one among them, scan and split chunks, and add their objects to the list
// in file order, so the first appearance in the file decides as in one pass.
// `parse` splits each cache-object text.
TraceReadResult readCacheObjectsInChunks(std::FILE& trace, std::uint64_t size, const ReadSettings& settings,
                                         ParseText parse);
