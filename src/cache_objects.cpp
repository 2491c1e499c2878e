// Records of distinct cache objects, kept beside their texts in one arena.
#include "cache_objects.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Adding a record looks up the slot of the object this many places on,
// and the record in the slot of the one half as far on: their fetches from
// memory then overlap instead of each lookup waiting for its own. W2 on one
// thread took 59.4 ms at 16 and 8 against 80.1 ms with no look-ahead (AMD
// EPYC VM, 15 cores; bench/NOTES.md has the other leads).
constexpr std::size_t kSlotLead = 16;
constexpr std::size_t kRecordLead = 8;

}  // namespace

CacheObjectList::CacheObjectList()
    : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>(largeTableMemory())),
      memory_(std::make_unique<RecordMemory>()), index_(std::make_unique<CacheObjectIndex>()) {}
CacheObjectList::~CacheObjectList() = default;
CacheObjectList::CacheObjectList(CacheObjectList&&) noexcept = default;
CacheObjectList& CacheObjectList::operator=(CacheObjectList&&) noexcept = default;

std::uint64_t CacheObjectList::keyHash(const CacheObjectFields& fields) {
  const std::hash<std::string_view> hash;
  return hash(fields.objectName) ^ (hash(fields.connectionString) * 0x9E3779B97F4A7C15u);
}

bool CacheObjectList::isListed(const CacheObjectFields& fields) const {
  return index_->holds(index_->find(fields, keyHash(fields)));
}

std::size_t CacheObjectList::recordSize(std::size_t textSize) {
  const std::size_t bytes = sizeof(CacheObject) + textSize;
  return (bytes + alignof(CacheObject) - 1) / alignof(CacheObject) * alignof(CacheObject);
}

const CacheObject* CacheObjectList::makeRecord(void* place, std::string_view sourceText,
                                               const CacheObjectFields& fields) {
  char* const textCopy = static_cast<char*>(place) + sizeof(CacheObject);
  if (!sourceText.empty()) std::memcpy(textCopy, sourceText.data(), sourceText.size());
  const std::string_view text(textCopy, sourceText.size());
  return std::construct_at(static_cast<CacheObject*>(place), CacheObject{rebaseFields(fields, sourceText, text), text});
}

bool CacheObjectList::add(std::string_view sourceText, const CacheObjectFields& fields) {
  return add(sourceText, fields, keyHash(fields));
}

bool CacheObjectList::add(std::string_view sourceText, const CacheObjectFields& fields, std::uint64_t hash) {
  // Room in the list and its index, then the record, before either
  // changes: a failed allocation leaves both as they were, so that adding
  // again after it neither lists an object twice nor leaves one out. The
  // index grows before the slot is found, which growing would move.
  reserve(1, 0);
  const std::size_t slot = index_->find(fields, hash);
  if (index_->holds(slot)) return false;
  void* const place = arena_->allocate(recordSize(sourceText.size()), alignof(CacheObject));
  listRecord(slot, makeRecord(place, sourceText, fields), hash);
  return true;
}

std::size_t CacheObjectList::listRecord(std::size_t slot, const CacheObject* record, std::uint64_t hash) {
  slot = index_->insert(slot, record, hash);
  records_.push_back(record);
  longestText_ = std::max(longestText_, record->text.size());
  longestName_ = std::max(longestName_, record->objectName.size());
  return slot;
}

void CacheObjectList::reserve(std::size_t records, std::size_t blocks) {
  // Doubling, as the vectors would: reserving the bare need each time
  // would move them on every call.
  if (records_.size() + records > records_.capacity())
    records_.reserve(std::max(records_.size() + records, records_.capacity() * 2));
  if (adopted_.size() + blocks > adopted_.capacity())
    adopted_.reserve(std::max(adopted_.size() + blocks, adopted_.capacity() * 2));
  index_->reserve(records);
  if (records > linkedSlots_.capacity()) linkedSlots_.reserve(records);
}

namespace {

// Calls `add` on each of `records` in turn, the index slots and records
// its lookups need fetched from memory ahead.
template <class Add>
void addAhead(const CacheObjectIndex& index, std::span<const HashedRecord> records, const Add& add) {
  for (std::size_t at = 0; at < records.size(); ++at) {
    if (at + kSlotLead < records.size()) index.prefetchSlot(records[at + kSlotLead].hash);
    if (at + kRecordLead < records.size()) index.prefetchRecord(records[at + kRecordLead].hash);
    add(records[at]);
  }
}

}  // namespace

CacheObjectList::Linked CacheObjectList::link(std::span<const HashedRecord> records) {
  Linked linked;
  linkedSlots_.clear();
  addAhead(*index_, records, [&](const HashedRecord& made) {
    if (!link(*made.record, made.hash)) return;
    ++linked.records;
    linked.bytes += recordSize(made.record->text.size());
  });
  return linked;
}

void CacheObjectList::addCopies(std::span<const HashedRecord> records) {
  addAhead(*index_, records, [this](const HashedRecord& made) { add(made.record->text, *made.record, made.hash); });
}

bool CacheObjectList::link(const CacheObject& object, std::uint64_t hash) {
  const std::size_t slot = index_->find(object, hash);
  if (index_->holds(slot)) return false;
  linkedSlots_.push_back(listRecord(slot, &object, hash));
  return true;
}

void CacheObjectList::copyNewest(std::size_t linked) {
  if (linked == 0) return;
  const std::size_t first = records_.size() - linked;
  std::size_t bytes = 0;
  for (std::size_t at = first; at < records_.size(); ++at) bytes += recordSize(records_[at]->text.size());
  char* place = static_cast<char*>(arena_->allocate(bytes, alignof(CacheObject)));
  // The newest records are the last link's, in order, as are their slots.
  const std::size_t* slot = linkedSlots_.data() + linkedSlots_.size() - linked;
  for (std::size_t at = first; at < records_.size(); ++at) {
    const CacheObject& linkedRecord = *records_[at];
    const CacheObject* const copy = makeRecord(place, linkedRecord.text, linkedRecord);
    index_->replaceAt(*slot++, copy);
    records_[at] = copy;
    place += recordSize(linkedRecord.text.size());
  }
}

void CacheObjectList::adopt(MappedBlock block) { adopted_.push_back(std::move(block)); }

std::size_t CacheObjectList::indexRoom() const { return index_->room(); }

void CacheObjectList::growIndexInto(IndexTable table) { index_->growInto(std::move(table)); }
