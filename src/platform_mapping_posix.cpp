// POSIX side of mapped reading: windows mapped with mmap, and a handler of
// the bus error that a file cut short under its mapping raises.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform_file.h"
#include "platform_mapping.h"

namespace {

// The window mapped now, for the bus-error handler: one mapped reader at a
// time in the process, which alone touches its window.
std::atomic<char*> guardedBegin = nullptr;
std::atomic<char*> guardedEnd = nullptr;
std::atomic<bool> guardedCutShort = false;
std::atomic<bool> guardTaken = false;
std::size_t guardedPageSize = 0;  // set before the handler is installed
struct sigaction busActionBefore {};

// A bus error inside the window mapped now means the file became shorter
// than the mapping: the pages from the faulting one to the window's end
// are replaced by zero pages (mmap is a bare system call on the systems
// this runs on, safe in a handler), so that the scan gets to the window's
// end and the next window reports the failed read. Any other bus error is
// handled as it was before this reader.
void onBusError(int signal, siginfo_t* info, void*) {
  char* const at = static_cast<char*>(info->si_addr);
  char* const begin = guardedBegin.load();
  char* const end = guardedEnd.load();
  if (begin != nullptr && at >= begin && at < end) {
    char* const page = begin + static_cast<std::size_t>(at - begin) / guardedPageSize * guardedPageSize;
    if (::mmap(page, static_cast<std::size_t>(end - page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      guardedCutShort.store(true);
      return;
    }
  }
  ::sigaction(SIGBUS, &busActionBefore, nullptr);
  // A fault comes again as the handler returns; a sent signal must be sent again.
  if (info->si_code <= 0) ::raise(signal);
}

class PosixMappedWindows final : public MappedWindows {
 public:
  PosixMappedWindows(std::FILE& file, std::uint64_t from, std::uint64_t size, std::size_t windowSize)
      : descriptor_(::fileno(&file)), reader_(file), windowSize_(windowSize), size_(size), at_(from),
        readBuffer_(std::make_unique_for_overwrite<char[]>(kMostKeptBytes + kTraceBlockSize)) {
    guardedCutShort.store(false);
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &busActionBefore);
  }

  ~PosixMappedWindows() override {
    unmap();
    ::sigaction(SIGBUS, &busActionBefore, nullptr);
    guardTaken.store(false);
  }

  PosixMappedWindows(const PosixMappedWindows&) = delete;
  PosixMappedWindows& operator=(const PosixMappedWindows&) = delete;

  std::optional<std::string_view> next(std::size_t keep) override {
    if (guardedCutShort.load()) return std::nullopt;
    const char* const kept = last_.data() + last_.size() - keep;
    if (at_ >= size_ && !grown()) {
      if (guardedCutShort.load()) return std::nullopt;
      return std::string_view(kept, keep);
    }
    // Windows end at multiples of their size, so that the system maps the
    // file's large pages whole: a page more at the start for the bytes kept.
    // W1 on one thread took 9,275 page faults with windows one page off and
    // 1,701 so aligned, and 103 ms of CPU against 95 (AMD EPYC VM, 15 cores).
    const std::uint64_t from = at_ - keep;
    const std::uint64_t mapFrom = from - from % guardedPageSize;
    const std::uint64_t mapTo = std::min<std::uint64_t>(size_, (at_ / windowSize_ + 1) * windowSize_);
    const std::size_t length = static_cast<std::size_t>(mapTo - mapFrom);
    void* const map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor_, static_cast<off_t>(mapFrom));
    if (map == MAP_FAILED) return readInstead(kept, keep);
    unmap();
    mapped_ = static_cast<char*>(map);
    mappedLength_ = length;
    guardedEnd.store(mapped_ + length);
    guardedBegin.store(mapped_);
    last_ = {mapped_ + (from - mapFrom), static_cast<std::size_t>(mapFrom + length - from)};
    at_ = mapFrom + length;
    return last_;
  }

  bool cutShort() const override { return guardedCutShort.load(); }

 private:
  // A file that grew since its size was taken is read on to its new end.
  // One found shorter was cut inside the last page mapped, whose bytes past
  // the cut read as zero bytes with no bus error: cut short all the same.
  bool grown() {
    struct stat status {};
    if (::fstat(descriptor_, &status) == 0) {
      const auto size = static_cast<std::uint64_t>(status.st_size);
      if (size < size_) guardedCutShort.store(true);
      size_ = std::max(size_, size);
    }
    return at_ < size_;
  }

  // The next block read into a buffer of this reader's, after the `keep`
  // bytes at `kept`.
  std::optional<std::string_view> readInstead(const char* kept, std::size_t keep) {
    char* const block = readBuffer_.get() + kMostKeptBytes;
    std::memmove(block - keep, kept, keep);
    unmap();
    const std::optional<std::size_t> got = reader_.readAt(at_, block, kTraceBlockSize);
    // Short of the size the file had, it was cut short: a failed read, as
    // under a mapping.
    if (!got || (*got == 0 && at_ < size_)) return std::nullopt;
    at_ += *got;
    last_ = {block - keep, keep + *got};
    return last_;
  }

  void unmap() {
    if (mapped_ == nullptr) return;
    guardedBegin.store(nullptr);
    guardedEnd.store(nullptr);
    ::munmap(mapped_, mappedLength_);
    mapped_ = nullptr;
  }

  const int descriptor_;
  PositionalReader reader_;  // for the blocks read instead
  const std::size_t windowSize_;
  std::uint64_t size_;                  // the file's size as last taken
  std::uint64_t at_;                    // the offset after the last window's bytes
  std::unique_ptr<char[]> readBuffer_;  // room for the bytes kept, then a block read instead of mapped
  char* mapped_ = nullptr;              // the window mapped now, or null
  std::size_t mappedLength_ = 0;
  std::string_view last_;  // the window handed out last, mapped or in readBuffer_
};

}  // namespace

std::unique_ptr<MappedWindows> mapFileWindows(std::FILE& file, std::size_t windowSize) {
  const int descriptor = ::fileno(&file);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  const off_t from = ::lseek(descriptor, 0, SEEK_CUR);
  if (from < 0 || from >= status.st_size) return nullptr;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0 || windowSize < 2 * static_cast<std::size_t>(pageSize)) return nullptr;
  // A file whose mapping cannot be made (one of /proc) is read.
  void* const probe = ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, descriptor, 0);
  if (probe == MAP_FAILED) return nullptr;
  ::munmap(probe, 1);
  if (guardTaken.exchange(true)) return nullptr;
  guardedPageSize = static_cast<std::size_t>(pageSize);
  return std::make_unique<PosixMappedWindows>(file, static_cast<std::uint64_t>(from),
                                              static_cast<std::uint64_t>(status.st_size), windowSize);
}
