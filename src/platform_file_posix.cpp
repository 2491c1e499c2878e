// POSIX side of file creation: mode 0666 or 0600, before the umask.
#include <fcntl.h>
#include <unistd.h>

#include "platform_file.h"

std::FILE* createTextFile(const std::string& path, bool ownerOnly) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) ::close(fd);
  return file;
}
