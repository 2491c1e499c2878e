// The distinct cache objects of a trace: records newest first, with an
// index that tells in constant time whether an object is already listed.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

// The four pieces of a cache-object text, each a view into that text.
struct CacheObjectFields {
  std::string_view connectionString;  // between the first two double quotes
  std::string_view dbtype;            // the word after the closing quote
  std::string_view objectType;        // e.g. "TABLE", "VIEW", "INVALID"
  std::string_view objectName;        // after the last period of the rest
};

// One database object named by a cache-object trace line. It owns `text`;
// the four fields are views into it, so a record never moves.
struct CacheObject : CacheObjectFields {
  // Copies `sourceText` and points the fields, given as views into
  // `sourceText`, at the same places of the copy.
  CacheObject(std::string_view sourceText, const CacheObjectFields& fields);
  CacheObject(const CacheObject&) = delete;
  CacheObject& operator=(const CacheObject&) = delete;

  const std::string text;  // the cache-object text of the line
};

class CacheObjectList {
 public:
  using const_iterator = std::deque<CacheObject>::const_iterator;

  // True when a listed record has the same objectName and connectionString,
  // both compared byte for byte.
  bool isListed(const CacheObjectFields& fields) const;

  // Puts a record for `fields` (views into `sourceText`) at the head of the
  // list unless isListed; the first record of an object decides its dbtype
  // and objectType. Returns whether a record was added.
  bool add(std::string_view sourceText, const CacheObjectFields& fields);

  // Newest first: reverse order of first appearance in the trace.
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

 private:
  // Hashes and compares the key (objectName, connectionString) of either a
  // listed record or the fields of a line being looked up.
  struct Key {
    std::size_t operator()(const CacheObjectFields* fields) const;
    bool operator()(const CacheObjectFields* a, const CacheObjectFields* b) const;
  };

  std::deque<CacheObject> records_;  // a deque keeps records in place
  std::unordered_set<const CacheObjectFields*, Key, Key> index_;
};
