// Chunked reading on worker threads, the calling thread among them. A
// worker takes the next chunk from the job table, reads it with positional
// reads and scans it into a batch; then, unless another worker is at it, it
// adds the finished batches that come next in chunk order to the list and
// frees their slots. The table's slots bound how many chunks are held at
// once, so memory stays bounded however large the trace and however many
// the threads.
//
// Three chunks over one long line, 4 MiB each, the line from byte 100 of
// chunk 0 to byte 200 of chunk 2, read on three threads:
//   - thread A takes chunk 0, scans its lines and reads its last line on
//     past the chunk's end;
//   - thread B takes chunk 1: no line begins in it, it needs no slot once
//     read, and the long-line map notes whether it is plain (no marker, no
//     zero byte); thread C takes chunk 2, whose first line starts at 201;
//   - A, reading on at 4 MiB, asks the map where it may go on: past chunk
//     1 once B found it plain, else it reads chunk 1's bytes itself. While
//     another thread is at the chunk A comes to, A's read of chunk 0 pauses
//     and A goes back to its loop, takes the next chunk never taken and
//     reads it; once the chunk it came to is read, a thread goes on with
//     chunk 0 where it paused, so that the chunks of a giant line are
//     searched on all threads;
//   - A's chunk is added, then chunk 1 (nothing to add), then chunk 2.
// A worker whose allocation fails hands its chunk back (or its turn at
// adding: adding a batch again skips what it added already; the failure
// comes as std::bad_alloc, see allocation_failure.h) and ends; the
// run goes on with the others, and once none is left the calling thread
// reads the rest as one pass does. A trace that a read finds not cached
// is read ahead in file order by a thread of its own (read_ahead.h), and
// each chunk is read after it.
#include "chunked_reader.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <optional>

#include "allocation_failure.h"
#include "chunk_bytes.h"
#include "fatal.h"
#include "job_table.h"
#include "long_lines.h"
#include "mutex.h"
#include "object_batch.h"
#include "platform_file.h"
#include "read_ahead.h"
#include "thread_annotations.h"
#include "worker_threads.h"

namespace {

// A chunk's read in progress, which may pause and go on on another thread.
struct ChunkScan {
  ChunkScan(const ChunkBytes& chunkBytes, ObjectBatch& batch, std::size_t blockSize,
            std::function<PlainBytes()> readOn)
      : bytes(chunkBytes), onText([&batch](std::string_view text) { return batch.add(text); }),
        windows([this](char* into, std::size_t room) { return bytes.read(into, room); }, blockSize, std::move(readOn)),
        scan(onText) {}
  ChunkBytes bytes;
  const std::function<bool(std::string_view)> onText;
  BlockWindows windows;
  PausableScan scan;
};

// A chunk's work: its batch, its read while it lasts, and whether its reads
// failed.
struct ChunkWork {
  explicit ChunkWork(ParseText parse) : batch(parse) {}
  ObjectBatch batch;
  std::optional<ChunkScan> read;  // from the chunk's first read to its last, paused or not
  std::uint64_t awaited = 0;      // the read paused: the chunk another thread was at
  bool readFailed = false;
};
using ChunkSlot = JobTable<ChunkWork>::Slot;

// Chunks held in slots at once: as many as the threads may use, within the
// bound on all.
std::size_t slotsFor(std::uint64_t chunks, const ReadSettings& settings) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      {chunks, std::uint64_t{settings.threads} * settings.slotsPerThread, settings.mostChunksHeld}));
}

class ChunkedRead {
 public:
  ChunkedRead(std::FILE& trace, std::uint64_t size, const ReadSettings& settings, ParseText parse)
      : trace_(trace), size_(size), settings_(settings), parse_(parse),
        lines_(size, settings.chunkSize, settings.blockSize),
        jobs_(lines_.chunks(), slotsFor(lines_.chunks(), settings), parse) {}

