// Chunked reading as ordered work (ordered_work.h), the calling thread
// among the workers: a chunk's work reads it with positional reads and
// scans it into the batch of its slot; its finish adds the batch to the
// list, in chunk order. The slots bound how many chunks are held at once,
// so memory stays bounded however large the trace and however many the
// threads.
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
// adding: a batch's add fails before it lists any record) and ends; the
// run goes on with the others, and once none is left the calling thread
// reads the rest as one pass does, a chunk at a time. A trace that a read
// finds not cached is read ahead in file order by a thread of its own
// (read_ahead.h), and each chunk is read after it.
#include "chunked_reader.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "allocation_failure.h"
#include "chunk_bytes.h"
#include "index_ahead.h"
#include "long_lines.h"
#include "mutex.h"
#include "object_batch.h"
#include "ordered_work.h"
#include "platform_file.h"
#include "read_ahead.h"
#include "thread_annotations.h"

namespace {

// A chunk's read in progress, which may pause and go on on another thread.
struct ChunkScan {
  ChunkScan(const ChunkBytes& chunkBytes, ObjectBatch& batch, std::size_t blockSize, std::function<PlainBytes()> readOn)
      : bytes(chunkBytes), onText([&batch](std::string_view text) { return batch.add(text); }),
        windows([this](char* into, std::size_t room) { return bytes.read(into, room); }, blockSize, std::move(readOn)),
        scan(onText) {}
  ChunkBytes bytes;
  const std::function<bool(std::string_view)> onText;
  BlockWindows windows;
  PausableScan scan;
};

// A chunk's work, kept by slot: its batch, its read while it lasts, and
// whether its reads failed.
struct ChunkWork {
  explicit ChunkWork(RecordMemory& memory) : batch(memory) {}
  ObjectBatch batch;
  std::optional<ChunkScan> read;  // from the chunk's first read to its last, paused or not
  std::uint64_t awaited = 0;      // the read paused: the chunk another thread was at
  bool readFailed = false;
};

// What a thread that reads chunks keeps: an opening of the trace of its own.
struct ChunkReader final : OrderedWork::Worker {
  explicit ChunkReader(std::FILE& trace) : file(trace, true) {}
  PositionalReader file;
};

std::uint64_t chunksOf(std::uint64_t size, const ReadSettings& settings) {
  return (size + settings.chunkSize - 1) / settings.chunkSize;
}

// Chunks held in slots at once: as many as the threads may use, within the
// bound on all.
std::size_t slotsFor(std::uint64_t chunks, const ReadSettings& settings) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      {chunks, std::uint64_t{settings.threads} * settings.slotsPerThread, settings.mostChunksHeld}));
}

class ChunkedRead final : OrderedWork {
 public:
  ChunkedRead(std::FILE& trace, std::uint64_t size, const ReadSettings& settings, const ChunkReadSeam& seam)
      : OrderedWork(chunksOf(size, settings), slotsFor(chunksOf(size, settings), settings), Roles::allShare),
        trace_(trace), size_(size), settings_(settings), seam_(seam),
        lines_(size, settings.chunkSize, settings.blockSize), indexAhead_(result_.objects, settings.threads > 1) {
    for (std::size_t slot = 0; slot < slotCount(); ++slot) works_.emplace_back(result_.objects.memory());
  }

  TraceReadResult read() {
    // No more threads than slots, this one included (an empty file has none).
    const unsigned helpers =
        static_cast<unsigned>(std::min<std::uint64_t>(settings_.threads, std::max<std::size_t>(slotCount(), 1)) - 1);
    readAhead_.emplace(trace_, size_);
    run(helpers);
    return afterRun([this]() REQUIRES(turn_) {
      // No slot takes record memory any more.
      result_.objects.memory().trim();
      return std::move(result_);
    });
  }

 private:
  std::unique_ptr<Worker> startWorker() override {
    auto reader = std::make_unique<ChunkReader>(trace_);
    reader->file.whenNotCached([this](std::uint64_t offset) { readAhead_->awaitNotCached(offset); });
    return reader;
  }
  Worked work(std::uint64_t chunk, std::size_t slot, Worker* worker) override {
    const Worked worked = readChunk(chunk, works_[slot], static_cast<ChunkReader*>(worker)->file);
    if (worked.outcome == Worked::ready) indexAhead_.chunkReady(works_[slot].batch.objects().size());
    return worked;
  }
  // Adds the chunk's batch to the list, which keeps its records where
  // they were made.
  bool finish(std::uint64_t chunk, std::size_t slot) override REQUIRES(turn_) {
    ChunkWork& work = works_[slot];
    if (seam_.beforeChunkAdded) seam_.beforeChunkAdded(chunk);
    result_.malformedLine = work.batch.failure();
    result_.readFailed = work.readFailed;
    const std::size_t objects = work.batch.objects().size();
    indexAhead_.beforeAdd(objects, result_.objects);
    work.batch.handTo(result_.objects, ObjectBatch::Keeping::whereMade);
    indexAhead_.added(objects, result_.objects);
    return !result_.malformedLine && !result_.readFailed;
  }
  void forget(std::size_t slot) override {
    works_[slot].read.reset();
    works_[slot].batch.release();
  }
  // Reads the chunk as one pass does, adding its texts a small batch at a
  // time, so that the finish alone needs no more memory than one pass.
  bool finishWithoutSlot(std::uint64_t chunk) override REQUIRES(turn_) {
    PositionalReader file(trace_);
    ChunkBytes bytes = bytesOf(chunk, file);
    BlockWindows windows([&bytes](char* into, std::size_t room) { return bytes.read(into, room); },
                         settings_.blockSize);
    const BatchedScan scanned = addTextsInBatches(windows, result_.objects);
    result_.malformedLine = scanned.failure;
    result_.readFailed = scanned.scan == ScanResult::readFailed;
    return !result_.malformedLine && !result_.readFailed;
  }
  void helpersJoined() override {
    readAhead_.reset();
    indexAhead_.stop();
  }
  // Tells the progress how far the chunks added reach, and what they held.
  void reportFinished(std::uint64_t chunks) override REQUIRES(turn_) {
    if (settings_.onProgress)
      settings_.onProgress(std::min(size_, chunks * settings_.chunkSize), result_.objects.size());
  }

