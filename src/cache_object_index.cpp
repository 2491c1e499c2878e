// Open addressing with linear probing; the table doubles past half full.
#include "cache_object_index.h"

#include <algorithm>
#include <bit>

namespace {

void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// The dbtype and objectType take no part, so texts that differ only there count as one object.
bool sameKey(const CacheObjectFields& a, const CacheObjectFields& b) {
  return a.objectName == b.objectName && a.connectionString == b.connectionString;
}

// A record and a text of usual length span this many bytes; a longer text
// is fetched when it is compared.
constexpr std::size_t kPrefetchedRecordBytes = 256;
constexpr std::size_t kCacheLine = 64;

}  // namespace

// Ends only because insert keeps at least half the slots empty: a probe meets its key or a gap.
std::size_t CacheObjectIndex::find(const CacheObjectFields& fields, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  // With 1024 slots, a hash of 2047 starts at slot 1023 and goes on at slot 0.
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& probe = slots_[slot];
    if (probe.record == nullptr || (probe.hash == hash && sameKey(*probe.record, fields))) return slot;
  }
}

std::size_t CacheObjectIndex::insert(std::size_t slot, const CacheObject* record, std::uint64_t hash) {
  // Grown before the record is placed: a table filled on after each failed
  // growth would at last have no empty slot, and find would never end.
  if ((used_ + 1) * 2 > slots_.size()) {
    grow();
    slot = emptySlotFor(hash);
  }
  slots_[slot] = Slot{hash, record};
  ++used_;
  return slot;
}

std::size_t CacheObjectIndex::emptySlotFor(std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  while (slots_[slot].record != nullptr) slot = (slot + 1) & mask;
  return slot;
}

void CacheObjectIndex::reserve(std::size_t more) {
  while ((used_ + more) * 2 > slots_.size()) grow();
}

void CacheObjectIndex::prefetchSlot(std::uint64_t hash) const { prefetch(&slots_[hash & (slots_.size() - 1)]); }

void CacheObjectIndex::prefetchRecord(std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t place = hash & mask;
  while (slots_[place].record != nullptr && slots_[place].hash != hash) place = (place + 1) & mask;
  const Slot& slot = slots_[place];
  if (slot.record == nullptr) return;
  const char* const record = reinterpret_cast<const char*>(slot.record);
  for (std::size_t offset = 0; offset < kPrefetchedRecordBytes; offset += kCacheLine) prefetch(record + offset);
}

CacheObjectIndex::Table::Table(std::size_t records, std::pmr::memory_resource* memory)
    : slots_(roomFor(records) * 2, memory) {}

std::size_t CacheObjectIndex::Table::roomFor(std::size_t records) {
  return std::bit_ceil(std::max(records * 2, kInitialSlots)) / 2;
}

void CacheObjectIndex::growInto(Table table) {
  if (table.slots_.size() > slots_.size() && table.slots_.get_allocator() == slots_.get_allocator())
    moveInto(std::move(table.slots_));
}

// Allocates before anything changes: a failed growth leaves the table as it was.
void CacheObjectIndex::grow() { moveInto(std::pmr::vector<Slot>(slots_.size() * 2, slots_.get_allocator())); }

void CacheObjectIndex::moveInto(std::pmr::vector<Slot> grown) {
  grown.swap(slots_);
  for (const Slot& entry : grown) {
    if (entry.record != nullptr) slots_[emptySlotFor(entry.hash)] = entry;
  }
}