  // The calling thread is one of the workers.
  TraceReadResult run() {
    // No more threads than slots, this one included (an empty file has none).
    const unsigned helpers = static_cast<unsigned>(
        std::min<std::uint64_t>(settings_.threads, std::max<std::uint64_t>(slotCount(), 1)) - 1);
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
    return takeResult();
  }

 private:
  std::size_t slotCount() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return jobs_.slots();
  }
  ChunkBytes bytesOf(std::uint64_t chunk, PositionalReader& file) const {
    const std::uint64_t begin = chunk * settings_.chunkSize;
    return ChunkBytes(file, begin, std::min(size_, begin + settings_.chunkSize), size_, stop_);
  }
  // Tells the progress how far the chunks added reach, without the lock.
  void reportAdded() REQUIRES(mutex_) {
    if (!settings_.onProgress) return;
    const std::uint64_t done = std::min(size_, jobs_.finished() * settings_.chunkSize);
    const MutexUnlock unlocked(mutex_);
    settings_.onProgress(done);
  }

  bool finished() const REQUIRES(mutex_) { return stop_ || jobs_.allFinished(); }
  // The next chunk to add is in a slot unless it held no line start.
  bool nextAddable() REQUIRES(mutex_) {
    return lines_.isLineLess(jobs_.finished()) || jobs_.readySlot(jobs_.finished()) != nullptr;
  }
  bool mayAdd() REQUIRES(mutex_) { return !turn_.taken() && !jobs_.allFinished() && nextAddable(); }

  ChunkSlot& takeChunk() REQUIRES(mutex_) {
    ChunkSlot& slot = jobs_.take();
    if (jobs_.allTaken()) changed_.notifyAll();  // nothing is left to wait for
    return slot;
  }
  // A slot stopped being worked on: a read paused for it may go on.
  void leftWorking() REQUIRES(mutex_) {
    if (jobs_.anyPaused()) changed_.notifyAll();
  }
  // A chunk in which no line begins has nothing to add: its slot is free
  // at once for a chunk further on.
  void releaseLineLess(ChunkSlot& slot, bool plain) REQUIRES(mutex_) {
    lines_.noteLineLess(slot.job, plain);
    slot.work.batch.clear();
    jobs_.release(slot);
    changed_.notifyOne();
    leftWorking();
  }
  void handBack(ChunkSlot& slot) REQUIRES(mutex_) {
    slot.work.read.reset();
    slot.work.batch.release();
    jobs_.handBack(slot);
    changed_.notifyAll();
  }

  bool work(bool caller) EXCLUDES(mutex_);
  void readChunk(ChunkSlot& slot, PositionalReader& file) REQUIRES(mutex_);
  PlainBytes readOn(ChunkWork& work) EXCLUDES(mutex_);
  void addReadyChunks() REQUIRES(mutex_) EXCLUDES(turn_);
  void finishAlone() EXCLUDES(mutex_);
  // Once every other thread has ended.
  TraceReadResult takeResult() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    const TakenTurn turn(turn_);
    return std::move(result_);
  }

  std::FILE& trace_;
  const std::uint64_t size_;
  const ReadSettings& settings_;
  const ParseText parse_;
  std::optional<ReadAhead> readAhead_;  // while the workers read
  Mutex mutex_;
  // The turn at adding chunks to the list, which one worker holds at a
  // time, without the lock while it adds a batch or reports progress.
  Turn turn_ GUARDED_BY(mutex_);
  TraceReadResult result_ GUARDED_BY(turn_);  // written only while holding the turn at adding
  LongLineMap lines_ GUARDED_BY(mutex_);
  JobTable<ChunkWork> jobs_ GUARDED_BY(mutex_);  // a slot's work is its worker's, without the lock
  // A slot became free or ready, a paused read may go on, work was handed
  // back, or the read ended.
  CondVar changed_;
  CondVar helperEnded_;  // the caller, out of memory, waits for the helpers to end
  unsigned helpersWorking_ GUARDED_BY(mutex_) = 0;  // helper threads that have not ended
  bool memoryRanShort_ GUARDED_BY(mutex_) = false;  // a worker, the caller too, ran out of memory
  // Set under mutex_ by the adder or by the finish alone; read without it
  // by the chunk reads (ChunkBytes), to end early.
  std::atomic<bool> stop_ = false;
};

