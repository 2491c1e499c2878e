// Object log writer.
#include "object_log.h"

#include <string_view>

#include "output_buffer.h"

namespace {

std::string_view loggedType(std::string_view objectType) {
  return objectType == "INVALID" ? std::string_view("TABLE") : objectType;
}

}  // namespace

bool writeObjectLog(std::FILE& out, const CacheObjectList& objects, std::size_t writeSize) {
  OutputBuffer buffer(out, writeSize);
  for (const CacheObject& object : objects) {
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
  return buffer.finish();
}
