// The memory that records are made in where their texts are read, and that
// the list keeps them in to its end: blocks of 2 MiB in huge pages where
// the system gives them, handed out in extents to the threads that make
// records, each filling an extent of its own. Many threads then fill few
// blocks, and what is partly used at once stays within an extent each.
#pragma once

#include <cstddef>
#include <vector>

#include "large_memory.h"
#include "mutex.h"
#include "thread_annotations.h"

// A stretch of record memory that one thread fills.
struct Extent {
  char* data = nullptr;
  std::size_t size = 0;
};

class RecordMemory {
 public:
  // Bytes of an extent handed out fresh; a record longer than a part of it
  // is made elsewhere (kLargeRecord), so that an extent ends with little
  // unused. Each slot holds one as it begins, in huge pages: at 256 KiB
  // the sparse W1 `-l -s` on all cores took 22.1 ms against 20.6 ms before,
  // at 64 KiB 20.9 against 20.8 ms (AMD EPYC VM, 15 cores, medians of 40
  // and 30, in turn; bench/NOTES.md has the rest).
  static constexpr std::size_t kExtentSize = std::size_t{64} << 10;
  static constexpr std::size_t kLargeRecord = kExtentSize / 4;

  RecordMemory() = default;
  RecordMemory(const RecordMemory&) = delete;
  RecordMemory& operator=(const RecordMemory&) = delete;
  ~RecordMemory();

  // An extent of at least kLargeRecord bytes: one given back, else fresh.
  // May throw std::bad_alloc.
  Extent take() EXCLUDES(mutex_);
  // Takes `extent` back for the next take; none of its bytes may be in use.
  // An extent shorter than kLargeRecord is kept out of use. Allocates
  // nothing.
  void giveBack(Extent extent) EXCLUDES(mutex_);
  // Gives the unused tail of the block extents were carved from last back
  // to the system; the next take carves a new block.
  void trim() EXCLUDES(mutex_);

 private:
  // An extent given back, holding the next one given back.
  struct FreeExtent {
    FreeExtent* next;
    std::size_t size;
  };

  Mutex mutex_;
  std::vector<MappedBlock> blocks_ GUARDED_BY(mutex_);
  std::size_t carvedOfLast_ GUARDED_BY(mutex_) = 0;  // bytes of blocks_.back() handed out
  FreeExtent* free_ GUARDED_BY(mutex_) = nullptr;
};
