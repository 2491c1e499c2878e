// Ordered output from formatting threads, as ordered work (ordered_work.h).
// Formatting threads take the next piece, as far as a few pieces ahead of
// the one being written, and format it into the buffer of its slot; the
// calling thread writes the slots in piece order and frees them. Formatting W2's 42 MB of log and
// script took 27 ms of one thread, and writing them 15 ms more; on 15
// threads the whole W2 run went from 128 to 107 ms (AMD EPYC VM, 15 cores,
// means of 30).
#include "record_output.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "allocation_failure.h"
#include "ordered_work.h"
#include "thread_annotations.h"

namespace {

// Where each piece begins, and past the last one `count`; none past the
// first for a list that one piece's records hold, whose bounds come to no
// more than the pieces held would: starting threads would cost more than
// they save, and one pass holds no pieces. A piece ends after
// `pieceRecords` records (the first after `firstPieceRecords`), or before
// the record that would take its records' bounds past `pieceBytes`; a
// record whose bound passes it alone is a piece of its own. When the
// widest bound fits a whole first piece, pieces are cut by count: as many
// records as it fits, without reading a record.
std::vector<std::size_t> pieceStarts(std::size_t count, const RecordSizes& sizes, const OutputSettings& settings) {
  std::vector<std::size_t> starts{0};
  const std::size_t fitting = settings.pieceBytes / std::max<std::size_t>(sizes.widest, 1);
  if (count <= settings.pieceRecords && count * sizes.widest <= settings.mostPiecesHeld * settings.pieceBytes) {
    return starts;
  }
  const std::size_t first = std::min(settings.firstPieceRecords, settings.pieceRecords);
  if (fitting >= first) {
    const std::size_t records = std::min(settings.pieceRecords, fitting);
    for (std::size_t end = first; end < count; end += records) starts.push_back(end);
    starts.push_back(count);
    return starts;
  }
  std::size_t records = 0;
  std::size_t bytes = 0;
  std::size_t most = first;
  for (std::size_t place = 0; place < count; ++place) {
    const std::size_t recordBytes = sizes.bytes(place);
    if (records != 0 && (records == most || bytes + recordBytes > settings.pieceBytes)) {
      starts.push_back(place);
      records = 0;
      bytes = 0;
      most = settings.pieceRecords;
    }
    ++records;
    bytes += recordBytes;
  }
  starts.push_back(count);
  return starts;
}

// The formatters, helpers of the calling thread, format the pieces into
// the buffers of their slots; the calling thread writes them in order.
class PieceWriter final : OrderedWork {
 public:
  PieceWriter(std::FILE& out, std::vector<std::size_t> starts, const FormatRecords& format, const RecordSizes& sizes,
              std::size_t pieceBytes, unsigned formatters, std::size_t slots, std::function<void()> finishingAlone)
      : OrderedWork(starts.size() - 1, slots, Roles::callerFinishes), out_(out), starts_(std::move(starts)),
        format_(format), sizes_(sizes), pieceBytes_(pieceBytes), formatters_(formatters), texts_(slots),
        finishingAlone_(std::move(finishingAlone)) {}

  // Writes the pieces in order as the formatters finish them; once none is
  // left (or none started), formats the rest itself.
  void write() { run(formatters_); }

 private:
  std::unique_ptr<Worker> startWorker() override { return nullptr; }
  // A wide record is left to the writer.
  Worked work(std::uint64_t piece, std::size_t slot, Worker* /*worker*/) override {
    texts_[slot].clear();
    if (!isWide(piece)) formatPiece(piece, texts_[slot]);
    return {Worked::ready};
  }
  bool finish(std::uint64_t piece, std::size_t slot) override REQUIRES(turn_) {
    if (isWide(piece)) return finishWithoutSlot(piece);
    writeText(texts_[slot].text());
    return true;
  }
  void forget(std::size_t slot) override { texts_[slot].release(); }
  // The writer's text goes too, and it waits for its turn at finishing
  // alone where it shares it (OutputSettings::finishingAlone).
  void beforeFinishingAlone() override REQUIRES(turn_) {
    writersText_.release();
    if (finishingAlone_) finishingAlone_();
  }
  bool finishWithoutSlot(std::uint64_t piece) override REQUIRES(turn_) {
    writersText_.clear();
    formatPiece(piece, writersText_);
    writeText(writersText_.text());
    return true;
  }

  // A record alone whose bound passes a piece's.
  bool isWide(std::uint64_t piece) const {
    return starts_[piece + 1] - starts_[piece] == 1 && sizes_.bytes(starts_[piece]) > pieceBytes_;
  }
  void formatPiece(std::uint64_t piece, OutputBuffer& text) { format_(starts_[piece], starts_[piece + 1], text); }
  void writeText(std::string_view text) REQUIRES(turn_) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), &out_);
  }

  std::FILE& out_;
  const std::vector<std::size_t> starts_;  // piece p holds records [starts_[p], starts_[p + 1])
  const FormatRecords& format_;
  const RecordSizes& sizes_;
  const std::size_t pieceBytes_;
  const unsigned formatters_;
  // Text bound to no stream, by slot: a formatter's while it formats, then
  // the writer's; a deque, as a buffer may not move.
  std::deque<OutputBuffer> texts_;
  // The writer's own text, for a piece formatted at its turn: kept, as one
  // pass keeps its buffer, rather than grown afresh for each wide record.
  OutputBuffer writersText_ GUARDED_BY(turn_);
  const std::function<void()> finishingAlone_;
};

}  // namespace

bool writeRecords(std::FILE& out, std::string_view head, std::size_t count, std::string_view tail,
                  const FormatRecords& format, const RecordSizes& sizes, const OutputSettings& settings) {
  std::vector<std::size_t> starts;
  if (settings.threads > 1 && !allocationHasFailed()) starts = pieceStarts(count, sizes, settings);
  if (starts.size() <= 2) {
    OutputBuffer buffer(out, settings.writeSize);
    buffer.append(head);
    format(0, count, buffer);
    buffer.append(tail);
    return buffer.finish();
  }
  if (!head.empty()) std::fwrite(head.data(), 1, head.size(), &out);
  const std::size_t pieces = starts.size() - 1;
  const unsigned formatters = static_cast<unsigned>(std::min<std::size_t>(
      {settings.threads, pieces, std::max(settings.mostPiecesHeld, settings.spareSlots + 1) - settings.spareSlots}));
  PieceWriter(out, std::move(starts), format, sizes, settings.pieceBytes, formatters,
              std::min(pieces, formatters + settings.spareSlots), settings.finishingAlone)
      .write();
  if (!tail.empty()) std::fwrite(tail.data(), 1, tail.size(), &out);
  return std::fflush(&out) == 0 && std::ferror(&out) == 0;
}
