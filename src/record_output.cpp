// Ordered output from formatting threads. Formatting threads take the next
// piece, as far as a few pieces ahead of the one being written, and format
// it into a buffer of their own slot; the calling thread writes the slots
// in piece order and hands them back. Formatting W2's 42 MB of log and
// script took 27 ms of one thread, and writing them 15 ms more; on 15
// threads the whole W2 run went from 128 to 107 ms (AMD EPYC VM, 15 cores,
// means of 30).
#include "record_output.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "worker_threads.h"

namespace {

// Pieces formatted ahead of the one being written, beyond one per thread.
constexpr std::size_t kSpareSlots = 2;
// At most this many pieces are held at once, whatever the thread count, so
// that memory stays bounded: W2's script on 32 threads took 110 MiB at its
// peak without this bound, against 81 MiB on 15; with it, and with the
// reading's bound, a W2 run on 32 threads peaks at 87 MiB (AMD EPYC VM,
// 15 cores).
constexpr std::size_t kMostSlots = 16;

struct PieceSlot {
  OutputBuffer text;  // bound to no stream
  bool ready = false;
};

class PieceWriter {
 public:
  PieceWriter(std::FILE& out, std::size_t count, const FormatRecords& format, unsigned threads)
      : out_(out), count_(count), pieces_((count + kPieceRecords - 1) / kPieceRecords), format_(format),
        threads_(static_cast<unsigned>(std::min<std::size_t>({threads, pieces_, kMostSlots - kSpareSlots}))),
        slots_(std::min<std::size_t>(pieces_, threads_ + kSpareSlots)) {}

  void run() {
    const std::vector<std::jthread> formatters = startThreads(threads_, [this] { work(); });
    if (formatters.empty()) {
      // Not even one: this thread formats each piece before it writes it.
      for (std::size_t piece = 0; piece < pieces_; ++piece) {
        OutputBuffer& text = slots_[0].text;
        text.clear();
        formatPiece(piece, text);
        writeText(text.text());
      }
      return;
    }
    for (std::size_t piece = 0; piece < pieces_; ++piece) {
      PieceSlot& slot = slotOf(piece);
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&slot] { return slot.ready; });
      }
      writeText(slot.text.text());
      const std::lock_guard lock(mutex_);
      slot.ready = false;
      ++written_;
      free_.notify_one();
    }
  }

 private:
  PieceSlot& slotOf(std::size_t piece) { return slots_[piece % slots_.size()]; }

  void formatPiece(std::size_t piece, OutputBuffer& text) {
    const std::size_t begin = piece * kPieceRecords;
    format_(begin, std::min(count_, begin + kPieceRecords), text);
  }

  void writeText(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), &out_);
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      free_.wait(lock, [this] { return next_ == pieces_ || next_ < written_ + slots_.size(); });
      if (next_ == pieces_) return;
      const std::size_t piece = next_++;
      if (next_ == pieces_) free_.notify_all();  // nothing is left to wait for
      lock.unlock();
      PieceSlot& slot = slotOf(piece);
      slot.text.clear();
      formatPiece(piece, slot.text);
      lock.lock();
      slot.ready = true;
      ready_.notify_one();
    }
  }

  std::FILE& out_;
  const std::size_t count_;
  const std::size_t pieces_;
  const FormatRecords& format_;
  const unsigned threads_;
  std::vector<PieceSlot> slots_;  // piece p in slot p % size
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot became ready: the writer waits for it
  std::condition_variable free_;   // a slot became free: a formatter waits for it
  std::size_t next_ = 0;             // the next piece to format
  std::size_t written_ = 0;          // pieces written
};

}  // namespace

bool writeRecords(std::FILE& out, std::string_view head, std::size_t count, std::string_view tail,
                  const FormatRecords& format, const OutputSettings& settings) {
  if (settings.threads <= 1 || count <= kPieceRecords) {
    OutputBuffer buffer(out, settings.writeSize);
    buffer.append(head);
    format(0, count, buffer);
    buffer.append(tail);
    return buffer.finish();
  }
  if (!head.empty()) std::fwrite(head.data(), 1, head.size(), &out);
  PieceWriter(out, count, format, settings.threads).run();
  if (!tail.empty()) std::fwrite(tail.data(), 1, tail.size(), &out);
  return std::fflush(&out) == 0 && std::ferror(&out) == 0;
}
