// Portable file opening and identity.
#include "files.h"

#include <filesystem>
#include <system_error>

#include "file_samples.h"
#include "platform_file.h"
#include "platform_process.h"

FileHandle openForReading(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(nativePath(path), error)) return {};
  FileHandle file(openBinaryFile(path));
  // The pipe standard output or error writes into has no writer but this
  // run, or holds only its messages: reading it would never end.
  if (file && isPipeOfStandardOutputOrError(*file)) return {};
  return file;
}

OutputFile openForWriting(const std::string& path, FileAccess access, Emptying emptying) {
  OutputFile output;
  output.stream.reset(
      openTextFileForWriting(path, access == FileAccess::ownerOnly, emptying == Emptying::deferred, output.created));
  // What goes into the pipe standard input reads from is for this run to
  // read, which never does: a long output would wait for ever.
  if (output.stream && isPipeOfStandardInput(*output.stream)) output.stream.reset();
  return output;
}

bool closeFile(FileHandle& file) { return !file || std::fclose(file.release()) == 0; }

bool emptyOutput(std::FILE& file) { return emptyFile(file); }

bool makeOwnerOnly(std::FILE& file) { return restrictToOwner(file); }

void takeBackOutput(std::FILE& file) {
  lockStreamForGood(file);
  std::fflush(&file);
  emptyFile(file);
  std::rewind(&file);
}

void removeCreatedFile(const std::string& path, OutputFile& output) {
  // release() gives the stream up to the overload that takes it, so the handle is left empty and
  // FileCloser does not close the stream a second time.
  removeCreatedFile(path, output.stream.release());
  output.created = false;
}

bool isSameFile(const std::string& a, const std::string& b) {
  const std::optional<FileIdentity> identityA = identityOf(a);
  // Two empty optionals compare equal, so without the first test two paths without an identity
  // would pass for one file.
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

bool holdsTheBytesOf(std::FILE& output, std::FILE& input) {
  const std::optional<FileStamp> stamp = regularFileStamp(input);
  if (!stamp || stamp->size == 0 || stamp != regularFileStamp(output)) return false;
  // Either may be open for writing only (an output, a standard stream):
  // each is read through an opening of its own.
  const std::optional<std::string> samples = sampleBytes(input, stamp->size, true);
  return samples && samples == sampleBytes(output, stamp->size, true);
}

bool areSeparateOutputs(std::FILE& a, std::FILE& b) {
  const std::optional<FileIdentity> identityA = identityOfOpenFile(a);
  const std::optional<FileIdentity> identityB = identityOfOpenFile(b);
  const auto stored = [](const std::optional<FileIdentity>& identity) {
    return identity && identity->kind == FileIdentity::Kind::stored;
  };
  // Not the opposite of isSameOpenFile: for two different devices, or when an identity is not
  // known, both answer false.
  return stored(identityA) && stored(identityB) && identityA != identityB;
}

bool isNullDevice(const std::string& path) { return isSameFile(path, kNullDevicePath); }

bool isOpenNullDevice(std::FILE& file) { return isOpenFile(file, kNullDevicePath); }

namespace {

bool isFileOf(const std::string& path, const std::optional<FileIdentity>& stream) {
  return stream && stream == identityOf(path);
}

// The identity of what the standard `stream` writes to, when writing there
// can change a file (see writesInto); none otherwise.
std::optional<FileIdentity> changedByWriting(StandardStream stream) {
  if (stream == StandardStream::output && standardOutputWasClosed()) return std::nullopt;
  const std::optional<FileIdentity> identity =
      stream == StandardStream::output ? identityOfStandardOutput() : identityOfStandardError();
  if (identity && identity->kind == FileIdentity::Kind::characterDevice) return std::nullopt;
  return identity;
}

}  // namespace

bool isStandardOutputFile(const std::string& path) { return isFileOf(path, identityOfStandardOutput()); }

bool isStandardErrorFile(const std::string& path) { return isFileOf(path, identityOfStandardError()); }

bool writesInto(StandardStream stream, const std::string& path) {
  const std::optional<FileIdentity> written = changedByWriting(stream);
  if (isFileOf(path, written)) return true;
  // Another file with the same bytes: its copy in an overlay's other layer.
  if (!written || written->kind != FileIdentity::Kind::stored) return false;
  const FileHandle named(openRegularFile(path));
  return named && writesInto(stream, *named);
}

bool writesInto(StandardStream stream, std::FILE& file) {
  const std::optional<FileIdentity> written = changedByWriting(stream);
  if (!written) return false;
  std::FILE& standard = stream == StandardStream::output ? *stdout : *stderr;
  return written == identityOfOpenFile(file) || holdsTheBytesOf(standard, file);
}
