// Object log writer.
#include "object_log.h"

#include <string>
#include <string_view>

#include "output_buffer.h"

namespace {

std::string_view loggedType(std::string_view objectType) {
  return objectType == "INVALID" ? std::string_view("TABLE") : objectType;
}

}  // namespace

bool writeObjectLog(std::FILE& out, const CacheObjectList& objects) {
  OutputBuffer buffer(out);
  std::string& text = buffer.text();
  for (const CacheObject& object : objects) {
    text.append(object.connectionString)
        .append(" ( ")
        .append(object.dbtype)
        .append(" ) ")
        .append(loggedType(object.objectType))
        .append(" - ")
        .append(object.objectName)
        .append("\n");
    buffer.lineDone();
  }
  return buffer.finish();
}
