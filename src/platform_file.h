// The platform-specific pieces of file handling, with a POSIX and a Windows
// side. Paths are taken as the run holds them: bytes on POSIX, UTF-8 on
// Windows, where they are turned into UTF-16 here and nowhere else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// `path` as the file system's own type: on Windows from UTF-8.
std::filesystem::path nativePath(const std::string& path);

#ifdef _WIN32
// Marks `name`, an argument whose UTF-16 held a lone surrogate that UTF-8
// could spell only as U+FFFD: no file is reached by it, as it would be
// another file's name.
void markUnspellableName(const std::string& name);
#endif

// Opens `path` for reading in binary mode; null when it cannot be opened.
std::FILE* openBinaryFile(const std::string& path);

// Opens `path` for reading in binary mode when it is a regular file, never
// waiting for a FIFO's writer; null for anything else.
std::FILE* openRegularFile(const std::string& path);

// Opens `path` for writing in text mode: a file there is emptied, or with
// `keepContents` left as it is for emptyFile; where none is (or a symbolic
// link names one that is not there), one is created exclusively, so that a
// file made meanwhile by another path is never taken for new, and
// `created` is set. A dangling link is followed only as the kernel would
// follow it in a sticky folder (POSIX). With `ownerOnly`, a file created
// where permissions exist allows its owner alone. Returns null when it
// cannot be opened.
std::FILE* openTextFileForWriting(const std::string& path, bool ownerOnly, bool keepContents, bool& created);

// Empties `file`, opened by openTextFileForWriting and not yet written,
// when it is a regular file; false when that failed.
bool emptyFile(std::FILE& file);

// Takes from the group and others every permission bit of `file` when it
// is a regular file (POSIX); false when that failed, as for a file of
// another user's. Always true on Windows, where the file keeps its ACL.
bool restrictToOwner(std::FILE& file);

// Takes the lock of the stream `file` for this thread and never gives it
// back: a call on the stream from any other thread, as every stream call
// takes that lock, waits for ever. For a stop that ends the process.
void lockStreamForGood(std::FILE& file);

// Removes the file that openTextFileForWriting created at `path`, open as
// `file`, and closes `file`: the file itself, never a link that led to it,
// nor another file that took its name.
void removeCreatedFile(const std::string& path, std::FILE* file);

// Whether another user may read or write `file`, a regular file or a named
// FIFO: one that another user owns, or whose mode lets its group or others
// in (POSIX). A pipe without a name, which only the processes it was handed
// to can reach, is nobody else's. Always `none` on Windows, where no
// permissions are checked.
enum class OthersAccess {
  none,
  owner,  // another user owns the file
  mode,   // its mode lets the group or others read or write it
};
OthersAccess othersAccessTo(std::FILE& file);

// True when `file` is a regular file or a pipe (a FIFO too; on Windows a
// disk file or a pipe): not a device, a console or a socket.
bool isFileOrPipe(std::FILE& file);

// A regular file's size and last modification time, taken together: a
// file whose modification time moved while its size stayed was written.
// Taken with samples of its bytes (sampledFileStamp), it also tells a file
// written over from one appended to, which keeps every byte it had.
struct FileStamp {
  std::uint64_t size = 0;
  // In the platform's finest steps (nanoseconds on POSIX, 100 ns on
  // Windows), only compared.
  std::uint64_t modified = 0;
  // Pages of its bytes (sampleBytes in file_samples.h); empty unless taken.
  std::string samples = {};
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `file` when it is a regular file (on Windows, a disk file,
// from its handle); none for a pipe, a FIFO, a device or a console.
std::optional<FileStamp> regularFileStamp(std::FILE& file);

// The offset in the regular file `file` at which its stream reads next;
// none when it cannot be told.
std::optional<std::uint64_t> streamOffset(std::FILE& file);

// Reads of an open file at explicit offsets, for one thread: many readers
// may read one file at once. The stream's own position is not used.
class PositionalReader {
 public:
  // With `ownOpening`, the reads go through an opening of the same file of
  // this reader's own where the platform gives one (on Windows always), so
  // that the system's read-ahead for it follows these reads alone.
  explicit PositionalReader(std::FILE& file, bool ownOpening = false);
  ~PositionalReader();
  PositionalReader(const PositionalReader&) = delete;
  PositionalReader& operator=(const PositionalReader&) = delete;

  // Reads up to `size` bytes at `offset` into `into`: returns how many (0 at
  // the end of the file), none after a read error.
  std::optional<std::size_t> readAt(std::uint64_t offset, char* into, std::size_t size);

  // From now on, a read whose first bytes are not in the system's cache
  // calls `awaitCached` with its offset before it waits for the disk, where
  // the platform can tell without waiting (Linux); a read that finds them
  // there costs what it did.
  void whenNotCached(std::function<void(std::uint64_t offset)> awaitCached);

  // Whether every page of bytes [offset, offset + size) of the file is in
  // the system's cache, so that reading them needs no disk; none where the
  // platform cannot tell (Windows) or no address space is left to ask.
  std::optional<bool> cachedAt(std::uint64_t offset, std::size_t size);

  // Brings bytes [offset, offset + size) of the file into the system's
  // cache through this reader's opening without copying them out: true
  // once they are there, false when they could not be read (a read error,
  // a file cut short), none where the platform cannot (Windows, a kernel
  // before Linux 5.14, no address space for the mapping it takes).
  std::optional<bool> fetchAt(std::uint64_t offset, std::size_t size);

 private:
  std::intptr_t handle_;                            // a descriptor on POSIX, a HANDLE on Windows
  bool owned_;                                      // handle_ is this reader's own, closed with it
  std::function<void(std::uint64_t)> awaitCached_;  // or none
};

// What tells one file from another, whatever the path or link it is reached by.
struct FileIdentity {
  enum class Kind : std::uint8_t {
    stored,       // a file held by a file system: `device` holds it, `file` is its number there
    blockDevice,  // a device node: `device` is the device it names, whatever node names it
    characterDevice,
  };
  Kind kind = Kind::stored;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The path of the device that takes every byte and keeps none.
extern const char* const kNullDevicePath;

// The identity of the file `path` names, of any kind (a FIFO or a device
// too, without opening it); none when it does not exist or cannot be asked.
std::optional<FileIdentity> identityOf(const std::string& path);

// The identity of the open `file`; none when it cannot be asked.
std::optional<FileIdentity> identityOfOpenFile(std::FILE& file);

// The identity of the file standard output writes to; none for a console
// on Windows, or when it cannot be asked.
std::optional<FileIdentity> identityOfStandardOutput();

// The same of standard error.
std::optional<FileIdentity> identityOfStandardError();
