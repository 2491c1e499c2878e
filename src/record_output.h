// Writing an output of one text per record: in one pass, or formatted a
// piece at a time on several threads and written in order.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string_view>

#include "output_buffer.h"

// Records a piece holds when an output is formatted on several threads: on
// W2 a piece of log is about 365 KB, so the stream still gets large
// writes. W2 on 15 threads took 58.0 to 61.5 ms from 1,024 to 16,384
// (AMD EPYC VM, 15 cores, medians of 30, in turn). `bench/run.sh --sweep`
// measures it again.
inline constexpr std::size_t kPieceRecords = 4096;
// Records the first piece holds, at most: few, so that the writer has a
// piece to write at once rather than after a whole piece's formatting. W2
// on 15 threads took 61.2 ms with 256, 63.2 to 65.1 ms with 16, 64, 1,024
// and 4,096, about the run-to-run spread (AMD EPYC VM, 15 cores, medians
// of 30, in turn). `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kFirstPieceRecords = 256;
// The most bytes a piece is formatted to, by its records' bounds
// (RecordSizes), so that wide records make no wide pieces: on 20,000
// records of 1,000 to 3,000 `&`, pieces cut at 1 MiB of text took a run
// on 15 threads to 121-128 MiB at its peak, against 92 MiB without
// outputs; cut by their bounds, 92 MiB. A W2 script piece holds 1,101
// records, about 250 KB. W2 on 15 threads took 55.5 ms at 1 MiB, 53.9 at
// 2 and 54.1 at 4, within the spread, where the `&` trace peaked at
// 94.3, 94.2 and 123.9 MiB (AMD EPYC VM, 15 cores, medians of 40, in
// turn). `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// At most this many pieces are held at once, whatever the thread count, so
// that memory stays bounded: a W2 run on 32 threads peaked at 71.5 MiB with
// 16 held and 80.9 MiB with 32, in 73.0 against 80.9 ms (AMD EPYC VM,
// 15 cores, medians of 15, in turn). `bench/run.sh --sweep` measures it
// again.
inline constexpr std::size_t kMostPiecesHeld = 16;
// The formatted bytes held at once by the pieces of both outputs, at most:
// the two share the pieces held (see writeBothOutputs). A record wider than
// a piece is formatted by its writer alone, as one pass formats it.
inline constexpr std::size_t kOutputBudget = kMostPiecesHeld * kPieceBytes;
// Pieces formatted ahead of the one being written, beyond one per thread:
// two, a margin for a formatter slower than the rest, though W2 on
// 15 threads took 65.0 ms with two, within the 61.5 to 65.9 ms of none to
// eight (AMD EPYC VM, 15 cores); bench/NOTES.md has the rest. `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kSpareSlots = 2;

struct OutputSettings {
  unsigned threads = 1;                                // threads that format; 1: one pass
  std::size_t writeSize = kOutputWriteSize;            // as for OutputBuffer, in one pass
  std::size_t pieceRecords = kPieceRecords;            // the most records of a piece
  std::size_t firstPieceRecords = kFirstPieceRecords;  // the most records of the first piece
  std::size_t pieceBytes = kPieceBytes;                // the most formatted bytes of a piece, by the bounds
  std::size_t mostPiecesHeld = kMostPiecesHeld;        // pieces formatted and not yet written, at most
  std::size_t spareSlots = kSpareSlots;                // pieces held beyond one per formatting thread
  // Called by the writer once it dropped its pieces and before it finishes
  // alone (memory ran short, or no formatter is left), to wait for memory
  // held elsewhere; none: it goes on at once.
  std::function<void()> finishingAlone;
};

// Appends the text of records [begin, end) to `out`, calling lineDone after
// each; `begin` may be any record, so it must look no further back than
// record begin - 1.
using FormatRecords = std::function<void(std::size_t begin, std::size_t end, OutputBuffer& out)>;
// The most bytes record `place` is formatted to, from the sizes of its
// fields, as escaping may multiply them.
using RecordBytes = std::function<std::size_t(std::size_t place)>;
// What the pieces are cut by: each record's bound, and one that none
// passes, under which pieces are cut by count without reading a record.
struct RecordSizes {
  RecordBytes bytes;
  std::size_t widest;
};

// Writes `head`, the text of records [0, count) and `tail` to `out`, then
// flushes it; returns false when a write or the flush failed. The bytes are
// those of one pass, whatever the thread count; once an allocation of the
// run has failed, or when every record fits one piece, it is one pass.
// Each piece's records' bounds come to at most `settings.pieceBytes`, but
// for a record whose bound passes it alone: the writer formats that one
// at its turn, outside the pieces held. A formatting thread that runs
// out of memory hands its piece back and ends; the writer that does so
// ends the formatters, drops the pieces held and formats the rest alone,
// as one pass would; a fatal stop (out of memory then) leaves the output
// cut short after the pieces written.
bool writeRecords(std::FILE& out, std::string_view head, std::size_t count, std::string_view tail,
                  const FormatRecords& format, const RecordSizes& sizes, const OutputSettings& settings);
