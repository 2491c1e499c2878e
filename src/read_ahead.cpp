// The read ahead: from the trace's start once a read found it not cached, a
// step at a time in file order, each step asked of the cache first, so that
// a cached stretch costs a question a step and no read.
#include "read_ahead.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform_file.h"

namespace {

// The trace through a PositionalReader of an opening of its own, so that
// the system's read-ahead for it follows the read ahead's reads alone.
class OwnOpening final : public ReadAheadFile {
 public:
  explicit OwnOpening(std::FILE& trace) : file_(trace, true) {}
  std::optional<bool> cachedAt(std::uint64_t offset, std::size_t size) override { return file_.cachedAt(offset, size); }
  std::optional<bool> fetchAt(std::uint64_t offset, std::size_t size) override { return file_.fetchAt(offset, size); }
  std::optional<std::size_t> readAt(std::uint64_t offset, char* into, std::size_t size) override {
    return file_.readAt(offset, into, size);
  }

 private:
  PositionalReader file_;
};

}  // namespace

ReadAhead::ReadAhead(std::FILE& trace, std::uint64_t size) : ReadAhead(&trace, nullptr, size, true) {}

ReadAhead::ReadAhead(ReadAheadFile& file, std::uint64_t size, bool threadStarts)
    : ReadAhead(nullptr, &file, size, threadStarts) {}

ReadAhead::ReadAhead(std::FILE* trace, ReadAheadFile* file, std::uint64_t size, bool threadStarts)
    : trace_(trace), file_(file), size_(size) {
  thread_.emplace(threadStarts ? 1 : 0, [this] { readAhead(); });
  if (thread_->size() == 0) pass(size_);
}

ReadAhead::~ReadAhead() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
    for (Waiter* waiter : waiters_) waiter->woken.notifyOne();
  }
  wanted_.notifyAll();
  roomAhead_.notifyAll();
  thread_.reset();
}

void ReadAhead::awaitNotCached(std::uint64_t offset) {
  MutexLock lock(mutex_);
  if (!started_) {
    started_ = true;
    wanted_.notifyOne();
  }
  awaitPassed(offset + 1, lock);
}

void ReadAhead::awaitChunk(std::uint64_t end) {
  if (!started_.load() || passed_.load() >= std::min(end, size_)) return;
  MutexLock lock(mutex_);
  awaitPassed(end, lock);
}

void ReadAhead::awaitPassed(std::uint64_t end, MutexLock& lock) {
  end = std::min(end, size_);
  if (end > awaited_) {
    awaited_ = end;
    roomAhead_.notifyOne();
  }
  Waiter waiter{end, {}};
  waiters_.push_back(&waiter);
  waiter.woken.wait(lock, [&] { return stopping_ || passed_.load() >= end; });
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
}

void ReadAhead::readAhead() {
  {
    MutexLock lock(mutex_);
    wanted_.wait(lock, [this] { return stopping_ || started_; });
  }
  if (file_ != nullptr) {
    readAheadThrough(*file_);
  } else {
    OwnOpening file(*trace_);
    readAheadThrough(file);
  }
}

void ReadAhead::readAheadThrough(ReadAheadFile& file) {
  std::optional<std::uint64_t> lastRead;  // the end of the last step read
  bool fetching = true;                   // steps are fetched with no copy, as far as they can be
  std::unique_ptr<char[]> block;          // for the steps read instead, once one is
  for (std::uint64_t at = 0; at < size_ && !stopping_;) {
    const std::uint64_t stepEnd = std::min(size_, at + kReadAheadStep);
    const auto stepSize = static_cast<std::size_t>(stepEnd - at);
    const bool nearLastRead = lastRead && at < *lastRead + kSystemReadAheadReach;
    if (nearLastRead || file.cachedAt(at, stepSize) != true) {
      if (!awaitRoom(at)) return;
      std::optional<bool> fetched = fetching ? file.fetchAt(at, stepSize) : std::nullopt;
      fetching = fetched.has_value();
      if (!fetched) {
        // Out of memory for the block, the chunk readers read as they come.
        try {
          if (!block) block = std::make_unique_for_overwrite<char[]>(kReadAheadBlock);
        } catch (const std::bad_alloc&) {
          pass(size_);
          return;
        }
        fetched = readThrough(file, block.get(), at, stepEnd);
      }
      // A failed read, or a file cut short: the chunk readers meet it.
      if (!*fetched) {
        pass(size_);
        return;
      }
      lastRead = stepEnd;
    }
    at = stepEnd;
    pass(at);
  }
}

bool ReadAhead::readThrough(ReadAheadFile& file, char* block, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t read = from; read < to;) {
    const std::optional<std::size_t> got =
        file.readAt(read, block, static_cast<std::size_t>(std::min<std::uint64_t>(kReadAheadBlock, to - read)));
    if (!got || *got == 0) return false;
    read += *got;
  }
  return true;
}

void ReadAhead::pass(std::uint64_t through) {
  {
    const MutexLock lock(mutex_);
    passed_.store(through);
    // Only the readers that may go on are woken: waking them all had the
    // woken take the read ahead's core, and one pass a step took 1 ms on
    // 15 threads against 0.1 ms so (AMD EPYC VM, 15 cores, cold 1 GiB).
    for (Waiter* waiter : waiters_) {
      if (waiter->end <= through) waiter->woken.notifyOne();
    }
  }
}

bool ReadAhead::awaitRoom(std::uint64_t at) {
  MutexLock lock(mutex_);
  roomAhead_.wait(lock, [&]() REQUIRES(mutex_) { return stopping_ || at < awaited_ + kReadAheadLead; });
  return !stopping_;
}
