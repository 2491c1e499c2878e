// Chunked reading on worker threads, the calling thread among them. A
// worker takes the next chunk, reads it with positional reads and scans it
// into a batch; then, unless another worker is at it, it adds the finished
// batches that come next in chunk order to the list and hands their slots
// back. At most kSlotsPerThread chunks per thread, and kMostChunksHeld in all,
// are held in slots ahead of the one being added, so memory stays bounded
// however large the trace and however many the threads. A chunk in which no
// line begins (inside a long line) needs no slot once read: it only notes
// whether its bytes are plain, and the chunk whose last line runs through
// it passes over plain chunks rather than search them again, and reads
// another chunk while a thread is at the one it comes to, so that the
// chunks of a giant line are searched on all threads. A helper whose allocation
// fails hands its chunk back (or its turn at adding: adding a batch again
// skips what it added already) and ends; the run goes on with the others,
// and once none is left the calling thread reads the rest as one pass does.
// A trace that a read finds not cached is read ahead in file order by a
// thread of its own (read_ahead.h), and each chunk is read after it.
#include "chunked_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "chunk_bytes.h"
#include "mutex.h"
#include "object_batch.h"
#include "platform_file.h"
#include "read_ahead.h"
#include "thread_annotations.h"
#include "work_slots.h"
#include "worker_threads.h"

namespace {

constexpr std::size_t kSlotsPerThread = 2;
// At most this many chunks are held at once, and as many threads read them,
// whatever the thread count, so that memory stays bounded: W2 on 32
// threads took 96 MiB at its peak with 64 chunks held, 75 MiB with 32
// (AMD EPYC VM, 15 cores).
constexpr std::size_t kMostChunksHeld = 32;

// The result of one chunk, and how far it is (working: being read; ready:
// read, waiting to be added). `state` and `chunk` are guarded by
// ChunkedRead's mutex; the batch and readFailed belong to the worker that
// set `working` until it sets `ready`, then to the adder.
struct ChunkSlot {
  explicit ChunkSlot(ParseText parse) : batch(parse) {}
  ObjectBatch batch;
  std::uint64_t chunk = 0;
  SlotState state = SlotState::free;
  bool readFailed = false;
};

class ChunkedRead {
 public:
  ChunkedRead(std::FILE& trace, std::uint64_t size, const ReadSettings& settings, ParseText parse)
      : trace_(trace), size_(size), settings_(settings), parse_(parse),
        chunks_((size + settings.chunkSize - 1) / settings.chunkSize), lineLess_(chunks_), plain_(chunks_) {
    const std::uint64_t slots =
        std::min<std::uint64_t>({chunks_, std::uint64_t{settings.threads} * kSlotsPerThread, kMostChunksHeld});
    slots_.reserve(static_cast<std::size_t>(slots));
    for (std::uint64_t slot = 0; slot < slots; ++slot) slots_.emplace_back(parse);
  }

  // The calling thread is one of the workers.
  TraceReadResult run() {
    // No more threads than slots, this one included (an empty file has none).
    const unsigned helpers = static_cast<unsigned>(
        std::min<std::uint64_t>(settings_.threads, std::max<std::uint64_t>(slots_.size(), 1)) - 1);
    {
      const MutexLock lock(mutex_);
      helpersWorking_ = helpers;
    }
    bool leftAlone = false;
    readAhead_.emplace(trace_, size_);
    {
      const WorkerThreads started(helpers, [this] { work(false); });
      {
        const MutexLock lock(mutex_);
        helpersWorking_ -= helpers - started.size();
      }
      const AllocationFailureThrows throwing;
      leftAlone = work(true);
    }
    // The helpers and the read ahead are joined, so that their stacks'
    // address space is the pass's to use, as it is one thread's.
    readAhead_.reset();
    if (leftAlone) finishAlone();
    return std::move(result_);
  }

 private:
  // The slot that holds `chunk` read and waiting to be added, or null.
  ChunkSlot* readySlot(std::uint64_t chunk) REQUIRES(mutex_) {
    const auto found = std::find_if(slots_.begin(), slots_.end(), [chunk](const ChunkSlot& slot) {
      return slot.state == SlotState::ready && slot.chunk == chunk;
    });
    return found != slots_.end() ? &*found : nullptr;
  }
  ChunkSlot* freeSlot() REQUIRES(mutex_) {
    const auto found =
        std::find_if(slots_.begin(), slots_.end(), [](const ChunkSlot& slot) { return slot.state == SlotState::free; });
    return found != slots_.end() ? &*found : nullptr;
  }

