// The distinct cache objects of a trace: records newest first, with an
// index that tells in constant time whether an object is already listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "cache_object.h"
#include "large_memory.h"

class CacheObjectIndex;

class CacheObjectList {
  using Records = std::pmr::vector<const CacheObject*>;  // oldest first

 public:
  // Walks the records newest first.
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = CacheObject;
    using difference_type = std::ptrdiff_t;
    using pointer = const CacheObject*;
    using reference = const CacheObject&;

    const_iterator() = default;
    explicit const_iterator(Records::const_reverse_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(at_--); }
    bool operator==(const const_iterator&) const = default;

   private:
    Records::const_reverse_iterator at_;
  };

  CacheObjectList();
  ~CacheObjectList();
  CacheObjectList(CacheObjectList&&) noexcept;
  CacheObjectList& operator=(CacheObjectList&&) noexcept;

  // The hash of the key (objectName, connectionString) of `fields`.
  static std::uint64_t keyHash(const CacheObjectFields& fields);

  // True when a listed record has the same objectName and connectionString,
  // both compared byte for byte.
  bool isListed(const CacheObjectFields& fields) const;

  // Puts a record for `fields` (views into `sourceText`) at the head of the
  // list unless isListed; the first record of an object decides its dbtype
  // and objectType. The record keeps a copy of the text. Returns whether a
  // record was added.
  bool add(std::string_view sourceText, const CacheObjectFields& fields);

  // Adds each of `objects` in turn, as add does. Their lookups overlap: the
  // index slots and records they need are fetched from memory ahead.
  void addAll(std::span<const ParsedObject> objects);

  // Newest first: reverse order of first appearance in the trace.
  const_iterator begin() const { return const_iterator(records_.crbegin()); }
  const_iterator end() const { return const_iterator(records_.crend()); }
  std::size_t size() const { return records_.size(); }
  // The most bytes of any record's text, and of any object name: the
  // outputs cut their pieces by them without reading every record.
  std::size_t longestText() const { return longestText_; }
  std::size_t longestName() const { return longestName_; }
  // The record at `place` newest first: [0] is the newest.
  const CacheObject& operator[](std::size_t place) const { return *records_[records_.size() - 1 - place]; }

 private:
  bool add(const ParsedObject& object);

  // Records and their texts live in one arena, released at once with the
  // list: freeing them one by one took a tenth of a run with 130,000 objects.
  // A record and its text side by side, in the order they came, let the
  // log and the script of those objects be written in 17 ms instead of 77
  // (2 GHz Xeon VM).
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  Records records_{largeTableMemory()};
  std::unique_ptr<CacheObjectIndex> index_;
  std::size_t longestText_ = 0;
  std::size_t longestName_ = 0;
};
