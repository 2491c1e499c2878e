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

// Opens an existing file for reading in binary mode; empty for a directory,
// the pipe standard output or error writes into (what stands for one
// closed at start too), or a file that cannot be opened.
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
// when it is not there, and opens it for writing in text mode; the stream
// is empty when it cannot be opened, or is the pipe standard input reads
// from. A file that exists keeps its permissions; a symbolic link to a file
// not there creates that file, where the kernel would follow the link
// (POSIX: in a sticky folder that others may write, a link of the user's or
// the folder's owner).
OutputFile openForWriting(const std::string& path, FileAccess access = FileAccess::usual,
                          Emptying emptying = Emptying::atOpen);

// Empties `file`, opened with Emptying::deferred and not yet written; false
// when that failed. A pipe or a device has nothing to empty.
bool emptyOutput(std::FILE& file);

// Leaves `file`, when it is a regular file, to its owner alone, as a file
// opened with FileAccess::ownerOnly is created (POSIX; on Windows it keeps
// its ACL); false when that failed.
bool makeOwnerOnly(std::FILE& file);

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

// True when the open `output`, a regular file that is not empty, holds the
// bytes of the open `input`: the same size and modification time, and the
// same bytes at its start, middle and end. Such a file is the input
// reached where no identity tells it (the upper layer of an overlay under
// the mounted overlay), or a copy of it made with `cp -p`, which loses
// nothing. A pipe, a device or an empty file is never read; either file
// may be open for writing only.
bool holdsTheBytesOf(std::FILE& output, std::FILE& input);

// True when the open outputs `a` and `b` may be written at the same time
// without their bytes mixing: known to be two files, neither of them a
// device (two terminals may be one screen).
bool areSeparateOutputs(std::FILE& a, std::FILE& b);

// True when `path` names the null device, which any number of outputs may
// share: everything written there is dropped alike.
bool isNullDevice(const std::string& path);

// True when the open `file` is the null device, as isNullDevice tells.
bool isOpenNullDevice(std::FILE& file);

// True when `path` names the file that standard output writes to.
bool isStandardOutputFile(const std::string& path);

// True when `path` names the file that standard error writes to.
bool isStandardErrorFile(const std::string& path);

// The standard streams the run prints on.
enum class StandardStream { output, error };

// True when the standard `stream` writes into the file `path` names (or
// the open `file`): that file, as isSameFile tells, or one holding the
// bytes of a regular file there, as holdsTheBytesOf tells, so that what
// the run prints there would change that file for whoever reads it: never
// a character device (a terminal, the null device), nor what stands in for
// a standard output closed at start, which takes nothing.
bool writesInto(StandardStream stream, const std::string& path);
bool writesInto(StandardStream stream, std::FILE& file);
