// Portable file opening and identity.
#include "files.h"

#include "platform_file.h"

#include <filesystem>
#include <system_error>

namespace {

// Output files get a large buffer so that the log and the script reach the
// disk in few writes.
constexpr std::size_t kWriteBufferSize = std::size_t{1} << 16;

}  // namespace

FileHandle openForReading(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return {};
  return FileHandle(std::fopen(path.c_str(), "rb"));
}

FileHandle openForWriting(const std::string& path, FileAccess access) {
  FileHandle file(createTextFile(path, access == FileAccess::ownerOnly));
  if (file) std::setvbuf(file.get(), nullptr, _IOFBF, kWriteBufferSize);
  return file;
}

bool isSameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}
