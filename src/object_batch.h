// The cache-object lines of one stretch of a trace, split and hashed where
// they were read, waiting in file order to be added to the record list.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cache_objects.h"
#include "fatal.h"

class ObjectBatch {
 public:
  // Splits `text` (see parseCacheObjectText) and keeps a copy with its
  // fields and hash. A malformed text is kept as the batch's failure
  // instead, and false returned: nothing after it may be added.
  bool add(std::string_view text);

  // The objects kept, in the order they were added; their views last until
  // clear or the batch goes.
  std::span<const ParsedObject> objects() const { return objects_; }
  // The check that the first malformed text failed, if one was added.
  const std::optional<CheckFailure>& failure() const { return failure_; }
  // Bytes of text kept.
  std::size_t textBytes() const { return textBytes_; }

  // Empties the batch, keeping its memory for the next stretch.
  void clear();

 private:
  // Copies `text` into storage that does not move while the batch lives.
  std::string_view keep(std::string_view text);

  std::vector<std::unique_ptr<char[]>> blocks_;  // texts, a block after another
  std::size_t blockInUse_ = 0;                   // index into blocks_
  std::size_t usedInBlock_ = 0;                  // bytes used of blocks_[blockInUse_]
  std::vector<std::unique_ptr<char[]>> largeTexts_;  // a text longer than a block, each on its own
  std::vector<ParsedObject> objects_;
  std::size_t textBytes_ = 0;
  std::optional<CheckFailure> failure_;
};
