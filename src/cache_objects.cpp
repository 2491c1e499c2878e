// Records of distinct cache objects and their duplicate index.
#include "cache_objects.h"

#include <functional>

namespace {

std::string_view rebase(std::string_view field, std::string_view from, std::string_view to) {
  return to.substr(static_cast<std::size_t>(field.data() - from.data()), field.size());
}

}  // namespace

CacheObject::CacheObject(std::string_view sourceText, const CacheObjectFields& fields,
                         std::pmr::memory_resource* memory)
    : text(sourceText, memory) {
  connectionString = rebase(fields.connectionString, sourceText, text);
  dbtype = rebase(fields.dbtype, sourceText, text);
  objectType = rebase(fields.objectType, sourceText, text);
  objectName = rebase(fields.objectName, sourceText, text);
}

namespace {

std::uint64_t keyHash(const CacheObjectFields& fields) {
  const std::hash<std::string_view> hash;
  return hash(fields.objectName) ^ (hash(fields.connectionString) * 0x9E3779B97F4A7C15u);
}

bool sameKey(const CacheObjectFields& a, const CacheObjectFields& b) {
  return a.objectName == b.objectName && a.connectionString == b.connectionString;
}

}  // namespace

std::size_t CacheObjectList::Index::find(const CacheObjectFields& fields, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& probe = slots_[slot];
    if (probe.record == nullptr || (probe.hash == hash && sameKey(*probe.record, fields))) return slot;
  }
}

void CacheObjectList::Index::insert(std::size_t slot, const CacheObjectFields* record, std::uint64_t hash) {
  slots_[slot] = Slot{hash, record};
  if (++used_ * 2 > slots_.size()) grow();
}

void CacheObjectList::Index::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& entry : old) {
    if (entry.record == nullptr) continue;
    std::size_t slot = entry.hash & mask;
    while (slots_[slot].record != nullptr) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

bool CacheObjectList::isListed(const CacheObjectFields& fields) const {
  return index_.holds(index_.find(fields, keyHash(fields)));
}

bool CacheObjectList::add(std::string_view sourceText, const CacheObjectFields& fields) {
  const std::uint64_t hash = keyHash(fields);
  const std::size_t slot = index_.find(fields, hash);
  if (index_.holds(slot)) return false;
  const CacheObject& record = records_.emplace_front(sourceText, fields, arena_.get());
  index_.insert(slot, &record, hash);
  return true;
}
