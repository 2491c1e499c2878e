// Portable file opening and identity.
#include "files.h"

#include <filesystem>
#include <system_error>

#include "platform_file.h"

FileHandle openForReading(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(nativePath(path), error)) return {};
  return FileHandle(openBinaryFile(path));
}

OutputFile openForWriting(const std::string& path, FileAccess access, Emptying emptying) {
  OutputFile output;
  output.stream.reset(openTextFileForWriting(path, access == FileAccess::ownerOnly, emptying == Emptying::deferred,
                                             output.created));
  return output;
}

bool closeFile(FileHandle& file) { return !file || std::fclose(file.release()) == 0; }

bool emptyOutput(std::FILE& file) { return emptyFile(file); }

void takeBackOutput(std::FILE& file) {
  lockStreamForGood(file);
  std::fflush(&file);
  emptyFile(file);
  std::rewind(&file);
}

void removeCreatedFile(const std::string& path, OutputFile& output) {
  removeCreatedFile(path, output.stream.release());
  output.created = false;
}

bool isSameFile(const std::string& a, const std::string& b) {
  const std::optional<FileIdentity> identityA = identityOf(a);
  return identityA && identityA == identityOf(b);
}

bool isOpenFile(std::FILE& file, const std::string& path) {
  const std::optional<FileIdentity> opened = identityOfOpenFile(file);
  return opened && opened == identityOf(path);
}

bool isSameOpenFile(std::FILE& a, std::FILE& b) {
  const std::optional<FileIdentity> identityA = identityOfOpenFile(a);
  return identityA && identityA == identityOfOpenFile(b);
}

bool areSeparateOutputs(std::FILE& a, std::FILE& b) {
  const std::optional<FileIdentity> identityA = identityOfOpenFile(a);
  const std::optional<FileIdentity> identityB = identityOfOpenFile(b);
  const auto stored = [](const std::optional<FileIdentity>& identity) {
    return identity && identity->kind == FileIdentity::Kind::stored;
  };
  return stored(identityA) && stored(identityB) && identityA != identityB;
}

bool isNullDevice(const std::string& path) { return isSameFile(path, kNullDevicePath); }

bool isStandardOutputFile(const std::string& path) {
  const std::optional<FileIdentity> identity = identityOf(path);
  return identity && identity == identityOfStandardOutput();
}
