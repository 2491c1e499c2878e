// The records of cache objects: the fields of a cache-object text, the
// record a list keeps, and a record on its way to the list.
#pragma once

#include <cstdint>
#include <string_view>

// The four pieces of a cache-object text, each a view into that text.
struct CacheObjectFields {
  std::string_view connectionString;  // between the first two double quotes
  std::string_view dbtype;            // the word after the closing quote
  std::string_view objectType;        // e.g. "TABLE", "VIEW", "INVALID"
  std::string_view objectName;        // after the last period of the rest
};

// `fields`, views into `from`, as the same views into `to`, a copy of it.
CacheObjectFields rebaseFields(const CacheObjectFields& fields, std::string_view from, std::string_view to);

// One database object named by a cache-object trace line. The list that
// holds it keeps `text` right behind it in memory; the four fields are
// views into that copy.
struct CacheObject : CacheObjectFields {
  std::string_view text;  // the cache-object text of the line
};

// A record made where its text was read, with the hash of its key, on its
// way to the list, which may keep it where it is or copy it.
struct HashedRecord {
  const CacheObject* record;
  std::uint64_t hash;  // CacheObjectList::keyHash(*record)
};
