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
#include "cache_object_index.h"
#include "large_memory.h"
#include "record_memory.h"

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

  // Bytes that a record with a text of `textSize` bytes right behind it
  // takes, so that a record after it is aligned.
  static std::size_t recordSize(std::size_t textSize);
  // Makes at `place` (recordSize bytes, aligned for a CacheObject) a record
  // of `fields`, views into `sourceText`, with a copy of the text behind it.
  static const CacheObject* makeRecord(void* place, std::string_view sourceText, const CacheObjectFields& fields);

  // True when a listed record has the same objectName and connectionString,
  // both compared byte for byte.
  bool isListed(const CacheObjectFields& fields) const;

  // Puts a record for `fields` (views into `sourceText`) at the head of the
  // list unless isListed; the first record of an object decides its dbtype
  // and objectType. The record keeps a copy of the text. Returns whether a
  // record was added.
  bool add(std::string_view sourceText, const CacheObjectFields& fields);

  // Adds each of `records` in turn, as add does, copying it. Their lookups
  // overlap: the index slots and records they need are fetched from
  // memory ahead.
  void addCopies(std::span<const HashedRecord> records);

  // Records are made in the list's memory() where their texts are read,
  // and may join the list where they lie, in steps, so that a failed
  // allocation leaves no record listed whose memory the list does not own:
  // reserve, link, then copy the records linked or adopt the blocks of
  // records too long for an extent.
  RecordMemory& memory() const { return *memory_; }
  // Makes room to link `records` more records and adopt `blocks` more
  // blocks without allocating. May throw std::bad_alloc; changes nothing
  // observable.
  void reserve(std::size_t records, std::size_t blocks);
  // Puts each of `records` at the head of the list in turn unless isListed,
  // as addCopies does but keeping the record where it is. Allocates
  // nothing within the room reserved.
  struct Linked {
    std::size_t records = 0;  // records linked
    std::size_t bytes = 0;    // their records' and texts' bytes
  };
  Linked link(std::span<const HashedRecord> records);
  // Copies the `linked` newest records, linked by the last link, into the
  // list's arena, so that the memory they were made in may be used again.
  // May throw std::bad_alloc before it changes anything.
  void copyNewest(std::size_t linked);
  // Keeps `block`, which records linked lie in, to the list's end.
  // Allocates nothing within the room reserved.
  void adopt(MappedBlock block);

  // Records listed before the index must grow.
  std::size_t indexRoom() const;
  // The index grows into `table`, made ahead, without allocating, where it
  // is larger than the index's own.
  using IndexTable = CacheObjectIndex::Table;
  void growIndexInto(IndexTable table);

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
  bool add(std::string_view sourceText, const CacheObjectFields& fields, std::uint64_t hash);
  // The record `object` of key `hash`, at the head of the list, unless isListed.
  bool link(const CacheObject& object, std::uint64_t hash);
  // Puts `record` of key `hash` at the head of the list, in the index at
  // the empty `slot` that find gave for it; records_ has room for it.
  // Returns the slot the index holds it in.
  std::size_t listRecord(std::size_t slot, const CacheObject* record, std::uint64_t hash);

  // Records copied and their texts live in one arena, released at once with the
  // list: freeing them one by one took a tenth of a run with 130,000 objects.
  // A record and its text side by side, in the order they came, let the
  // log and the script of those objects be written in 17 ms instead of 77
  // (2 GHz Xeon VM).
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  std::unique_ptr<RecordMemory> memory_;  // where records are made
  std::vector<MappedBlock> adopted_;      // each holding a long record
  Records records_{largeTableMemory()};
  std::unique_ptr<CacheObjectIndex> index_;
  // The index slots of the records the last link listed, in order: their
  // copies take their places without a second lookup each (`-l -s` on 15
  // threads: W2 0.967 and W1 0.968 of a lookup each, AMD EPYC VM, family
  // 25, medians of 31 in turn).
  std::vector<std::size_t> linkedSlots_;
  std::size_t longestText_ = 0;
  std::size_t longestName_ = 0;
};
