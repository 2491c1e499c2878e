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
