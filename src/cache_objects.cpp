// Records of distinct cache objects, kept beside their texts in one arena.
#include "cache_objects.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "cache_object_index.h"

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
      index_(std::make_unique<CacheObjectIndex>()) {}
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

bool CacheObjectList::add(std::string_view sourceText, const CacheObjectFields& fields) {
  return add(ParsedObject{sourceText, fields, keyHash(fields)});
}

void CacheObjectList::addAll(std::span<const ParsedObject> objects) {
  for (std::size_t at = 0; at < objects.size(); ++at) {
    if (at + kSlotLead < objects.size()) index_->prefetchSlot(objects[at + kSlotLead].hash);
    if (at + kRecordLead < objects.size()) index_->prefetchRecord(objects[at + kRecordLead].hash);
    add(objects[at]);
  }
}

bool CacheObjectList::add(const ParsedObject& object) {
  const std::size_t slot = index_->find(object.fields, object.hash);
  if (index_->holds(slot)) return false;
  // The list's room, then the record's and the index's, before either
  // changes: a failed allocation leaves both as they were, so that adding
  // again after it neither lists an object twice nor leaves one out.
  if (records_.size() == records_.capacity()) records_.reserve(std::max<std::size_t>(16, records_.capacity() * 2));
  const std::size_t size = object.text.size();
  void* const place = arena_->allocate(sizeof(CacheObject) + size, alignof(CacheObject));
  char* const textCopy = static_cast<char*>(place) + sizeof(CacheObject);
  if (size != 0) std::memcpy(textCopy, object.text.data(), size);
  const std::string_view text(textCopy, size);
  const CacheObject* const record = std::construct_at(
      static_cast<CacheObject*>(place), CacheObject{rebaseFields(object.fields, object.text, text), text});
  index_->insert(slot, record, object.hash);
  records_.push_back(record);
  longestText_ = std::max(longestText_, size);
  longestName_ = std::max(longestName_, record->objectName.size());
  return true;
}
