// Batches of parsed cache-object lines. Texts go into blocks that are kept
// from one batch to the next, so a steady run allocates nothing.
#include "object_batch.h"

#include <cstring>
#include <variant>

#include "trace_reader.h"

namespace {

constexpr std::size_t kTextBlockSize = std::size_t{64} << 10;

}  // namespace

bool ObjectBatch::add(std::string_view text) {
  const auto parsed = parseCacheObjectText(text);
  if (const auto* failure = std::get_if<CheckFailure>(&parsed)) {
    failure_ = *failure;
    return false;
  }
  const auto& fields = std::get<CacheObjectFields>(parsed);
  const std::string_view copy = keep(text);
  const CacheObjectFields kept = rebaseFields(fields, text, copy);
  objects_.push_back(ParsedObject{copy, kept, CacheObjectList::keyHash(kept)});
  textBytes_ += text.size();
  return true;
}

void ObjectBatch::clear() {
  objects_.clear();
  largeTexts_.clear();
  blockInUse_ = 0;
  usedInBlock_ = 0;
  textBytes_ = 0;
  failure_.reset();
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
