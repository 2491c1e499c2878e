// Ordered output from formatting threads. Formatting threads take the next
// piece, as far as a few pieces ahead of the one being written, and format
// it into a buffer of their own slot; the calling thread writes the slots
// in piece order and hands them back. Formatting W2's 42 MB of log and
// script took 27 ms of one thread, and writing them 15 ms more; on 15
// threads the whole W2 run went from 128 to 107 ms (AMD EPYC VM, 15 cores,
// means of 30).
#include "record_output.h"

#include <algorithm>
#include <new>
#include <vector>

#include "allocation_failure.h"
#include "job_table.h"
#include "mutex.h"
#include "thread_annotations.h"
#include "worker_threads.h"

namespace {

// Where each piece begins, and past the last one `count`: a piece ends
// after `pieceRecords` records or once its texts reach `pieceTextBytes`.
std::vector<std::size_t> pieceStarts(std::size_t count, const RecordTextBytes& textBytes,
                                     const OutputSettings& settings) {
  std::vector<std::size_t> starts{0};
  std::size_t records = 0;
  std::size_t bytes = 0;
  for (std::size_t place = 0; place < count; ++place) {
    bytes += textBytes(place);
    if (++records == settings.pieceRecords || bytes >= settings.pieceTextBytes) {
      starts.push_back(place + 1);
      records = 0;
      bytes = 0;
    }
  }
  if (starts.back() != count) starts.push_back(count);
  return starts;
}

class PieceWriter {
 public:
  PieceWriter(std::FILE& out, std::vector<std::size_t> starts, const FormatRecords& format,
              const OutputSettings& settings)
      : out_(out), starts_(std::move(starts)), format_(format),
        threads_(static_cast<unsigned>(std::min<std::size_t>(
            {settings.threads, starts_.size() - 1,
             std::max(settings.mostPiecesHeld, settings.spareSlots + 1) - settings.spareSlots}))),
        pieces_(starts_.size() - 1, std::min<std::size_t>(starts_.size() - 1, threads_ + settings.spareSlots)),
        helpersWorking_(threads_) {}

  // Writes the pieces in order as the formatters finish them; once none is
  // left (or none started), formats the rest itself.
  void run() EXCLUDES(mutex_) {
    WorkerThreads formatters(threads_, [this] { work(); });
    MutexLock lock(mutex_);
    helpersWorking_ -= threads_ - formatters.size();
    while (!pieces_.allFinished()) {
      const std::size_t piece = pieces_.finished();
      ready_.wait(lock, [&]() REQUIRES(mutex_) { return pieces_.readySlot(piece) != nullptr || helpersWorking_ == 0; });
      // Unless ready, no formatter is left, and none holds this piece.
      PieceSlot* slot = pieces_.readySlot(piece);
      const bool formatHere = slot == nullptr;
      if (formatHere) slot = &pieces_.takeForFinisher(piece);
      lock.unlock();
      if (formatHere) {
        // The formatters have ended: their stacks are this thread's room.
        formatters.join();
        slot->work.clear();
        formatPiece(piece, slot->work);
      }
      writeText(slot->work.text());
      lock.lock();
      // Once memory ran short, a slot holds memory only while it is in use.
      if (memoryRanShort_) slot->work.release();
      pieces_.finishNext(slot);
      free_.notifyOne();
    }
  }

 private:
  // Text bound to no stream.
  using PieceSlot = JobTable<OutputBuffer>::Slot;

  void formatPiece(std::size_t piece, OutputBuffer& text) { format_(starts_[piece], starts_[piece + 1], text); }

  void writeText(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), &out_);
  }

  // Formats pieces while any are left; ends early when out of memory,
  // handing its piece back.
  void work() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      free_.wait(lock, [this]() REQUIRES(mutex_) { return pieces_.mayTake() || pieces_.allTaken(); });
      if (pieces_.allTaken()) break;
      PieceSlot& slot = pieces_.take();
      if (pieces_.allTaken()) free_.notifyAll();  // nothing is left to wait for
      lock.unlock();
      try {
        slot.work.clear();
        formatPiece(slot.job, slot.work);
      } catch (const std::bad_alloc&) {
        slot.work.release();
        lock.lock();
        memoryRanShort_ = true;
        pieces_.handBack(slot);
        free_.notifyAll();
        break;
      }
      lock.lock();
      pieces_.markReady(slot);
      ready_.notifyOne();
    }
    --helpersWorking_;
    ready_.notifyOne();
  }

  std::FILE& out_;
  const std::vector<std::size_t> starts_;  // piece p holds records [starts_[p], starts_[p + 1])
  const FormatRecords& format_;
  const unsigned threads_;
  Mutex mutex_;
  JobTable<OutputBuffer> pieces_ GUARDED_BY(mutex_);  // a slot's text is its formatter's, without the lock
  CondVar ready_;  // a slot became ready or a formatter ended: the writer waits for it
  CondVar free_;   // a slot became free or a piece was handed back: formatters wait for it
  unsigned helpersWorking_ GUARDED_BY(mutex_);      // formatters that have not ended
  bool memoryRanShort_ GUARDED_BY(mutex_) = false;  // a formatter ran out of memory
};

}  // namespace

bool writeRecords(std::FILE& out, std::string_view head, std::size_t count, std::string_view tail,
                  const FormatRecords& format, const RecordTextBytes& textBytes, const OutputSettings& settings) {
  std::vector<std::size_t> starts;
  if (settings.threads > 1 && !allocationHasFailed()) starts = pieceStarts(count, textBytes, settings);
  if (starts.size() <= 2) {
    OutputBuffer buffer(out, settings.writeSize);
    buffer.append(head);
    format(0, count, buffer);
    buffer.append(tail);
    return buffer.finish();
  }
  if (!head.empty()) std::fwrite(head.data(), 1, head.size(), &out);
  PieceWriter(out, std::move(starts), format, settings).run();
  if (!tail.empty()) std::fwrite(tail.data(), 1, tail.size(), &out);
  return std::fflush(&out) == 0 && std::ferror(&out) == 0;
}