// Reads chunks and adds them until the read is finished; a helper ends as
// soon as nothing is left to read. True when the caller is to read the rest
// alone (finishAlone), memory having run short.
bool ChunkedRead::work(bool caller) {
  PositionalReader file(trace_, true);
  file.whenNotCached([this](std::uint64_t offset) { readAhead_->awaitNotCached(offset); });
  MutexLock lock(mutex_);
  for (;;) {
    const auto alone = [this, caller]() REQUIRES(mutex_) { return caller && memoryRanShort_ && helpersWorking_ == 0; };
    changed_.wait(lock, [&]() REQUIRES(mutex_) {
      return finished() || alone() || mayAdd() || jobs_.resumable() != nullptr || jobs_.mayTake() ||
             (!caller && jobs_.allTaken());
    });
    ChunkSlot* const paused = jobs_.resumable();
    if (finished() || (!caller && !mayAdd() && paused == nullptr && !jobs_.mayTake())) break;
    if (alone()) return true;
    try {
      if (mayAdd()) {
        addReadyChunks();
      } else if (paused != nullptr) {
        jobs_.resume(*paused);
        readChunk(*paused, file);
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

// Reads the chunk of `slot` into it, or goes on where its read paused,
// without the lock; then adds what is ready unless another worker is
// adding. When an allocation fails, the chunk is handed back and the
// failure passed on.
void ChunkedRead::readChunk(ChunkSlot& slot, PositionalReader& file) {
  ChunkWork& work = slot.work;
  // Reading a chunk inside a line read through already, only to find no
  // line start, would read a giant line twice (W3 on two threads took
  // 541 ms against 384 on one, AMD EPYC VM).
  if (!work.read && lines_.insideLineReadThrough(slot.job)) {
    releaseLineLess(slot, false);
    if (!turn_.taken()) addReadyChunks();
    return;
  }
  ScanResult scan = ScanResult::complete;
  std::uint64_t linesEnd = 0;
  bool lineLess = false;
  bool plain = false;
  try {
    const MutexUnlock unlocked(mutex_);
    if (work.read) {
      work.read->bytes.readWith(file);
    } else {
      readAhead_->awaitChunk((slot.job + 1) * settings_.chunkSize);
      work.batch.clear();
      if (settings_.beforeChunkRead) settings_.beforeChunkRead(slot.job);
      work.read.emplace(bytesOf(slot.job, file), work.batch, settings_.blockSize,
                        [this, &work] { return readOn(work); });
    }
    scan = work.read->scan.run(work.read->windows);
    if (scan != ScanResult::paused) {
      linesEnd = work.read->bytes.linesEnd();
      lineLess = work.read->bytes.heldNoLine();
      plain = work.read->bytes.plain();
      work.read.reset();
    }
  } catch (const std::bad_alloc&) {
    // The lock is held again.
    handBack(slot);
    throw;
  }
  if (scan == ScanResult::paused) {
    jobs_.pause(slot, work.awaited);
    return;
  }
  work.readFailed = scan == ScanResult::readFailed;
  lines_.noteLinesEnd(slot.job, linesEnd);
  if (lineLess && !work.readFailed) {
    releaseLineLess(slot, plain);
  } else {
    jobs_.markReady(slot);
    leftWorking();
  }
  if (!turn_.taken()) addReadyChunks();
}

// Between the windows of a chunk that reads on through its last line:
// passes over the plain chunks that follow. While another thread is at the
// chunk it comes to then, the read pauses so that this thread may take
// other work rather than read the same bytes twice: two threads in step over a
// giant line read each chunk both, and JOIN on two threads took 168 ms
// against 135 on one (AMD EPYC VM, 15 cores, medians of 6).
PlainBytes ChunkedRead::readOn(ChunkWork& work) {
  ChunkBytes& bytes = work.read->bytes;
  if (!bytes.readingOn()) return PlainBytes::unknown;
  const MutexLock lock(mutex_);
  const LongLineMap::ReadOn next = lines_.readOnFrom(bytes.nextOffset());
  const bool passed = bytes.skipTo(next.from);
  if (stop_ || !jobs_.isWorkedOn(next.comesTo) || !jobs_.mayTake()) {
    return passed ? PlainBytes::passedOver : PlainBytes::unknown;
  }
  work.awaited = next.comesTo;
  return passed ? PlainBytes::passedOverThenNotYet : PlainBytes::notYet;
}

// Adds the ready chunks that come next in file order, the lock let go
// while a chunk is added and while the progress is told how far they
// reach. When an allocation fails (the progress's too), the turn at adding
// is given back and the failure passed on.
void ChunkedRead::addReadyChunks() {
  const TakenTurn turn(turn_);
  try {
    while (!stop_ && !jobs_.allFinished() && nextAddable()) {
      ChunkSlot* const slot = lines_.isLineLess(jobs_.finished()) ? nullptr : jobs_.readySlot(jobs_.finished());
      if (slot != nullptr) {
        {
          const MutexUnlock unlocked(mutex_);
          result_.objects.addAll(slot->work.batch.objects());
          result_.malformedLine = slot->work.batch.failure();
          result_.readFailed = slot->work.readFailed;
        }
        // Before anything else: nothing past this chunk may be added.
        if (result_.malformedLine || result_.readFailed) stop_ = true;
      }
      jobs_.finishNext(slot);
      // A slot freed lets one worker on: waking them all took a W2 run
      // without outputs on 15 threads from 80 to 88 ms, and W1 from 48 to
      // 54 ms (AMD EPYC VM, means of 40).
      if (finished()) {
        changed_.notifyAll();
      } else if (slot != nullptr) {
        changed_.notifyOne();
      }
      reportAdded();
    }
  } catch (const std::bad_alloc&) {
    // The lock is held again; the turn is given back on the way out.
    changed_.notifyAll();
    throw;
  }
}

// Once memory ran short and the helpers are joined, the calling thread
// reads the rest in file order as one pass does, adding each chunk's texts
// a small batch at a time; the chunks held are dropped and read again, so
// that it needs no more memory than one pass. Out of memory here, no
// thread is left to take the work.
void ChunkedRead::finishAlone() {
  PositionalReader file(trace_);
  const MutexLock lock(mutex_);  // no other thread is left to want it
  const TakenTurn turn(turn_);
  jobs_.dropAll([](ChunkWork& work) {
    work.read.reset();
    work.batch.release();
  });
  try {
    while (!finished()) {
      ChunkBytes bytes = bytesOf(jobs_.finished(), file);
      BlockWindows windows([&bytes](char* into, std::size_t room) { return bytes.read(into, room); },
                           settings_.blockSize);
      const BatchedScan scanned = addTextsInBatches(windows, result_.objects, parse_);
      result_.malformedLine = scanned.failure;
      result_.readFailed = scanned.scan == ScanResult::readFailed;
      if (result_.malformedLine || result_.readFailed) stop_ = true;
      jobs_.countFinished();
      reportAdded();
    }
  } catch (const std::bad_alloc&) {
    failAllocation();
  }
}

}  // namespace

TraceReadResult readCacheObjectsInChunks(std::FILE& trace, std::uint64_t size, const ReadSettings& settings,
                                         ParseText parse) {
  return ChunkedRead(trace, size, settings, parse).run();
}
