// Reading a trace ahead of the threads that read it in chunks, in file
// order, where it is not in the system's cache: the disk then sees one
// sequential reader, with requests as large and in the same order as one
// thread's, however many threads scan. Chunks read on several threads at
// once make many short streams, which the system's read-ahead (one state
// for each open file) takes for random reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "mutex.h"
#include "platform_file.h"
#include "thread_annotations.h"
#include "worker_threads.h"

// Bytes the read ahead asks for at a time where it cannot fetch them
// without a copy (PositionalReader::fetchAt): `cat`'s reads, small enough
// for the system's own read-ahead to run ahead of them. A cold 1 GiB trace on
// 15 threads was then read in 270 requests of 3,884 KiB, against 1,787 of
// 587 KiB with no read ahead (AMD EPYC VM, 15 cores; bench/NOTES.md has the
// rest).
inline constexpr std::size_t kReadAheadBlock = std::size_t{128} << 10;
// Bytes the read ahead asks the cache about at once, and passes on at once
// to the chunk readers that wait for it: a chunk.
inline constexpr std::size_t kReadAheadStep = std::size_t{4} << 20;
// The most bytes read ahead past the furthest a chunk reader awaits, so
// that a trace scanned slower than the disk reads it is not all pulled into
// the cache before it is scanned, where a system short of memory would
// hand pages back before their chunk is read. A bound, not a measured
// choice: the chunks held (at most 32) reach 128 MiB.
inline constexpr std::uint64_t kReadAheadLead = std::uint64_t{64} << 20;

// How far past the last bytes read ahead the system may still be reading
// for them (its read-ahead: twice read_ahead_kb on the machine above):
// pages found cached there may be on their way, and passing over them
// would leave the system's read-ahead to the chunk readers.
inline constexpr std::uint64_t kSystemReadAheadReach = std::uint64_t{16} << 20;

// What the read ahead reads a trace through, on its thread: a
// PositionalReader of an opening of its own, or a test's stand-in.
class ReadAheadFile {
 public:
  virtual ~ReadAheadFile() = default;
  // As PositionalReader's.
  virtual std::optional<bool> cachedAt(std::uint64_t offset, std::size_t size) = 0;
  virtual std::optional<bool> fetchAt(std::uint64_t offset, std::size_t size) = 0;
  virtual std::optional<std::size_t> readAt(std::uint64_t offset, char* into, std::size_t size) = 0;
};

// A trace read in chunks is taken as cached until a chunk reader's read
// finds bytes that are not (PositionalReader::whenNotCached). Then the read
// ahead reads it from its start in file order, a step that the cache holds
// passed over unread, and chunk readers wait for it.
class ReadAhead {
 public:
  // For the regular file `trace` of `size` bytes; the thread waits until a
  // read finds the trace not cached.
  ReadAhead(std::FILE& trace, std::uint64_t size);
  // For tests: reads through `file`, which outlives this, on a thread of
  // its own, or on none unless `threadStarts`, as where the system gives none.
  ReadAhead(ReadAheadFile& file, std::uint64_t size, bool threadStarts = true);
  // Stops the read ahead and waits for its thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // A chunk reader found the bytes at `offset` not cached: the read ahead
  // starts unless it started before. Returns once it has read past them, or
  // has ended (its thread did not start, a read failed, or it was stopped):
  // they are then read as they come.
  void awaitNotCached(std::uint64_t offset) EXCLUDES(mutex_);
  // Before a chunk reader reads the bytes before `end`: once the read ahead
  // has started, returns when it has read past them, as awaitNotCached
  // does, so that the disk sees its reads alone.
  void awaitChunk(std::uint64_t end) EXCLUDES(mutex_);

 private:
  ReadAhead(std::FILE* trace, ReadAheadFile* file, std::uint64_t size, bool threadStarts);
  // The thread: waits until a read finds the trace not cached, then reads
  // it ahead through `file_`, or through an opening of its own of `trace_`.
  void readAhead() EXCLUDES(mutex_);
  void readAheadThrough(ReadAheadFile& file) EXCLUDES(mutex_);
  // Reads bytes [from, to) through `file` into `block` (kReadAheadBlock
  // bytes), dropping them: false when a read failed or the file ended.
  static bool readThrough(ReadAheadFile& file, char* block, std::uint64_t from, std::uint64_t to);
  // Waits until the read ahead passed `end` (at most the size), or has
  // ended; `lock` holds mutex_. Allocates: a reader out of memory hands its
  // chunk back.
  void awaitPassed(std::uint64_t end, MutexLock& lock) REQUIRES(mutex_);
  // Passes the read ahead on to `through` and wakes the chunk readers that
  // wait for it.
  void pass(std::uint64_t through) EXCLUDES(mutex_);
  // True once the read ahead may read bytes at `at`: no more than
  // kReadAheadLead past the furthest bytes awaited. False when it is to stop.
  bool awaitRoom(std::uint64_t at) EXCLUDES(mutex_);

  std::FILE* const trace_;     // the trace, or null for a test's file_
  ReadAheadFile* const file_;  // a test's, or null
  const std::uint64_t size_;
  Mutex mutex_;
  CondVar wanted_;  // a read found the trace not cached, or the read ahead is to stop
  // A chunk reader waiting for the read ahead to pass `end`.
  struct Waiter {
    std::uint64_t end;
    CondVar woken;
  };
  std::vector<Waiter*> waiters_ GUARDED_BY(mutex_);  // the chunk readers waiting, each woken alone
  CondVar roomAhead_;                                // awaited_ went on, or the read ahead is to stop
  std::uint64_t awaited_ GUARDED_BY(mutex_) = 0;     // the furthest end of the bytes chunk readers await
  // Written under mutex_ by the read ahead (passed_) and by the first
  // reader that finds the trace not cached (started_) or the destructor
  // (stopping_); read without it by the chunk readers before a chunk and by
  // the read ahead between steps.
  std::atomic<std::uint64_t> passed_ = 0;  // bytes before it were read ahead or cached
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> started_ = false;    // a read found the trace not cached
  std::optional<WorkerThreads> thread_;  // last, so that it ends before the fields it uses
};
