// Moving a text's fields to a copy of the text.
#include "cache_object.h"

namespace {

std::string_view rebase(std::string_view field, std::string_view from, std::string_view to) {
  return {to.data() + (field.data() - from.data()), field.size()};
}

}  // namespace

CacheObjectFields rebaseFields(const CacheObjectFields& fields, std::string_view from, std::string_view to) {
  return {rebase(fields.connectionString, from, to), rebase(fields.dbtype, from, to),
          rebase(fields.objectType, from, to), rebase(fields.objectName, from, to)};
}
