// POSIX side of file handling: paths are bytes, new files get mode 0666 or
// 0600 before the umask, identity is the device and inode numbers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_file.h"

namespace {

FileIdentity identityFrom(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

std::filesystem::path nativePath(const std::string& path) { return path; }

std::FILE* openBinaryFile(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::FILE* createTextFile(const std::string& path, bool ownerOnly) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) ::close(fd);
  return file;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identityFrom(status);
}

std::optional<FileIdentity> identityOfStandardOutput() {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0) return std::nullopt;
  return identityFrom(status);
}
