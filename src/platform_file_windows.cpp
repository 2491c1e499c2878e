// Windows side of file creation: text mode, so lines end in CR LF; access
// follows the folder's rules, as for any file the user creates.
#include "platform_file.h"

std::FILE* createTextFile(const std::string& path, bool /*ownerOnly*/) {
  return std::fopen(path.c_str(), "w");
}