  ChunkBytes bytesOf(std::uint64_t chunk, PositionalReader& file) const {
    const std::uint64_t begin = chunk * settings_.chunkSize;
    return ChunkBytes(file, begin, std::min(size_, begin + settings_.chunkSize), size_, stop_);
  }

  bool finished() const REQUIRES(mutex_) { return stop_ || added_ == chunks_; }
  // The next chunk to add is in a slot unless it held no line start.
  bool nextAddable() REQUIRES(mutex_) { return lineLess_[added_] || readySlot(added_) != nullptr; }
  bool mayAdd() REQUIRES(mutex_) { return !adding_ && added_ < chunks_ && nextAddable(); }
  bool mayTake() REQUIRES(mutex_) { return handedBack_ != 0 || (next_ < chunks_ && freeSlot() != nullptr); }

  // Reads chunks and adds them until the read is finished; a helper ends
  // as soon as nothing is left to read. True when the caller is to read the
  // rest alone (finishAlone), memory having run short.
  bool work(bool caller) EXCLUDES(mutex_) {
    PositionalReader file(trace_, true);
    file.whenNotCached([this](std::uint64_t offset) { readAhead_->awaitNotCached(offset); });
    MutexLock lock(mutex_);
    for (;;) {
      const auto nothingLeft = [this]() REQUIRES(mutex_) { return next_ == chunks_ && handedBack_ == 0; };
      const auto alone = [this, caller]() REQUIRES(mutex_) {
        return caller && memoryRanShort_ && helpersWorking_ == 0;
      };
      changed_.wait(lock, [&]() REQUIRES(mutex_) {
        return finished() || alone() || mayAdd() || mayTake() || (!caller && nothingLeft());
      });
      if (finished() || (!caller && !mayAdd() && !mayTake())) break;
      if (alone()) return true;
      try {
        if (mayAdd()) {
          addReadyChunks();
        } else {
          readChunk(takeChunk(), file);
        }
      } catch (const std::bad_alloc&) {
        // A lock released for the work is taken again by the time this runs.
        memoryRanShort_ = true;
        if (!caller) break;
        // The helpers finish without this thread, which then reads what is
        // left alone.
        helperEnded_.wait(lock, [this]() REQUIRES(mutex_) { return finished() || helpersWorking_ == 0; });
      }
    }
    if (!caller) {
      --helpersWorking_;
      helperEnded_.notifyOne();
      changed_.notifyAll();
    }
    return false;
  }

  // Once memory ran short and the helpers are joined, the calling thread
  // reads the rest in file order as one pass does, adding each chunk's
  // texts a small batch at a time; the chunks read ahead are dropped and
  // read again, so that it needs no more memory than one pass. Out of
  // memory here, no thread is left to take the work.
  void finishAlone() EXCLUDES(mutex_) {
    PositionalReader file(trace_);
    const MutexLock lock(mutex_);  // no other thread is left to want it
    for (ChunkSlot& slot : slots_) {
      slot.batch.release();
      slot.state = SlotState::free;
    }
    handedBack_ = 0;
    next_ = chunks_;
    try {
      for (; !finished(); ++added_) {
        ChunkBytes bytes = bytesOf(added_, file);
        BlockWindows windows([&bytes](char* into, std::size_t room) { return bytes.read(into, room); },
                             settings_.blockSize);
        const BatchedScan scanned = addTextsInBatches(windows, result_.objects, parse_);
        result_.malformedLine = scanned.failure;
        result_.readFailed = scanned.scan == ScanResult::readFailed;
        if (result_.malformedLine || result_.readFailed) stop_ = true;
        reportAdded(added_ + 1);
      }
    } catch (const std::bad_alloc&) {
      failAllocation();
    }
  }

  // The chunk this worker reads next, its slot marked as being read.
  ChunkSlot& takeChunk() REQUIRES(mutex_) {
    if (handedBack_ != 0) return retakeHandedBack(slots_, handedBack_);
    const std::uint64_t chunk = next_++;
    if (next_ == chunks_) changed_.notifyAll();  // nothing is left to wait for
    ChunkSlot& slot = *freeSlot();
    slot.chunk = chunk;
    slot.state = SlotState::working;
    return slot;
  }

