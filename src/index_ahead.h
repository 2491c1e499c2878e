// The record list's next index table, made while chunks are read and
// before their adds need it: the threads that read make it, so that the
// one adding in chunk order only moves the records over. W2's 256 MiB on
// 15 threads spent 3.5-15 ms of its 24 ms read faulting fresh tables in
// on that one thread, beside readers faulting their own pages (AMD EPYC
// VM, family 25).
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

#include "cache_objects.h"
#include "mutex.h"
#include "thread_annotations.h"

class IndexAhead {
 public:
  // For `list`, as it is; makes tables only while `enabled`: with one
  // thread it would make them on the thread that adds.
  IndexAhead(const CacheObjectList& list, bool enabled)
      : enabled_(enabled), listed_(list.size()), room_(list.indexRoom()) {}

  // On the thread that read it: a chunk of `objects` objects is ready to
  // be added. Makes the table of the index's next growth, where the index
  // would not hold all the list may hold once the chunks ready are added.
  // A table that memory cannot be found for is not made.
  void chunkReady(std::size_t objects) EXCLUDES(mutex_);
  // On the thread that adds, before a chunk of `objects` objects is added
  // to `list`: grows its index into the table made, where the add would
  // grow it.
  void beforeAdd(std::size_t objects, CacheObjectList& list) EXCLUDES(mutex_);
  // After that add: what the list holds now.
  void added(std::size_t objects, const CacheObjectList& list);
  // Drops the table made, and makes none from now on: no thread reads
  // beside the one adding.
  void stop() EXCLUDES(mutex_);

 private:
  std::atomic<bool> enabled_;
  std::atomic<std::size_t> ready_ = 0;  // objects of the chunks ready and not yet added
  std::atomic<std::size_t> listed_;     // the list's records after the last add
  std::atomic<std::size_t> room_;       // the index's, after the last add
  Mutex mutex_;
  std::optional<CacheObjectList::IndexTable> made_ GUARDED_BY(mutex_);
  std::size_t making_ GUARDED_BY(mutex_) = 0;  // room of the table a thread is making
};
