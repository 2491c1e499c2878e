// Cache-object records built straight from their fields, for unit tests.
#include "test_records.h"

#include <algorithm>

CacheObjectFields fieldsOf(std::string_view text) {
  CacheObjectFields fields;
  std::string_view* const parts[] = {&fields.connectionString, &fields.dbtype, &fields.objectType, &fields.objectName};
  for (std::string_view* part : parts) {
    // With no bar left, `npos` becomes the text's size: the field takes the rest and later ones
    // stay empty. "a|b" gives "a", "b", "", "".
    const std::size_t bar = std::min(text.find('|'), text.size());
    *part = text.substr(0, bar);
    text.remove_prefix(std::min(bar + 1, text.size()));
  }
  return fields;
}

CacheObjectList listReadFrom(std::initializer_list<std::string_view> texts) {
  CacheObjectList list;
  // The fields passed are views into `text` itself.
  for (const std::string_view text : texts) list.add(text, fieldsOf(text));
  return list;
}
