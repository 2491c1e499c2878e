// Batches of parsed cache-object lines. Texts go into blocks that are kept
// from one batch to the next, so a steady run allocates nothing.
#include "object_batch.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "trace_reader.h"

namespace {

// The blocks a batch keeps its texts in: W2 on one thread took 56.8 ms at
// 64 KiB against 57.3 ms at 256 KiB and 73.3 ms at 16 KiB (AMD EPYC VM,
// 15 cores; bench/NOTES.md has the rest).
constexpr std::size_t kTextBlockSize = std::size_t{64} << 10;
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
  const std::string_view copy = keep(text);
  objects_.push_back(ParsedObject{copy, rebaseFields(fields, text, copy), hash});
  seen_[place] = static_cast<std::uint32_t>(objects_.size());
  textBytes_ += text.size();
  if (objects_.size() * 2 > seen_.size()) growSeen();
  return true;
}

void ObjectBatch::clear() {
  std::fill(seen_.begin(), seen_.end(), 0);
  objects_.clear();
  largeTexts_.clear();
  blockInUse_ = 0;
  usedInBlock_ = 0;
  textBytes_ = 0;
  failure_.reset();
}

void ObjectBatch::release() {
  clear();
  decltype(blocks_)().swap(blocks_);
  decltype(largeTexts_)().swap(largeTexts_);
  decltype(objects_)().swap(objects_);
  decltype(seen_)().swap(seen_);
}

std::string_view ObjectBatch::keep(std::string_view text) {
  if (text.empty()) return {};
  char* place;
  if (text.size() > kTextBlockSize) {
    largeTexts_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    place = largeTexts_.back().get();
  } else {
    if (blocks_.empty() || text.size() > kTextBlockSize - usedInBlock_) {
      if (!blocks_.empty()) ++blockInUse_;
      usedInBlock_ = 0;
      if (blockInUse_ == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<char[]>(kTextBlockSize));
    }
    place = blocks_[blockInUse_].get() + usedInBlock_;
    usedInBlock_ += text.size();
  }
  std::memcpy(place, text.data(), text.size());
  return {place, text.size()};
}

std::size_t ObjectBatch::findSeen(const CacheObjectFields& fields, std::uint64_t hash) const {
  const std::size_t mask = seen_.size() - 1;
  for (std::size_t place = hash & mask;; place = (place + 1) & mask) {
    if (seen_[place] == 0) return place;
    const ParsedObject& object = objects_[seen_[place] - 1];
    if (object.hash == hash && object.fields.objectName == fields.objectName &&
        object.fields.connectionString == fields.connectionString) {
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
  const auto addBatch = [&list, &batch] {
    list.addAll(batch.objects());
    batch.clear();
  };
  BatchedScan result;
  result.scan = scanCacheObjectTexts(windows, [&](std::string_view text) {
    if (!batch.add(text)) return false;
    if (batch.textBytes() >= kSequentialBatchBytes) addBatch();
    return true;
  });
  result.failure = batch.failure();
  addBatch();
  return result;
}
