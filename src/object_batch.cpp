// Batches of parsed cache-object lines. Records and their texts are made in
// the list's memory, where the list keeps them, or the next batch makes its
// own in their place once the list copied them.
#include "object_batch.h"

#include <algorithm>
#include <new>
#include <variant>

#include "trace_reader.h"

namespace {

// The texts of a pass over a trace are added to the list in batches of
// about this size: W2 on one thread took 56.8 ms at 64 KiB against
// 59.2 ms at 256 KiB and 70.9 ms at 16 KiB (AMD EPYC VM, 15 cores).
constexpr std::size_t kSequentialBatchBytes = std::size_t{64} << 10;

}  // namespace

bool ObjectBatch::add(std::string_view text) {
  const auto parsed = parseCacheObjectText(text);
  if (const auto* failure = std::get_if<CheckFailure>(&parsed)) {
    failure_ = *failure;
    return false;
  }
  const auto& fields = std::get<CacheObjectFields>(parsed);
  const std::uint64_t hash = CacheObjectList::keyHash(fields);
  if (seen_.empty()) seen_.resize(kInitialSeen);
  const std::size_t place = findSeen(fields, hash);
  if (seen_[place] != 0) return true;
  const std::size_t bytes = CacheObjectList::recordSize(text.size());
  objects_.push_back(HashedRecord{CacheObjectList::makeRecord(keep(bytes), text, fields), hash});
  seen_[place] = static_cast<std::uint32_t>(objects_.size());
  textBytes_ += text.size();
  keptBytes_ += bytes;
  if (objects_.size() * 2 > seen_.size()) growSeen();
  return true;
}

void ObjectBatch::handTo(CacheObjectList& list, Keeping keeping) {
  if (keeping == Keeping::copies) {
    // A failed allocation leaves copies listed alone.
    list.addCopies(objects_);
    clear();
    return;
  }
  list.reserve(objects_.size(), largeRecords_.size());
  const CacheObjectList::Linked linked = list.link(objects_);
  // Keeping records mostly listed already where they were made would keep
  // them all: a trace that repeats a few objects would cost as much memory
  // as its lines.
  bool kept = linked.records != 0 && linked.bytes * 2 >= keptBytes_;
  if (!kept) {
    try {
      list.copyNewest(linked.records);
    } catch (const std::bad_alloc&) {
      kept = true;  // which allocates nothing, and lists no record outside the list's memory
    }
  }
  if (kept) {
    for (MappedBlock& large : largeRecords_) list.adopt(std::move(large));
    // The full extents are the list's alone now; the batch goes on filling the last.
    extents_.erase(extents_.begin(),
                   extents_.begin() + static_cast<std::ptrdiff_t>(std::min(extentInUse_, extents_.size())));
    stretchUsed_ = usedInExtent_;
  }
  clear();
}

void ObjectBatch::clear() {
  std::fill(seen_.begin(), seen_.end(), 0);
  objects_.clear();
  largeRecords_.clear();
  extentInUse_ = 0;
  usedInExtent_ = stretchUsed_;
  textBytes_ = 0;
  keptBytes_ = 0;
  failure_.reset();
}

void ObjectBatch::release() {
  clear();
  for (std::size_t at = 0; at < extents_.size(); ++at) {
    const std::size_t used = at == 0 ? stretchUsed_ : 0;
    memory_.giveBack(Extent{extents_[at].data + used, extents_[at].size - used});
  }
  stretchUsed_ = 0;
  usedInExtent_ = 0;
  decltype(extents_)().swap(extents_);
  decltype(largeRecords_)().swap(largeRecords_);
  decltype(objects_)().swap(objects_);
  decltype(seen_)().swap(seen_);
}

void* ObjectBatch::keep(std::size_t bytes) {
  if (bytes > RecordMemory::kLargeRecord) {
    MappedBlock block(bytes);
    largeRecords_.push_back(std::move(block));
    return largeRecords_.back().data();
  }
  if (extents_.empty() || bytes > extents_[extentInUse_].size - usedInExtent_) {
    const std::size_t next = extents_.empty() ? 0 : extentInUse_ + 1;
    if (next == extents_.size()) {
      extents_.reserve(extents_.size() + 1);
      extents_.push_back(memory_.take());
    }
    extentInUse_ = next;
    usedInExtent_ = 0;
  }
  void* const place = extents_[extentInUse_].data + usedInExtent_;
  usedInExtent_ += bytes;
  return place;
}

std::size_t ObjectBatch::findSeen(const CacheObjectFields& fields, std::uint64_t hash) const {
  const std::size_t mask = seen_.size() - 1;
  for (std::size_t place = hash & mask;; place = (place + 1) & mask) {
    if (seen_[place] == 0) return place;
    const HashedRecord& object = objects_[seen_[place] - 1];
    if (object.hash == hash && object.record->objectName == fields.objectName &&
        object.record->connectionString == fields.connectionString) {
      return place;
    }
  }
}

void ObjectBatch::growSeen() {
  std::vector<std::uint32_t> grown(seen_.size() * 2);
  const std::size_t mask = grown.size() - 1;
  for (std::uint32_t entry = 1; entry <= objects_.size(); ++entry) {
    std::size_t place = objects_[entry - 1].hash & mask;
    while (grown[place] != 0) place = (place + 1) & mask;
    grown[place] = entry;
  }
  seen_.swap(grown);
}

BatchedScan addTextsInBatches(TraceWindows& windows, CacheObjectList& list) {
  ObjectBatch batch(list.memory());
  BatchedScan result;
  result.scan = scanCacheObjectTexts(windows, [&](std::string_view text) {
    if (!batch.add(text)) return false;
    if (batch.textBytes() >= kSequentialBatchBytes) batch.handTo(list, ObjectBatch::Keeping::copies);
    return true;
  });
  result.failure = batch.failure();
  batch.handTo(list, ObjectBatch::Keeping::copies);
  return result;
}
