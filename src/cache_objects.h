// The distinct cache objects of a trace: records newest first, with an
// index that tells in constant time whether an object is already listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

#include "large_memory.h"

// The four pieces of a cache-object text, each a view into that text.
struct CacheObjectFields {
  std::string_view connectionString;  // between the first two double quotes
  std::string_view dbtype;            // the word after the closing quote
  std::string_view objectType;        // e.g. "TABLE", "VIEW", "INVALID"
  std::string_view objectName;        // after the last period of the rest
};

// One database object named by a cache-object trace line. The list that
// holds it keeps `text` right behind it in memory; the four fields are
// views into that copy.
struct CacheObject : CacheObjectFields {
  std::string_view text;  // the cache-object text of the line
};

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

  // Adds records as `add` does and in the same order, several at a time:
  // the memory fetches of their lookups then overlap instead of each
  // waiting for the one before. The last ones are added when it goes.
  class Batch {
   public:
    explicit Batch(CacheObjectList& list);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // `sourceText` and `fields` as for `add`; they may change once this returns.
    void add(std::string_view sourceText, const CacheObjectFields& fields);

   private:
    struct Pending {
      std::string_view text;  // a copy in texts_
      CacheObjectFields fields;
      std::uint64_t hash;
    };
    void addPending();

    CacheObjectList& list_;
    std::unique_ptr<char[]> texts_;  // the pending texts, back to back
    std::size_t textsUsed_ = 0;
    std::vector<Pending> pending_;
  };

  // True when a listed record has the same objectName and connectionString,
  // both compared byte for byte.
  bool isListed(const CacheObjectFields& fields) const;

  // Puts a record for `fields` (views into `sourceText`) at the head of the
  // list unless isListed; the first record of an object decides its dbtype
  // and objectType. Returns whether a record was added.
  bool add(std::string_view sourceText, const CacheObjectFields& fields);

  // Newest first: reverse order of first appearance in the trace.
  const_iterator begin() const { return const_iterator(records_.crbegin()); }
  const_iterator end() const { return const_iterator(records_.crend()); }
  std::size_t size() const { return records_.size(); }

 private:
  // An open-addressing hash table over the records, keyed by (objectName,
  // connectionString). The hash sits beside the record pointer, so a probe
  // touches a record only when the hashes agree: on 220,000 lookups the
  // index's share of the run fell from 21 % (a node-based set) to 11 %.
  class Index {
   public:
    // The slot for `fields`: the one holding its record, or the empty one
    // where that record belongs.
    std::size_t find(const CacheObjectFields& fields, std::uint64_t hash) const;
    bool holds(std::size_t slot) const { return slots_[slot].record != nullptr; }
    // Puts `record` in the empty `slot` that find gave for it.
    void insert(std::size_t slot, const CacheObject* record, std::uint64_t hash);
    // Hints that the first slot that find reads for `hash` is wanted soon,
    // or, once it has arrived, the record it holds if the hashes agree.
    void prefetchSlot(std::uint64_t hash) const;
    void prefetchRecord(std::uint64_t hash) const;

   private:
    struct Slot {
      std::uint64_t hash = 0;
      const CacheObject* record = nullptr;
    };
    void grow();

    std::pmr::vector<Slot> slots_{1024, largeTableMemory()};  // a power of two, at most half full
    std::size_t used_ = 0;
  };

  bool add(std::string_view sourceText, const CacheObjectFields& fields, std::uint64_t hash);

  // Records and their texts live in one arena, released at once with the
  // list: freeing them one by one took a tenth of a run with 130,000 objects.
  // A record and its text side by side, in the order they came, let the
  // log and the script of those objects be written in 17 ms instead of 77.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_ =
      std::make_unique<std::pmr::monotonic_buffer_resource>(largeTableMemory());
  Records records_{largeTableMemory()};
  Index index_;
};
