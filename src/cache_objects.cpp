// Records of distinct cache objects and their duplicate index.
#include "cache_objects.h"

#include <cstring>
#include <functional>

namespace {

std::string_view rebase(std::string_view field, std::string_view from, std::string_view to) {
  return {to.data() + (field.data() - from.data()), field.size()};
}

// `fields`, views into `from`, as the same views into `to`, a copy of it.
CacheObjectFields rebase(const CacheObjectFields& fields, std::string_view from, std::string_view to) {
  return {rebase(fields.connectionString, from, to), rebase(fields.dbtype, from, to),
          rebase(fields.objectType, from, to), rebase(fields.objectName, from, to)};
}

// Copies `text` to `to` and returns the copy.
std::string_view copyText(std::string_view text, char* to) {
  if (!text.empty()) std::memcpy(to, text.data(), text.size());
  return {to, text.size()};
}

std::uint64_t keyHash(const CacheObjectFields& fields) {
  const std::hash<std::string_view> hash;
  return hash(fields.objectName) ^ (hash(fields.connectionString) * 0x9E3779B97F4A7C15u);
}

bool sameKey(const CacheObjectFields& a, const CacheObjectFields& b) {
  return a.objectName == b.objectName && a.connectionString == b.connectionString;
}

void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// A record and a text of usual length span this many bytes; a longer text
// is fetched when it is compared.
constexpr std::size_t kPrefetchedRecordBytes = 256;
constexpr std::size_t kCacheLine = 64;

// A batch holds at most this many records, and texts up to this size in
// all; a longer text is added on its own. Looking up 16 at a time, their
// slots and records fetched ahead, took a run over 220,000 cache-object
// lines from 222 to 192 ms (medians of 31); 8, 32 and 64 did no better.
constexpr std::size_t kBatchRecords = 16;
constexpr std::size_t kBatchTextBytes = std::size_t{64} << 10;

}  // namespace

std::size_t CacheObjectList::Index::find(const CacheObjectFields& fields, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& probe = slots_[slot];
    if (probe.record == nullptr || (probe.hash == hash && sameKey(*probe.record, fields))) return slot;
  }
}

void CacheObjectList::Index::insert(std::size_t slot, const CacheObject* record, std::uint64_t hash) {
  slots_[slot] = Slot{hash, record};
  if (++used_ * 2 > slots_.size()) grow();
}

void CacheObjectList::Index::prefetchSlot(std::uint64_t hash) const { prefetch(&slots_[hash & (slots_.size() - 1)]); }

void CacheObjectList::Index::prefetchRecord(std::uint64_t hash) const {
  const Slot& slot = slots_[hash & (slots_.size() - 1)];
  if (slot.record == nullptr || slot.hash != hash) return;
  const char* const record = reinterpret_cast<const char*>(slot.record);
  for (std::size_t offset = 0; offset < kPrefetchedRecordBytes; offset += kCacheLine) prefetch(record + offset);
}

void CacheObjectList::Index::grow() {
  std::pmr::vector<Slot> old(slots_.size() * 2, largeTableMemory());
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
  return add(sourceText, fields, keyHash(fields));
}

bool CacheObjectList::add(std::string_view sourceText, const CacheObjectFields& fields, std::uint64_t hash) {
  const std::size_t slot = index_.find(fields, hash);
  if (index_.holds(slot)) return false;
  void* const place = arena_->allocate(sizeof(CacheObject) + sourceText.size(), alignof(CacheObject));
  const std::string_view text = copyText(sourceText, static_cast<char*>(place) + sizeof(CacheObject));
  const CacheObject* const record =
      std::construct_at(static_cast<CacheObject*>(place), CacheObject{rebase(fields, sourceText, text), text});
  records_.push_back(record);
  index_.insert(slot, record, hash);
  return true;
}

CacheObjectList::Batch::Batch(CacheObjectList& list)
    : list_(list), texts_(std::make_unique_for_overwrite<char[]>(kBatchTextBytes)) {
  pending_.reserve(kBatchRecords);
}

CacheObjectList::Batch::~Batch() { addPending(); }

void CacheObjectList::Batch::add(std::string_view sourceText, const CacheObjectFields& fields) {
  if (sourceText.size() > kBatchTextBytes - textsUsed_ || pending_.size() == kBatchRecords) addPending();
  if (sourceText.size() > kBatchTextBytes) {
    list_.add(sourceText, fields);
    return;
  }
  const std::string_view text = copyText(sourceText, texts_.get() + textsUsed_);
  textsUsed_ += text.size();
  const CacheObjectFields copied = rebase(fields, sourceText, text);
  const std::uint64_t hash = keyHash(copied);
  list_.index_.prefetchSlot(hash);
  pending_.push_back(Pending{text, copied, hash});
}

void CacheObjectList::Batch::addPending() {
  for (const Pending& pending : pending_) list_.index_.prefetchRecord(pending.hash);
  for (const Pending& pending : pending_) list_.add(pending.text, pending.fields, pending.hash);
  pending_.clear();
  textsUsed_ = 0;
}
