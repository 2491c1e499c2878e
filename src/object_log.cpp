// Object log writer.
#include "object_log.h"

#include <string_view>

#include "record_output.h"

namespace {

// The whole word has to match, case included. Any other type comes back as the same view, so the
// result lasts no longer than the caller's text.
std::string_view loggedType(std::string_view objectType) {
  return objectType == "INVALID" ? std::string_view("TABLE") : objectType;
}

}  // namespace

bool writeObjectLog(std::FILE& out, const CacheObjectList& objects, const OutputSettings& settings) {
  const auto format = [&objects](std::size_t begin, std::size_t end, OutputBuffer& buffer) {
    for (std::size_t place = begin; place < end; ++place) {
      const CacheObject& object = objects[place];
      buffer.append(object.connectionString);
      buffer.append(" ( ");
      buffer.append(object.dbtype);
      buffer.append(" ) ");
      buffer.append(loggedType(object.objectType));
      buffer.append(" - ");
      buffer.append(object.objectName);
      buffer.append('\n');
      buffer.lineDone();
    }
  };
  const RecordSizes sizes{[&objects](std::size_t place) { return objects[place].text.size() + kLogLineMarkupBytes; },
                          objects.longestText() + kLogLineMarkupBytes};
  return writeRecords(out, {}, objects.size(), {}, format, sizes, settings);
}
