// The cache-object lines of one stretch of a trace, split and hashed where
// they were read, waiting in file order to be added to the record list.
// Each object is kept once, at its first line: a later line of the same
// object would be dropped by the list anyway, and a stretch that repeats a
// few objects would otherwise hold every line of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cache_objects.h"
#include "check_failure.h"
#include "large_memory.h"
#include "record_memory.h"
#include "trace_scanner.h"

class ObjectBatch {
 public:
  // Records are made in extents of `memory`, a list's memory().
  explicit ObjectBatch(RecordMemory& memory) : memory_(memory) {}
  ObjectBatch(const ObjectBatch&) = delete;
  ObjectBatch& operator=(const ObjectBatch&) = delete;
  ~ObjectBatch() { release(); }

  // Splits `text` with parseCacheObjectText and makes a record of it, with
  // a copy of the text, and its hash, unless the batch holds its object
  // already. A malformed text is kept as the batch's failure instead, and
  // false returned: nothing after it may be added. May throw
  // std::bad_alloc.
  bool add(std::string_view text);

  // The distinct objects kept, in the order they were first added; their
  // records last until clear, release or the batch goes, unless handTo
  // lists them.
  std::span<const HashedRecord> objects() const { return objects_; }
  // The check that the first malformed text failed, if one was added.
  const std::optional<CheckFailure>& failure() const { return failure_; }
  // Bytes of text kept, duplicates not counted.
  std::size_t textBytes() const { return textBytes_; }

  // How the list takes the records it lists.
  enum class Keeping {
    // Where they were made, and the batch goes on filling its extent after
    // them; but when fewer than half the bytes kept are new to the list, as
    // copies.
    whereMade,
    // As copies side by side, and the batch makes its next records in
    // their place: a list of records made one stretch after another, most
    // of them new, then holds no records of objects listed already
    // between them, which the outputs would read past (W2 on one thread,
    // log and script, 112.1 ms copied against 117.0 ms kept where made,
    // AMD EPYC VM, 15 cores, medians of 40 in turn).
    copies,
  };
  // Adds the objects to `list`, whose memory the batch makes records in
  // (CacheObjectList::link), kept as `keeping` says, and empties the batch.
  // May throw std::bad_alloc before anything is added.
  void handTo(CacheObjectList& list, Keeping keeping);
  // Empties the batch, keeping its extents for the next stretch.
  void clear();
  // Empties the batch and gives back its extents, but for the records
  // listed; allocates nothing.
  void release();

 private:
  // Room for a record of `bytes`, aligned for a CacheObject.
  void* keep(std::size_t bytes);
  // The place in seen_ of the kept object with the key of `fields`, or the
  // empty place where it belongs.
  std::size_t findSeen(const CacheObjectFields& fields, std::uint64_t hash) const;
  // Makes seen_ twice as large, its entries moved to their new places.
  void growSeen();

  RecordMemory& memory_;
  std::vector<Extent> extents_;            // those of the objects kept, from [0], then spare ones
  std::size_t extentInUse_ = 0;            // index into extents_
  std::size_t usedInExtent_ = 0;           // bytes used of extents_[extentInUse_]
  std::size_t stretchUsed_ = 0;            // bytes of extents_[0] used before the objects kept, by records listed
  std::vector<MappedBlock> largeRecords_;  // a record longer than kLargeRecord, each on its own
  std::vector<HashedRecord> objects_;
  // The objects_ by key: open addressing, a power of two places at most
  // half full, each 0 or 1 + an index into objects_; empty until the first add.
  std::vector<std::uint32_t> seen_;
  static constexpr std::size_t kInitialSeen = 256;
  std::size_t textBytes_ = 0;
  std::size_t keptBytes_ = 0;  // of records and texts kept
  std::optional<CheckFailure> failure_;
};

// What addTextsInBatches read.
struct BatchedScan {
  ScanResult scan = ScanResult::complete;
  std::optional<CheckFailure> failure;  // the check of the first malformed text; the scan stopped there
};

// Scans the trace `windows` hand out and adds its objects to `list` in
// batches of about 64 KiB of text, whose lookups overlap, as copies: as
// much memory as one batch beside the list, however long the trace.
BatchedScan addTextsInBatches(TraceWindows& windows, CacheObjectList& list);
