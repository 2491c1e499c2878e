// The run's files: owning stream handles, the ways the run opens files,
// and file identity.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open stream that is closed when the handle goes; empty when none.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens an existing file for reading in binary mode; empty for a directory
// or a file that cannot be opened.
FileHandle openForReading(const std::string& path);

enum class FileAccess {
  usual,      // as the user's file-creation mask allows
  ownerOnly,  // on POSIX, a file created is readable and writable by its owner only
};

// Creates or empties `path` and opens it for writing in text mode. A file
// that exists keeps its permissions.
FileHandle openForWriting(const std::string& path, FileAccess access = FileAccess::usual);

// True when both paths name one existing file of any kind, by any path or
// hard link.
bool isSameFile(const std::string& a, const std::string& b);

// True as for isSameFile, and also when neither file exists yet and both
// paths would create the same one.
bool wouldBeSameFile(const std::string& a, const std::string& b);

// True when `path` names the file that standard output writes to.
bool isStandardOutputFile(const std::string& path);
