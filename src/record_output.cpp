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

#include "fatal.h"
#include "mutex.h"
#include "thread_annotations.h"
#include "work_slots.h"
#include "worker_threads.h"

namespace {

// Pieces formatted ahead of the one being written, beyond one per thread.
constexpr std::size_t kSpareSlots = 2;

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

// A piece and how far it is (working: being formatted; ready: formatted,
// waiting to be written). `piece` and `state` are guarded by PieceWriter's
// mutex; the text belongs to the thread that set `working` until it sets
// `ready`, then to the writer.
struct PieceSlot {
  OutputBuffer text;  // bound to no stream
  std::size_t piece = 0;
  SlotState state = SlotState::free;
};

class PieceWriter {
 public:
  PieceWriter(std::FILE& out, std::vector<std::size_t> starts, const FormatRecords& format,
              const OutputSettings& settings)
      : out_(out), starts_(std::move(starts)), pieces_(starts_.size() - 1), format_(format),
        threads_(static_cast<unsigned>(std::min<std::size_t>(
            {settings.threads, pieces_, std::max(settings.mostPiecesHeld, kSpareSlots + 1) - kSpareSlots}))),
        slots_(std::min<std::size_t>(pieces_, threads_ + kSpareSlots)), helpersWorking_(threads_) {}

  // Writes the pieces in order as the formatters finish them; once none is
  // left (or none started), formats the rest itself.
  void run() EXCLUDES(mutex_) {
    WorkerThreads formatters(threads_, [this] { work(); });
    MutexLock lock(mutex_);
    helpersWorking_ -= threads_ - formatters.size();
    for (std::size_t piece = 0; piece < pieces_; ++piece) {
      PieceSlot& slot = slotOf(piece);
      ready_.wait(lock, [&slot, this]() REQUIRES(mutex_) {
        return slot.state == SlotState::ready || helpersWorking_ == 0;
      });
      // Unless ready, no formatter is left, and none holds this piece.
      const bool formatHere = slot.state != SlotState::ready;
      if (formatHere) {
        if (slot.state == SlotState::handedBack) {
          --handedBack_;
        } else {
          ++next_;
        }
        slot.piece = piece;
        slot.state = SlotState::working;
      }
      lock.unlock();
      if (formatHere) {
        // The formatters have ended: their stacks are this thread's room.
        formatters.join();
        slot.text.clear();
        formatPiece(piece, slot.text);
      }
      writeText(slot.text.text());
      lock.lock();
      // Once memory ran short, a slot holds memory only while it is in use.
      if (memoryRanShort_) slot.text.release();
      slot.state = SlotState::free;
      ++written_;
      free_.notifyOne();
    }
  }

 private:
  PieceSlot& slotOf(std::size_t piece) { return slots_[piece % slots_.size()]; }

  void formatPiece(std::size_t piece, OutputBuffer& text) { format_(starts_[piece], starts_[piece + 1], text); }

  void writeText(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), &out_);
  }

  // Formats pieces while any are left; ends early when out of memory,
  // handing its piece back.
  void work() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      free_.wait(lock, [this]() REQUIRES(mutex_) {
        return handedBack_ != 0 || next_ == pieces_ || next_ < written_ + slots_.size();
      });
      if (handedBack_ == 0 && next_ == pieces_) break;
      PieceSlot& slot = takePiece();
      lock.unlock();
      try {
        slot.text.clear();
        formatPiece(slot.piece, slot.text);
      } catch (const std::bad_alloc&) {
        slot.text.release();
        lock.lock();
        memoryRanShort_ = true;
        slot.state = SlotState::handedBack;
        ++handedBack_;
        free_.notifyAll();
        break;
      }
      lock.lock();
      slot.state = SlotState::ready;
      ready_.notifyOne();
    }
    --helpersWorking_;
    ready_.notifyOne();
  }

  // The piece this formatter takes, its slot marked.
  PieceSlot& takePiece() REQUIRES(mutex_) {
    if (handedBack_ != 0) return retakeHandedBack(slots_, handedBack_);
    const std::size_t piece = next_++;
    if (next_ == pieces_) free_.notifyAll();  // nothing is left to wait for
    PieceSlot& slot = slotOf(piece);
    slot.piece = piece;
    slot.state = SlotState::working;
    return slot;
  }

  std::FILE& out_;
  const std::vector<std::size_t> starts_;  // piece p holds records [starts_[p], starts_[p + 1])
  const std::size_t pieces_;
  const FormatRecords& format_;
  const unsigned threads_;
  std::vector<PieceSlot> slots_;  // piece p in slot p % size
  Mutex mutex_;    // guards the fields below and each slot's piece and state
  CondVar ready_;  // a slot became ready or a formatter ended: the writer waits for it
  CondVar free_;   // a slot became free or a piece was handed back: formatters wait for it
  std::size_t next_ GUARDED_BY(mutex_) = 0;        // the next piece never taken
  std::size_t written_ GUARDED_BY(mutex_) = 0;     // pieces written
  std::size_t handedBack_ GUARDED_BY(mutex_) = 0;  // slots in the handedBack state
  unsigned helpersWorking_ GUARDED_BY(mutex_);     // formatters that have not ended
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
