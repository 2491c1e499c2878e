// Batches of parsed cache-object lines. Records and their texts go into
// blocks that the list adopts, or that are kept for the next batch when
// the list copies their records, so that a steady run allocates little.
#include "object_batch.h"

#include <algorithm>
#include <new>
#include <variant>

#include "trace_reader.h"

namespace {

// The blocks a batch keeps its records in, one huge page each where the
// system gives them. A block goes on being filled by the batches that
// follow, through the list adopting it, so that one is partly used at a
// time.
constexpr std::size_t kRecordBlockSize = std::size_t{2} << 20;
// A longer record is kept in a block of its own, so that moving on to the
// next block leaves little of one unused.
constexpr std::size_t kLargeRecord = kRecordBlockSize / 8;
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

void ObjectBatch::handTo(CacheObjectList& list, bool leaveBlock) {
  list.reserve(objects_.size(), blocks_.empty() ? largeRecords_.size() : blockInUse_ + 1 + largeRecords_.size());
  const CacheObjectList::Linked linked = list.link(objects_);
  // Adopting blocks of records mostly listed already would keep them all:
  // a trace that repeats a few objects would cost as much as its lines.
  bool adopt = linked.records != 0 && linked.bytes * 2 >= keptBytes_;
  if (!adopt) {
    try {
      list.copyNewest(objects_, linked.records);
    } catch (const std::bad_alloc&) {
      adopt = true;  // which allocates nothing, and leaves no record linked outside the list's memory
    }
  }
  if (adopt) {
    adoptBlocks(list);
  } else {
    blockInUse_ = 0;
    usedInBlock_ = stretchUsed_;
  }
  largeRecords_.clear();
  if (leaveBlock && !blocks_.empty() && blocks_.front().listed) {
    list.trimAdopted(*blocks_.front().listed);
    blocks_.erase(blocks_.begin());
    usedInBlock_ = 0;
  }
  stretchUsed_ = usedInBlock_;
  std::fill(seen_.begin(), seen_.end(), 0);
  objects_.clear();
  textBytes_ = 0;
  keptBytes_ = 0;
  failure_.reset();
}

void ObjectBatch::adoptBlocks(CacheObjectList& list) {
  for (MappedBlock& large : largeRecords_) {
    const std::size_t size = large.size();
    list.adopt(std::move(large), size);
  }
  if (blocks_.empty()) return;
  for (std::size_t at = 0; at <= blockInUse_; ++at) {
    Block& block = blocks_[at];
    const std::size_t used = at == blockInUse_ ? usedInBlock_ : block.size;
    if (block.listed) {
      list.noteUsed(*block.listed, used);
    } else {
      block.listed = list.adopt(std::move(block.owned), used);
    }
  }
  // The full ones are the list's alone now; the batch goes on filling the last.
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(blockInUse_));
  blockInUse_ = 0;
}

void ObjectBatch::clear() {
  std::fill(seen_.begin(), seen_.end(), 0);
  objects_.clear();
  largeRecords_.clear();
  blockInUse_ = 0;
  usedInBlock_ = stretchUsed_;
  textBytes_ = 0;
  keptBytes_ = 0;
  failure_.reset();
}

void ObjectBatch::release() {
  clear();
  stretchUsed_ = 0;
  usedInBlock_ = 0;
  decltype(blocks_)().swap(blocks_);
  decltype(largeRecords_)().swap(largeRecords_);
  decltype(objects_)().swap(objects_);
  decltype(seen_)().swap(seen_);
}

void* ObjectBatch::keep(std::size_t bytes) {
  if (bytes > kLargeRecord) {
    MappedBlock block(bytes);
    largeRecords_.push_back(std::move(block));
    return largeRecords_.back().data();
  }
  if (blocks_.empty() || bytes > blocks_[blockInUse_].size - usedInBlock_) {
    const std::size_t next = blocks_.empty() ? 0 : blockInUse_ + 1;
    if (next == blocks_.size()) {
      MappedBlock block(kRecordBlockSize);
      char* const data = block.data();
      blocks_.push_back(Block{std::move(block), data, kRecordBlockSize, std::nullopt});
    }
    blockInUse_ = next;
    usedInBlock_ = 0;
  }
  void* const place = blocks_[blockInUse_].data + usedInBlock_;
  usedInBlock_ += bytes;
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
  ObjectBatch batch;
  BatchedScan result;
  result.scan = scanCacheObjectTexts(windows, [&](std::string_view text) {
    if (!batch.add(text)) return false;
    if (batch.textBytes() >= kSequentialBatchBytes) batch.handTo(list, false);
    return true;
  });
  result.failure = batch.failure();
  batch.handTo(list, true);
  return result;
}
