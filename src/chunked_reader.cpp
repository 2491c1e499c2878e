// Chunked reading on worker threads, the calling thread among them. A
// worker takes the next chunk, reads it with positional reads and scans it
// into a batch; then, unless another worker is at it, it adds the finished
// batches that come next in chunk order to the list and hands their slots
// back. At most kSlotsPerThread chunks per thread, and kMostSlots in all,
// are read ahead of the one being added, so memory stays bounded however
// large the trace and however many the threads.
#include "chunked_reader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "object_batch.h"
#include "platform_file.h"
#include "worker_threads.h"

namespace {

constexpr std::size_t kSlotsPerThread = 2;
// At most this many chunks are held at once, and as many threads read them,
// whatever the thread count, so that memory stays bounded: W2 on 32
// threads took 96 MiB at its peak with 64 chunks held, 75 MiB with 32
// (AMD EPYC VM, 15 cores).
constexpr std::size_t kMostSlots = 32;
// Reads of this size and more start at an offset aligned for copying.
constexpr std::size_t kAlignedReadsFrom = 4096;

// The result of one chunk, and whether it is ready to be added.
struct ChunkSlot {
  ObjectBatch batch;
  bool readFailed = false;
  bool ready = false;
};

class ChunkedRead {
 public:
  ChunkedRead(std::FILE& trace, std::uint64_t size, const ReadSettings& settings)
      : trace_(trace), size_(size), settings_(settings),
        chunks_((size + settings.chunkSize - 1) / settings.chunkSize),
        slots_(std::min<std::uint64_t>({chunks_, std::uint64_t{settings.threads} * kSlotsPerThread, kMostSlots})) {}

  // The calling thread is one of the workers.
  TraceReadResult run() {
    // No more threads than slots, this one included (an empty file has none).
    const unsigned helpers = static_cast<unsigned>(
        std::min<std::uint64_t>(settings_.threads, std::max<std::uint64_t>(slots_.size(), 1)) - 1);
    {
      const std::vector<std::jthread> started = startThreads(helpers, [this] { work(); });
      work();
    }
    return std::move(result_);
  }

 private:
  ChunkSlot& slotOf(std::uint64_t chunk) { return slots_[chunk % slots_.size()]; }

  // Takes chunks while there are any and room to read ahead; after each,
  // adds whatever is ready in order, unless another worker is doing so.
  void work() {
    PositionalReader file(trace_);
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || next_ == chunks_ || next_ < added_ + slots_.size(); });
      if (stop_ || next_ == chunks_) return;
      const std::uint64_t chunk = next_++;
      if (next_ == chunks_) changed_.notify_all();  // nothing is left to wait for
      lock.unlock();
      ChunkSlot& slot = slotOf(chunk);
      slot.batch.clear();
      const std::uint64_t begin = chunk * settings_.chunkSize;
      ChunkBytes bytes(file, begin, std::min(size_, begin + settings_.chunkSize), size_, stop_);
      const ScanResult scan = scanCacheObjectTexts(
          [&bytes](char* into, std::size_t room) { return bytes.read(into, room); },
          [&slot](std::string_view text) { return slot.batch.add(text); }, settings_.blockSize);
      slot.readFailed = scan == ScanResult::readFailed;
      lock.lock();
      slot.ready = true;
      if (!adding_) addReadyChunks(lock);
    }
  }

  // Adds the ready chunks that come next in file order; `lock` is held on
  // entry and exit, and released while a chunk is added.
  void addReadyChunks(std::unique_lock<std::mutex>& lock) {
    adding_ = true;
    while (!stop_ && added_ < chunks_ && slotOf(added_).ready) {
      ChunkSlot& slot = slotOf(added_);
      lock.unlock();
      result_.objects.addAll(slot.batch.objects());
      result_.malformedLine = slot.batch.failure();
      result_.readFailed = slot.readFailed;
      lock.lock();
      slot.ready = false;
      ++added_;
      if (result_.malformedLine || result_.readFailed) stop_ = true;
      // A slot freed lets one worker on: waking them all took a W2 run
      // without outputs on 15 threads from 80 to 88 ms, and W1 from 48 to
      // 54 ms (AMD EPYC VM, means of 40).
      if (stop_) {
        changed_.notify_all();
      } else {
        changed_.notify_one();
      }
    }
    adding_ = false;
  }

  std::FILE& trace_;
  const std::uint64_t size_;
  const ReadSettings& settings_;
  const std::uint64_t chunks_;
  std::vector<ChunkSlot> slots_;  // chunk k in slot k % size
  TraceReadResult result_;        // written by the worker that adds
  std::mutex mutex_;
  std::condition_variable changed_;  // a slot became free, or the read stops
  std::uint64_t next_ = 0;           // the next chunk a worker takes
  std::uint64_t added_ = 0;          // chunks added to the list
  bool adding_ = false;              // a worker is adding chunks
  std::atomic<bool> stop_ = false;
};

}  // namespace