  // Reads the chunk of `slot` into it, without the lock, then adds what is
  // ready unless another worker is adding. When an allocation fails, the
  // chunk is handed back and the failure passed on. With `mayHelp`, reading
  // on through its last line, the chunk may read another while a thread is
  // at the one it comes to (readOnFrom).
  void readChunk(ChunkSlot& slot, PositionalReader& file, bool mayHelp = true) REQUIRES(mutex_) {
    // Inside a line that an earlier chunk read to its end, no line begins:
    // reading the chunk again only to find none would read a giant line
    // twice (W3 on two threads took 541 ms against 384 on one). A chunk
    // handed back and taken again may come after later chunks were read:
    // only a line begun before it can hold it.
    if (slot.chunk > linesReadThroughBy_ &&
        std::min(size_, (slot.chunk + 1) * settings_.chunkSize) <= linesReadThrough_) {
      releaseLineLess(slot, false);
      if (!adding_) addReadyChunks();
      return;
    }
    ChunkBytes bytes = bytesOf(slot.chunk, file);
    try {
      const MutexUnlock unlocked(mutex_);
      readAhead_->awaitChunk((slot.chunk + 1) * settings_.chunkSize);
      slot.batch.clear();
      if (settings_.beforeChunkRead) settings_.beforeChunkRead(slot.chunk);
      // Reading on through its last line, the chunk passes over what later
      // chunks found plain.
      BlockWindows windows(
          [&bytes](char* into, std::size_t room) { return bytes.read(into, room); }, settings_.blockSize,
          [&] { return bytes.readingOn() && bytes.skipTo(readOnFrom(bytes.nextOffset(), file, mayHelp)); });
      const ScanResult scan =
          scanCacheObjectTexts(windows, [&slot](std::string_view text) { return slot.batch.add(text); });
      slot.readFailed = scan == ScanResult::readFailed;
    } catch (const std::bad_alloc&) {
      // The lock is held again.
      slot.batch.release();
      slot.state = SlotState::handedBack;
      ++handedBack_;
      changed_.notifyAll();
      throw;
    }
    if (bytes.linesEnd() > linesReadThrough_) {
      linesReadThrough_ = bytes.linesEnd();
      linesReadThroughBy_ = slot.chunk;
    }
    if (bytes.heldNoLine() && !slot.readFailed) {
      releaseLineLess(slot, bytes.plain());
    } else {
      slot.state = SlotState::ready;
    }
    if (!adding_) addReadyChunks();
  }

  // A chunk in which no line begins has nothing to add: its slot is free
  // at once for a chunk further on, so that the chunks inside a giant line
  // are all searched while the chunk that holds the line's start reads it.
  void releaseLineLess(ChunkSlot& slot, bool plain) REQUIRES(mutex_) {
    lineLess_[slot.chunk] = true;
    plain_[slot.chunk] = plain;
    slot.batch.clear();
    slot.state = SlotState::free;
    changed_.notifyOne();
  }

  // Where a chunk reading on through its last line from `at` may go on
  // reading, past the plain chunks (ChunkBytes::plain) that follow: at a
  // read-aligned offset no later than where the last of them stops watching
  // marker starts; `at` when the chunk at `at` is not plain. While another
  // thread is at that chunk, this one (`mayHelp`) reads the next chunk
  // meanwhile rather than the same bytes twice: two threads in step over a
  // giant line read each chunk both, and JOIN on two threads took 168 ms
  // against 135 on one (AMD EPYC VM, 15 cores, medians of 6).
  std::uint64_t readOnFrom(std::uint64_t at, PositionalReader& file, bool mayHelp) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    for (;;) {
      std::uint64_t chunk = (at + 1) / settings_.chunkSize;
      const std::uint64_t first = chunk;
      while (chunk < chunks_ && plain_[chunk]) ++chunk;
      if (chunk != first) {
        const std::uint64_t end = std::min(size_, chunk * settings_.chunkSize);
        if (end < kCacheObjectMarker.size()) return at;
        const std::uint64_t resume = end - kCacheObjectMarker.size();
        return std::max(at, settings_.blockSize >= kAlignedReadsFrom ? resume - resume % kReadAlignment : resume);
      }
      if (!mayHelp || stop_ || !beingRead(chunk) || !mayTake()) return at;
      readChunk(takeChunk(), file, false);
    }
  }

