// The duplicate index of the record list: an open-addressing hash table
// keyed by (objectName, connectionString). The list's own; its table alone
// may be made ahead elsewhere (Table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "cache_object.h"
#include "large_memory.h"

// The hash sits beside the record pointer, so a probe touches a record only
// when the hashes agree: on 220,000 lookups the index's share of the run
// fell from 21 % (a node-based set) to 11 % (2 GHz Xeon VM).
class CacheObjectIndex {
  struct Slot {
    std::uint64_t hash = 0;
    const CacheObject* record = nullptr;
  };

 public:
  // Empty slots for a table of `records` records, made ahead of a growth
  // into them (growInto) on a thread other than the one that inserts, so
  // that the inserter faults none of their fresh pages in.
  class Table {
   public:
    explicit Table(std::size_t records, std::pmr::memory_resource* memory = largeTableMemory());
    // Records it holds at most half full.
    std::size_t room() const { return slots_.size() / 2; }
    // The room of a table made for `records` records.
    static std::size_t roomFor(std::size_t records);

   private:
    friend class CacheObjectIndex;
    std::pmr::vector<Slot> slots_;
  };

  // Slots taken from `memory`.
  explicit CacheObjectIndex(std::pmr::memory_resource* memory = largeTableMemory()) : slots_(kInitialSlots, memory) {}
  // The slot for `fields`: the one holding its record, or the empty one
  // where that record belongs.
  std::size_t find(const CacheObjectFields& fields, std::uint64_t hash) const;
  bool holds(std::size_t slot) const { return slots_[slot].record != nullptr; }
  // Puts `record` in the empty `slot` that find gave for it; grows the
  // table first where it would pass half full. A failed growth throws
  // std::bad_alloc and leaves the table as it was. Returns the slot it
  // holds the record in, until the table grows.
  std::size_t insert(std::size_t slot, const CacheObject* record, std::uint64_t hash);
  // Grows the table, if need be, so that `more` inserts do not grow it.
  void reserve(std::size_t more);
  // Records held before an insert grows the table.
  std::size_t room() const { return slots_.size() / 2; }
  // Moves the records into `table`, without allocating, where it is larger
  // and of the same memory; else drops it.
  void growInto(Table table);
  // Puts `to`, a record of the same key, in the place of the one `slot`
  // holds, which insert gave since the table last grew.
  void replaceAt(std::size_t slot, const CacheObject* to) { slots_[slot].record = to; }
  // Hints that the first slot find reads for `hash` is wanted soon.
  void prefetchSlot(std::uint64_t hash) const;
  // Once that slot has arrived: hints that the first record on the probe
  // from it with the same hash is wanted, if one is. Stopping at the first
  // slot left the record of every object whose slot another had taken
  // unfetched: W2 on one thread took 1.8 % longer so, W1 about the same
  // (AMD EPYC VM, family 25, 15 cores, medians of 31 in turn).
  void prefetchRecord(std::uint64_t hash) const;

 private:
  // The first empty slot on the probe of `hash`.
  std::size_t emptySlotFor(std::uint64_t hash) const;
  void grow();
  // Makes `grown`, empty and larger, the table, and moves the records into it.
  void moveInto(std::pmr::vector<Slot> grown);

  std::pmr::vector<Slot> slots_;  // a power of two, at most half full
  std::size_t used_ = 0;
  static constexpr std::size_t kInitialSlots = 1024;
};
