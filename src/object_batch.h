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
#include "trace_scanner.h"

class ObjectBatch {
 public:
  // Splits `text` with parseCacheObjectText and keeps a copy with its
  // fields and hash, unless the batch holds its object already. A malformed
  // text is kept as the batch's failure instead, and false returned:
  // nothing after it may be added.
  bool add(std::string_view text);

  // The distinct objects kept, in the order they were first added; their
  // views last until clear or the batch goes.
  std::span<const ParsedObject> objects() const { return objects_; }
  // The check that the first malformed text failed, if one was added.
  const std::optional<CheckFailure>& failure() const { return failure_; }
  // Bytes of text kept, duplicates not counted.
  std::size_t textBytes() const { return textBytes_; }

  // Empties the batch, keeping its memory for the next stretch.
  void clear();
  // Empties the batch and frees its memory; allocates nothing.
  void release();

 private:
  // Copies `text` into storage that does not move while the batch lives.
  std::string_view keep(std::string_view text);
  // The place in seen_ of the kept object with the key of `fields`, or the
  // empty place where it belongs.
  std::size_t findSeen(const CacheObjectFields& fields, std::uint64_t hash) const;
  // Makes seen_ twice as large, its entries moved to their new places.
  void growSeen();

  std::vector<std::unique_ptr<char[]>> blocks_;      // texts, a block after another
  std::size_t blockInUse_ = 0;                       // index into blocks_
  std::size_t usedInBlock_ = 0;                      // bytes used of blocks_[blockInUse_]
  std::vector<std::unique_ptr<char[]>> largeTexts_;  // a text longer than a block, each on its own
  std::vector<ParsedObject> objects_;
  // The objects_ by key: open addressing, a power of two places at most
  // half full, each 0 or 1 + an index into objects_; empty until the first add.
  std::vector<std::uint32_t> seen_;
  static constexpr std::size_t kInitialSeen = 256;
  std::size_t textBytes_ = 0;
  std::optional<CheckFailure> failure_;
};

// What addTextsInBatches read.
struct BatchedScan {
  ScanResult scan = ScanResult::complete;
  std::optional<CheckFailure> failure;  // the check of the first malformed text; the scan stopped there
};

// Scans the trace `windows` hand out and adds its objects to `list` in
// batches of about 64 KiB of text, whose lookups overlap: as much memory as
// one batch, however long the trace.
BatchedScan addTextsInBatches(TraceWindows& windows, CacheObjectList& list);
