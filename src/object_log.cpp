// Object log writer.
#include "object_log.h"

#include <string>
#include <string_view>

namespace {

std::string_view loggedType(std::string_view objectType) {
  return objectType == "INVALID" ? std::string_view("TABLE") : objectType;
}

}  // namespace

bool writeObjectLog(std::FILE& out, const CacheObjectList& objects) {
  std::string line;
  for (const CacheObject& object : objects) {
    line.clear();
    line.append(object.connectionString)
        .append(" ( ")
        .append(object.dbtype)
        .append(" ) ")
        .append(loggedType(object.objectType))
        .append(" - ")
        .append(object.objectName)
        .append("\n");
    std::fwrite(line.data(), 1, line.size(), &out);
  }
  return std::fflush(&out) == 0 && std::ferror(&out) == 0;
}
