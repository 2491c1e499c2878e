// Portable file opening and identity.
#include "files.h"

#include <filesystem>
#include <system_error>

#include "platform_file.h"

namespace {

// The path a file not yet there would have, links of its folders resolved;
// empty when it cannot be worked out.
std::filesystem::path pathOfNewFile(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(nativePath(path), error);
  if (error) return {};
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  return error ? std::filesystem::path() : resolved;
}

}  // namespace

FileHandle openForReading(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(nativePath(path), error)) return {};
  return FileHandle(openBinaryFile(path));
}

FileHandle openForWriting(const std::string& path, FileAccess access) {
  return FileHandle(createTextFile(path, access == FileAccess::ownerOnly));
}

bool isSameFile(const std::string& a, const std::string& b) {
  const std::optional<FileIdentity> identityA = identityOf(a);
  return identityA && identityA == identityOf(b);
}

bool wouldBeSameFile(const std::string& a, const std::string& b) {
  const std::optional<FileIdentity> identityA = identityOf(a);
  const std::optional<FileIdentity> identityB = identityOf(b);
  if (identityA || identityB) return identityA == identityB;
  const std::filesystem::path newA = pathOfNewFile(a);
  return !newA.empty() && newA == pathOfNewFile(b);
}

bool isStandardOutputFile(const std::string& path) {
  const std::optional<FileIdentity> identity = identityOf(path);
  return identity && identity == identityOfStandardOutput();
}
