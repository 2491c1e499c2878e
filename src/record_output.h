// Writing an output of one text per record: in one pass, or formatted a
// piece at a time on several threads and written in order.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string_view>

#include "output_buffer.h"

// Records a piece holds when an output is formatted on several threads: on
// W2 a piece is about 350 KB of log or 900 KB of script, so the stream
// still gets large writes.
inline constexpr std::size_t kPieceRecords = 4096;
// A piece also ends once its records' texts reach this many bytes, so that
// wide records do not make pieces of hundreds of MB: 70,000 records of
// 16 KB took 3.2 GB on 15 threads in pieces of 4,096 records, against
// 1.1 GB in one pass. W2's pieces stay under it.
inline constexpr std::size_t kPieceTextBytes = std::size_t{1} << 20;

// At most this many pieces are held at once, whatever the thread count, so
// that memory stays bounded: a W2 run on 32 threads peaked at 71.5 MiB with
// 16 held and 80.9 MiB with 32, in 73.0 against 80.9 ms (AMD EPYC VM,
// 15 cores, medians of 15, in turn). `bench/run.sh --sweep` measures it
// again.
inline constexpr std::size_t kMostPiecesHeld = 16;
// Pieces formatted ahead of the one being written, beyond one per thread:
// two, a margin for a formatter slower than the rest, though W2 on
// 15 threads took 65.0 ms with two, within the 61.5 to 65.9 ms of none to
// eight (AMD EPYC VM, 15 cores); bench/NOTES.md has the rest. `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kSpareSlots = 2;

struct OutputSettings {
  unsigned threads = 1;                          // threads that format; 1: one pass
  std::size_t writeSize = kOutputWriteSize;      // as for OutputBuffer, in one pass
  std::size_t pieceRecords = kPieceRecords;      // the most records of a piece
  std::size_t pieceTextBytes = kPieceTextBytes;  // a piece ends when its texts reach this
  std::size_t mostPiecesHeld = kMostPiecesHeld;  // pieces formatted and not yet written, at most
  std::size_t spareSlots = kSpareSlots;          // pieces held beyond one per formatting thread
};

// Appends the text of records [begin, end) to `out`, calling lineDone after
// each; `begin` may be any record, so it must look no further back than
// record begin - 1.
using FormatRecords = std::function<void(std::size_t begin, std::size_t end, OutputBuffer& out)>;
// The size of the text record `place` is formatted from, which the pieces
// are cut by.
using RecordTextBytes = std::function<std::size_t(std::size_t place)>;

// Writes `head`, the text of records [0, count) and `tail` to `out`, then
// flushes it; returns false when a write or the flush failed. The bytes are
// those of one pass, whatever the thread count; once an allocation of the
// run has failed, it is one pass. A formatting thread that
// runs out of memory hands its piece back and ends; a fatal stop (out of
// memory with no formatting thread left) leaves the output cut short
// after the pieces written.
bool writeRecords(std::FILE& out, std::string_view head, std::size_t count, std::string_view tail,
                  const FormatRecords& format, const RecordTextBytes& textBytes, const OutputSettings& settings);
