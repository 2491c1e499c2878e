// Splits a cache-object text into its fields.
#include "trace_reader.h"

namespace {

// Position of the first byte at or after `from` that is not a space.
std::size_t skipSpaces(std::string_view text, std::size_t from) {
  const std::size_t found = text.find_first_not_of(' ', from);
  return found == std::string_view::npos ? text.size() : found;
}

}  // namespace

std::variant<CacheObjectFields, CheckFailure> parseCacheObjectText(std::string_view text) {
  CacheObjectFields fields;
  const std::size_t openQuote = text.find('"');
  if (openQuote == std::string_view::npos) return CHECK_FAILURE_HERE();
  const std::size_t closeQuote = text.find('"', openQuote + 1);
  if (closeQuote == std::string_view::npos) return CHECK_FAILURE_HERE();
  fields.connectionString = text.substr(openQuote + 1, closeQuote - openQuote - 1);

  const std::size_t dbtypeStart = skipSpaces(text, closeQuote + 1);
  const std::size_t dbtypeEnd = text.find(' ', dbtypeStart);
  if (dbtypeEnd == std::string_view::npos) return CHECK_FAILURE_HERE();
  fields.dbtype = text.substr(dbtypeStart, dbtypeEnd - dbtypeStart);

  const std::size_t typeStart = skipSpaces(text, dbtypeEnd + 1);
  const std::size_t typeEnd = text.find(' ', typeStart);
  if (typeEnd == std::string_view::npos) return CHECK_FAILURE_HERE();
  fields.objectType = text.substr(typeStart, typeEnd - typeStart);

  // Only the last period of the qualified name counts; spaces after the
  // name stay part of it.
  const std::string_view qualifiedName = text.substr(typeEnd + 1);
  const std::size_t lastPeriod = qualifiedName.rfind('.');
  if (lastPeriod == std::string_view::npos) return CHECK_FAILURE_HERE();
  fields.objectName = qualifiedName.substr(lastPeriod + 1);
  return fields;
}