  // Another thread reads `chunk` now.
  bool beingRead(std::uint64_t chunk) const REQUIRES(mutex_) {
    return std::any_of(slots_.begin(), slots_.end(), [chunk](const ChunkSlot& slot) {
      return slot.state == SlotState::working && slot.chunk == chunk;
    });
  }

  // Tells the progress how far the chunks added reach: `added` of them.
  void reportAdded(std::uint64_t added) const {
    if (settings_.onProgress) settings_.onProgress(std::min(size_, added * settings_.chunkSize));
  }

  // Adds the ready chunks that come next in file order, the lock let go
  // while a chunk is added. When an allocation fails, the turn at adding is
  // handed back and the failure passed on.
  void addReadyChunks() REQUIRES(mutex_) {
    adding_ = true;
    while (!stop_ && added_ < chunks_ && nextAddable()) {
      if (lineLess_[added_]) {
        reportAdded(++added_);
        if (finished()) changed_.notifyAll();
        continue;
      }
      ChunkSlot& slot = *readySlot(added_);
      try {
        const MutexUnlock unlocked(mutex_);
        result_.objects.addAll(slot.batch.objects());
        result_.malformedLine = slot.batch.failure();
        result_.readFailed = slot.readFailed;
      } catch (const std::bad_alloc&) {
        // The lock is held again.
        adding_ = false;
        changed_.notifyAll();
        throw;
      }
      slot.state = SlotState::free;
      reportAdded(++added_);
      if (result_.malformedLine || result_.readFailed) stop_ = true;
      // A slot freed lets one worker on: waking them all took a W2 run
      // without outputs on 15 threads from 80 to 88 ms, and W1 from 48 to
      // 54 ms (AMD EPYC VM, means of 40).
      if (finished()) {
        changed_.notifyAll();
      } else {
        changed_.notifyOne();
      }
    }
    adding_ = false;
  }

  std::FILE& trace_;
  const std::uint64_t size_;
  const ReadSettings& settings_;
  const ParseText parse_;
  const std::uint64_t chunks_;
  TraceReadResult result_;              // written by the worker that adds (adding_), without the lock
  std::optional<ReadAhead> readAhead_;  // while the workers read
  Mutex mutex_;                         // guards the fields below and each slot's chunk and state
  std::vector<ChunkSlot> slots_;        // the chunks taken and not yet added, in any order
  std::vector<bool> lineLess_ GUARDED_BY(mutex_);  // chunk k held no line start: it needs no slot to be added
  std::vector<bool> plain_ GUARDED_BY(mutex_);     // chunk k is line-less and plain (ChunkBytes::plain)
  CondVar changed_;      // a slot became free or ready, work was handed back, or the read ended
  CondVar helperEnded_;  // the caller, out of memory, waits for the helpers to end
  std::uint64_t next_ GUARDED_BY(mutex_) = 0;                // the next chunk never taken
  std::uint64_t added_ GUARDED_BY(mutex_) = 0;               // chunks added to the list
  std::size_t handedBack_ GUARDED_BY(mutex_) = 0;            // slots in the handedBack state
  std::uint64_t linesReadThrough_ GUARDED_BY(mutex_) = 0;    // the furthest end of a chunk's last line read
  std::uint64_t linesReadThroughBy_ GUARDED_BY(mutex_) = 0;  // the chunk whose last line ends there
  unsigned helpersWorking_ GUARDED_BY(mutex_) = 0;           // helper threads that have not ended
  bool adding_ GUARDED_BY(mutex_) = false;                   // a worker is adding chunks
  bool memoryRanShort_ GUARDED_BY(mutex_) = false;           // a worker, the caller too, ran out of memory
  // Set under mutex_ by the adder or by the finish alone; read without it
  // by the chunk reads (ChunkBytes), to end early.
  std::atomic<bool> stop_ = false;
};

}  // namespace

TraceReadResult readCacheObjectsInChunks(std::FILE& trace, std::uint64_t size, const ReadSettings& settings,
                                         ParseText parse) {
  return ChunkedRead(trace, size, settings, parse).run();
}
