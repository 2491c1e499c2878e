// POSIX side of file handling: paths are bytes, new files get mode 0666 or
// 0600 before the umask, identity is the device and inode numbers, or for
// a device node the device it names.
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform_file.h"

namespace {

// `mknod alias c 1 3` is /dev/null under another name: a device node is
// known by the device it names.
FileIdentity identityFrom(const struct stat& status) {
  if (S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode)) {
    return {S_ISBLK(status.st_mode) ? FileIdentity::Kind::blockDevice : FileIdentity::Kind::characterDevice,
            static_cast<std::uint64_t>(status.st_rdev), 0};
  }
  return {FileIdentity::Kind::stored, static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<FileIdentity> identityOfDescriptor(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::nullopt;
  return identityFrom(status);
}

// Whether the kernel, guarding links in sticky folders, would follow the
// link `link` at `path`: in a sticky folder that others may write (/tmp),
// only a link of the user's or of the folder's owner, so that another user
// of the folder cannot choose where a run creates its file.
bool mayFollowLink(const std::string& path, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return false;
  return (status.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || status.st_uid == link.st_uid;
}

// The path a chain of symbolic links at `path` ends in, when its last link
// names nothing that exists: a dangling link is created through by its
// target's path. `path` itself when it is no link; none when the chain is
// too long to follow or holds a link the kernel would not follow.
std::optional<std::string> danglingLinkTarget(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
    if (!mayFollowLink(at, status)) return std::nullopt;
    std::string target(PATH_MAX, '\0');
    const ssize_t size = ::readlink(at.c_str(), target.data(), target.size());
    if (size < 0) return std::nullopt;
    target.resize(static_cast<std::size_t>(size));
    const std::size_t slash = at.rfind('/');
    at = target.starts_with('/') || slash == std::string::npos ? target : at.substr(0, slash + 1) + target;
  }
  return std::nullopt;
}

std::FILE* streamOf(int fd) {
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // The writers gather their text themselves: a stream buffer beneath would
  // split each of their writes in two.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

const char* const kNullDevicePath = "/dev/null";

std::filesystem::path nativePath(const std::string& path) { return path; }

std::FILE* openBinaryFile(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::FILE* openRegularFile(const std::string& path) {
  // Without O_NONBLOCK a FIFO put at `path` after a look would hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  std::FILE* file = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? ::fdopen(fd, "rb") : nullptr;
  if (file == nullptr) ::close(fd);
  return file;
}

std::FILE* openTextFileForWriting(const std::string& path, bool ownerOnly, bool keepContents, bool& created) {
  const mode_t mode = ownerOnly ? 0600 : 0666;
  created = false;
  // A file that appears between the look and the open is opened as found.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) break;
    if (errno != ENOENT) return nullptr;
    const std::optional<std::string> target = danglingLinkTarget(path);
    if (!target) return nullptr;
    const int fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      created = true;
      return streamOf(fd);
    }
    if (errno != EEXIST) return nullptr;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (keepContents ? 0 : O_TRUNC), mode);
  if (fd < 0) return nullptr;
  return streamOf(fd);
}

bool emptyFile(std::FILE& file) {
  struct stat status {};
  if (::fstat(::fileno(&file), &status) != 0) return false;
  return !S_ISREG(status.st_mode) || status.st_size == 0 || ::ftruncate(::fileno(&file), 0) == 0;
}

bool restrictToOwner(std::FILE& file) {
  struct stat status {};
  if (::fstat(::fileno(&file), &status) != 0) return false;
  if (!S_ISREG(status.st_mode) || (status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return true;
  return ::fchmod(::fileno(&file), status.st_mode & 07777 & ~(S_IRWXG | S_IRWXO)) == 0;
}

void lockStreamForGood(std::FILE& file) { ::flockfile(&file); }

void removeCreatedFile(const std::string& path, std::FILE* file) {
  struct stat opened {};
  struct stat named {};
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (resolved != nullptr && ::fstat(::fileno(file), &opened) == 0 && ::lstat(resolved.get(), &named) == 0 &&
      S_ISREG(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    ::unlink(resolved.get());
  }
  std::fclose(file);
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identityFrom(status);
}

std::optional<FileIdentity> identityOfOpenFile(std::FILE& file) { return identityOfDescriptor(::fileno(&file)); }

std::optional<FileIdentity> identityOfStandardOutput() { return identityOfDescriptor(STDOUT_FILENO); }

std::optional<FileIdentity> identityOfStandardError() { return identityOfDescriptor(STDERR_FILENO); }

namespace {

// True when the open pipe `fd` has no name (`<(...)`, a pipe passed on as
// /dev/fd/N): only the processes it was handed to can reach it.
bool isAnonymousPipe(int fd) {
#ifdef __linux__
  struct statfs system {};
  return ::fstatfs(fd, &system) == 0 && system.f_type == PIPEFS_MAGIC;
#else
  (void)fd;
  return false;  // not known here: held to a named FIFO's rules
#endif
}

}  // namespace

OthersAccess othersAccessTo(std::FILE& file) {
  struct stat status {};
  if (::fstat(::fileno(&file), &status) != 0) return OthersAccess::mode;  // nothing tells it is not
  // A named FIFO is open to whoever may open its name, as a regular file is.
  if (S_ISFIFO(status.st_mode) ? isAnonymousPipe(::fileno(&file)) : !S_ISREG(status.st_mode)) {
    return OthersAccess::none;
  }
  if (status.st_uid != ::geteuid()) return OthersAccess::owner;
  return (status.st_mode & (S_IRWXG | S_IRWXO)) != 0 ? OthersAccess::mode : OthersAccess::none;
}

bool isFileOrPipe(std::FILE& file) {
  struct stat status {};
  return ::fstat(::fileno(&file), &status) == 0 && (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode));
}

std::optional<FileStamp> regularFileStamp(std::FILE& file) {
  struct stat status {};
  if (::fstat(::fileno(&file), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileStamp{.size = static_cast<std::uint64_t>(status.st_size),
                   .modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000u +
                               static_cast<std::uint64_t>(status.st_mtim.tv_nsec)};
}

std::optional<std::uint64_t> streamOffset(std::FILE& file) {
  const off_t offset = ::ftello(&file);
  if (offset < 0) return std::nullopt;
  return static_cast<std::uint64_t>(offset);
}

PositionalReader::PositionalReader(std::FILE& file, bool ownOpening) : handle_(::fileno(&file)), owned_(false) {
  if (!ownOpening) return;
  // Linux names each open file in /proc: opening that name opens the same
  // file, whatever its path names now. Taken only when it is that file.
  const int own = ::open(("/proc/self/fd/" + std::to_string(handle_)).c_str(), O_RDONLY | O_CLOEXEC);
  if (own < 0) return;
  struct stat shared {};
  struct stat opened {};
  if (::fstat(static_cast<int>(handle_), &shared) == 0 && ::fstat(own, &opened) == 0 &&
      shared.st_dev == opened.st_dev && shared.st_ino == opened.st_ino) {
    handle_ = own;
    owned_ = true;
  } else {
    ::close(own);
  }
}

void PositionalReader::whenNotCached(std::function<void(std::uint64_t)> awaitCached) {
  awaitCached_ = std::move(awaitCached);
  // A read that finds its bytes not cached would start the system's
  // read-ahead from there, beside the read ahead's: on an opening of its
  // own, this reader's misses read what they ask for and no more.
  if (owned_) ::posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_RANDOM);
}

namespace {

// Bytes [offset, offset + size) of the open file `descriptor`, mapped from
// the page they begin in while the system is asked about them.
class RangeMapping {
 public:
  RangeMapping(int descriptor, std::uint64_t offset, std::size_t size) {
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || size == 0) return;
    const std::uint64_t from = offset - offset % static_cast<std::uint64_t>(pageSize);
    length_ = static_cast<std::size_t>(offset + size - from);
    void* const map = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, descriptor, static_cast<off_t>(from));
    if (map != MAP_FAILED) begin_ = static_cast<unsigned char*>(map);
  }
  ~RangeMapping() {
    if (begin_ != nullptr) ::munmap(begin_, length_);
  }
  RangeMapping(const RangeMapping&) = delete;
  RangeMapping& operator=(const RangeMapping&) = delete;

  unsigned char* begin() const { return begin_; }  // null when it could not be mapped
  std::size_t length() const { return length_; }

 private:
  unsigned char* begin_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace

std::optional<bool> PositionalReader::cachedAt(std::uint64_t offset, std::size_t size) {
  const RangeMapping range(static_cast<int>(handle_), offset, size);
  if (range.begin() == nullptr) return std::nullopt;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // One byte a page, small enough to keep on the stack: 4 KiB for 16 MiB.
  std::array<unsigned char, 4096> resident{};
  for (std::size_t at = 0; at < range.length(); at += resident.size() * page) {
    const std::size_t part = std::min(range.length() - at, resident.size() * page);
    if (::mincore(range.begin() + at, part, resident.data()) != 0) return std::nullopt;
    const auto pages = static_cast<std::ptrdiff_t>((part + page - 1) / page);
    if (!std::all_of(resident.begin(), resident.begin() + pages,
                     [](unsigned char flags) { return (flags & 1) != 0; })) {
      return false;
    }
  }
  return true;
}

std::optional<bool> PositionalReader::fetchAt(std::uint64_t offset, std::size_t size) {
#ifdef MADV_POPULATE_READ
  const RangeMapping range(static_cast<int>(handle_), offset, size);
  if (range.begin() == nullptr) return std::nullopt;
  // The pages are read as faults would read them, with the system's
  // read-ahead for a mapping; a page past the file's end fails with EFAULT
  // rather than a bus error.
  int failed = 0;
  while (::madvise(range.begin(), range.length(), MADV_POPULATE_READ) != 0 && (failed = errno) == EINTR) {
  }
  if (failed == EINVAL || failed == ENOMEM) return std::nullopt;
  return failed == 0;
#else
  (void)offset;
  (void)size;
  return std::nullopt;
#endif
}

PositionalReader::~PositionalReader() {
  if (owned_) ::close(static_cast<int>(handle_));
}

std::optional<std::size_t> PositionalReader::readAt(std::uint64_t offset, char* into, std::size_t size) {
#ifdef RWF_NOWAIT
  if (awaitCached_) {
    // A read that would wait for the disk fails at once with EAGAIN; a
    // system without such reads refuses the flag, and is read as before.
    // Once the bytes are awaited, they are read with preadv2 as well, so
    // that pread64 is the read ahead's alone (tests inject faults by call).
    iovec block{into, size};
    for (int flags = RWF_NOWAIT;;) {
      const ssize_t got = ::preadv2(static_cast<int>(handle_), &block, 1, static_cast<off_t>(offset), flags);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      if (errno == EAGAIN && flags == RWF_NOWAIT) {
        awaitCached_(offset);
        flags = 0;
      } else if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
        awaitCached_ = nullptr;
        break;
      } else {
        return std::nullopt;
      }
    }
  }
#endif
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), into, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}