ChunkBytes::ChunkBytes(PositionalReader& file, std::uint64_t begin, std::uint64_t end, std::uint64_t fileSize,
                       const std::atomic<bool>& stop)
    : file_(file), end_(end), fileSize_(fileSize), stop_(stop), lineSearchFrom_(begin == 0 ? 0 : begin - 1),
      at_(lineSearchFrom_), started_(begin == 0) {}

std::optional<std::size_t> ChunkBytes::read(char* into, std::size_t room) {
  // Reads of a page or more start at an aligned offset, at the price of up
  // to kReadAlignment - 1 bytes read for nothing; smaller reads (the tests'
  // blocks of a few bytes) would pay more than they gain.
  if (!started_ && at_ == lineSearchFrom_ && room >= kAlignedReadsFrom) at_ -= at_ % kReadAlignment;
  for (;;) {
    if (finished_ || stop_.load(std::memory_order_relaxed) || at_ >= fileSize_) return 0;
    const std::uint64_t from = at_;
    const std::optional<std::size_t> got =
        file_.readAt(from, into, static_cast<std::size_t>(std::min<std::uint64_t>(room, fileSize_ - from)));
    if (!got) return std::nullopt;
    if (*got == 0) return 0;  // the file became shorter than it was
    at_ += *got;
    std::size_t first = 0;  // the first byte of `into` that is the chunk's
    if (!started_) {
      // The line that holds begin - 1 belongs to the chunk before; a line
      // begins in this one only after a line feed before end - 1. The
      // bytes before begin - 1 were read only to keep the reads aligned.
      const std::size_t skipped =
          from < lineSearchFrom_ ? static_cast<std::size_t>(std::min<std::uint64_t>(*got, lineSearchFrom_ - from)) : 0;
      const char* const lf = static_cast<const char*>(std::memchr(into + skipped, '\n', *got - skipped));
      if (lf == nullptr) {
        if (at_ < end_ - 1) continue;
        finished_ = true;
        return 0;
      }
      if (from + static_cast<std::uint64_t>(lf - into) >= end_ - 1) {
        finished_ = true;
        return 0;
      }
      started_ = true;
      first = static_cast<std::size_t>(lf - into) + 1;
    }
    std::size_t count = *got - first;
    if (at_ > end_ - 1) {
      const std::size_t searchFrom = std::max(first, end_ - 1 > from ? static_cast<std::size_t>(end_ - 1 - from) : 0);
      const void* lf = std::memchr(into + searchFrom, '\n', *got - searchFrom);
      if (lf != nullptr) {
        count = static_cast<std::size_t>(static_cast<const char*>(lf) - into) + 1 - first;
        finished_ = true;
      }
    }
    if (first != 0) std::memmove(into, into + first, count);
    if (count != 0) return count;
  }
}

TraceReadResult readCacheObjectsInChunks(std::FILE& trace, std::uint64_t size, const ReadSettings& settings) {
  return ChunkedRead(trace, size, settings).run();
}
