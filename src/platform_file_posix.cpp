// POSIX side of file handling: paths are bytes, new files get mode 0666 or
// 0600 before the umask, identity is the device and inode numbers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // The writers gather their text themselves: a stream buffer beneath would
  // split each of their writes in two.
  std::setvbuf(file, nullptr, _IONBF, 0);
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

std::optional<std::uint64_t> regularFileSize(std::FILE& file) {
  struct stat status {};
  if (::fstat(::fileno(&file), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

PositionalReader::PositionalReader(std::FILE& file) : handle_(::fileno(&file)), owned_(false) {}

PositionalReader::~PositionalReader() = default;

std::optional<std::size_t> PositionalReader::readAt(std::uint64_t offset, char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), into, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}
