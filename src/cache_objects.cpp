// Records of distinct cache objects and their duplicate index.
#include "cache_objects.h"

#include <functional>

namespace {

std::string_view rebase(std::string_view field, std::string_view from, std::string_view to) {
  return to.substr(static_cast<std::size_t>(field.data() - from.data()), field.size());
}

}  // namespace

CacheObject::CacheObject(std::string_view sourceText, const CacheObjectFields& fields)
    : text(sourceText) {
  connectionString = rebase(fields.connectionString, sourceText, text);
  dbtype = rebase(fields.dbtype, sourceText, text);
  objectType = rebase(fields.objectType, sourceText, text);
  objectName = rebase(fields.objectName, sourceText, text);
}

std::size_t CacheObjectList::Key::operator()(const CacheObjectFields* fields) const {
  const std::hash<std::string_view> hash;
  return hash(fields->objectName) * 31 + hash(fields->connectionString);
}

bool CacheObjectList::Key::operator()(const CacheObjectFields* a,
                                      const CacheObjectFields* b) const {
  return a->objectName == b->objectName && a->connectionString == b->connectionString;
}

bool CacheObjectList::isListed(const CacheObjectFields& fields) const {
  return index_.contains(&fields);
}

bool CacheObjectList::add(std::string_view sourceText, const CacheObjectFields& fields) {
  if (isListed(fields)) return false;
  const CacheObject& record = records_.emplace_front(sourceText, fields);
  index_.insert(&record);
  return true;
}
