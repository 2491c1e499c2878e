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

// Closes the stream of `file` now, if any, and empties the handle; false
// when the close failed. An output is closed so: a network or user-space
// file system may report a failed write (a quota, a server gone) only at
// the close, after every write and the flush succeeded.
bool closeFile(FileHandle& file);

// Opens an existing file for reading in binary mode; empty for a directory
// or a file that cannot be opened.
FileHandle openForReading(const std::string& path);

enum class FileAccess {
  usual,      // as the user's file-creation mask allows
  ownerOnly,  // on POSIX, a file created is readable and writable by its owner only
};

// A file opened for writing.
struct OutputFile {
  FileHandle stream;     // empty when the file could not be opened
  bool created = false;  // the file was not there: this run created it
};

enum class Emptying {
  atOpen,    // a file there is emptied as it is opened
  deferred,  // a file there keeps its bytes until emptyOutput
};

// Empties `path` (at once or later, as `emptying` says), or creates it
// when it is not there, and opens it for writing in text mode. A file that
// exists keeps its permissions; a symbolic link to a file not there creates
// that file.
OutputFile openForWriting(const std::string& path, FileAccess access = FileAccess::usual,
                          Emptying emptying = Emptying::atOpen);

// Empties `file`, opened with Emptying::deferred and not yet written; false
// when that failed. A pipe or a device has nothing to empty.
bool emptyOutput(std::FILE& file);

// Stops every write to `file` from other threads for good (each waits for
// ever, as the process ends first), a write under way let finish, then
// empties `file`, a regular file, what its stream still held included:
// for a stop that must leave an output as though it were never begun.
// Allocates nothing.
void takeBackOutput(std::FILE& file);

// Removes the file that `output` created at `path`, and closes it.
void removeCreatedFile(const std::string& path, OutputFile& output);

// True when both paths name one existing file of any kind, by any path or
// hard link; a device by any node that names it.
bool isSameFile(const std::string& a, const std::string& b);

// True when the open `file` is the existing file `path` names.
bool isOpenFile(std::FILE& file, const std::string& path);

// True when the open files `a` and `b` are one file, as isSameFile tells.
bool isSameOpenFile(std::FILE& a, std::FILE& b);

// True when the open outputs `a` and `b` may be written at the same time
// without their bytes mixing: known to be two files, neither of them a
// device (two terminals may be one screen).
bool areSeparateOutputs(std::FILE& a, std::FILE& b);

// True when `path` names the null device, which any number of outputs may
// share: everything written there is dropped alike.
bool isNullDevice(const std::string& path);

// True when `path` names the file that standard output writes to.
bool isStandardOutputFile(const std::string& path);
