// The platform-specific pieces of file handling, with a POSIX and a Windows
// side. Paths are taken as the run holds them: bytes on POSIX, UTF-8 on
// Windows, where they are turned into UTF-16 here and nowhere else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

// `path` as the file system's own type: on Windows from UTF-8.
std::filesystem::path nativePath(const std::string& path);

// Opens `path` for reading in binary mode; null when it cannot be opened.
std::FILE* openBinaryFile(const std::string& path);

// Creates or empties `path` and opens it for writing in text mode; with
// `ownerOnly`, a file created where permissions exist allows its owner alone.
// Returns null when it cannot be opened.
std::FILE* createTextFile(const std::string& path, bool ownerOnly);

// The size of `file` when it is a regular file (on Windows, a disk file);
// none for a pipe, a FIFO, a device or a console.
std::optional<std::uint64_t> regularFileSize(std::FILE& file);

// Reads of an open file at explicit offsets, for one thread: many readers
// may read one file at once. The stream's own position is not used.
class PositionalReader {
 public:
  explicit PositionalReader(std::FILE& file);
  ~PositionalReader();
  PositionalReader(const PositionalReader&) = delete;
  PositionalReader& operator=(const PositionalReader&) = delete;

  // Reads up to `size` bytes at `offset` into `into`: returns how many (0 at
  // the end of the file), none after a read error.
  std::optional<std::size_t> readAt(std::uint64_t offset, char* into, std::size_t size);

 private:
  std::intptr_t handle_;  // a descriptor on POSIX, a HANDLE on Windows
  bool owned_;            // handle_ is this reader's own, closed with it
};

// What tells one file from another, whatever the path or link it is reached by.
struct FileIdentity {
  std::uint64_t device = 0;  // the device or volume that holds it
  std::uint64_t file = 0;    // its number on that device
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names, of any kind (a FIFO or a device
// too, without opening it); none when it does not exist or cannot be asked.
std::optional<FileIdentity> identityOf(const std::string& path);

// The identity of the file standard output writes to; none for a console
// on Windows, or when it cannot be asked.
std::optional<FileIdentity> identityOfStandardOutput();