  ChunkBytes bytesOf(std::uint64_t chunk, PositionalReader& file) const {
    const std::uint64_t begin = chunk * settings_.chunkSize;
    return ChunkBytes(file, begin, std::min(size_, begin + settings_.chunkSize), size_, stopped(),
                      settings_.blocksRead);
  }
  // Reading a chunk inside a line read through already, only to find no
  // line start, would read a giant line twice (W3 on two threads took
  // 541 ms against 384 on one, AMD EPYC VM): such a chunk is noted as
  // holding no line start, unread.
  bool passOverInsideLineReadThrough(std::uint64_t chunk) EXCLUDES(linesMutex_) {
    const MutexLock lock(linesMutex_);
    if (!lines_.insideLineReadThrough(chunk)) return false;
    lines_.noteLineLess(chunk, false);
    return true;
  }
  Worked readChunk(std::uint64_t chunk, ChunkWork& work, PositionalReader& file) EXCLUDES(linesMutex_);
  PlainBytes readOn(ChunkWork& work) EXCLUDES(linesMutex_);

  std::FILE& trace_;
  const std::uint64_t size_;
  const ReadSettings& settings_;
  const ChunkReadSeam& seam_;
  TraceReadResult result_ GUARDED_BY(turn_);  // written only while holding the turn at adding
  // By slot; a deque, as a read holds its batch's address. After result_,
  // as a batch gives its record memory back to the list as it goes.
  std::deque<ChunkWork> works_;
  std::optional<ReadAhead> readAhead_;  // while the workers read
  Mutex linesMutex_;
  LongLineMap lines_ GUARDED_BY(linesMutex_);
  IndexAhead indexAhead_;  // the list's next index table, made by the readers
};

// Reads `chunk` into the batch of its slot's `work` through this thread's
// `file`, or goes on where its read paused. A chunk in which no line begins
// has nothing to add: its slot is free at once for a chunk further on.
OrderedWork::Worked ChunkedRead::readChunk(std::uint64_t chunk, ChunkWork& work, PositionalReader& file) {
  if (work.read) {
    work.read->bytes.readWith(file);
  } else if (passOverInsideLineReadThrough(chunk)) {
    work.batch.clear();
    return {Worked::empty};
  } else {
    readAhead_->awaitChunk((chunk + 1) * settings_.chunkSize);
    work.batch.clear();
    if (seam_.beforeChunkRead) seam_.beforeChunkRead(chunk);
    work.read.emplace(bytesOf(chunk, file), work.batch, settings_.blockSize, [this, &work] { return readOn(work); });
  }
  const ScanResult scan = work.read->scan.run(work.read->windows);
  if (scan == ScanResult::paused) return {Worked::paused, work.awaited};
  const ChunkBytes& bytes = work.read->bytes;
  work.readFailed = scan == ScanResult::readFailed;
  const bool lineLess = bytes.heldNoLine() && !work.readFailed;
  {
    const MutexLock lock(linesMutex_);
    lines_.noteLinesEnd(chunk, bytes.linesEnd());
    if (lineLess) lines_.noteLineLess(chunk, bytes.plain());
  }
  work.read.reset();
  if (!lineLess) return {Worked::ready};
  work.batch.clear();
  return {Worked::empty};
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
  const LongLineMap::ReadOn next = [&] {
    const MutexLock lock(linesMutex_);
    return lines_.readOnFrom(bytes.nextOffset());
  }();
  const bool passed = bytes.skipTo(next.from);
  if (!worthPausingFor(next.comesTo)) return passed ? PlainBytes::passedOver : PlainBytes::unknown;
  work.awaited = next.comesTo;
  return passed ? PlainBytes::passedOverThenNotYet : PlainBytes::notYet;
}

}  // namespace

TraceReadResult readCacheObjectsInChunks(std::FILE& trace, std::uint64_t size, const ReadSettings& settings,
                                         const ChunkReadSeam& seam) {
  return ChunkedRead(trace, size, settings, seam).read();
}
