// Windows of a trace over blocks copied from reads.
#include "trace_windows.h"

#include <cerrno>
#include <cstring>

namespace {

// The first place in `buffer` at kMostKeptBytes or more that is aligned for reads.
char* alignedBlock(char* buffer, std::size_t blockSize) {
  void* place = buffer + kMostKeptBytes;
  // Aligning skips at most kReadAlignment - 1 bytes, so this slack always leaves room for a whole
  // block.
  std::size_t space = blockSize + kReadAlignment;
  return static_cast<char*>(std::align(kReadAlignment, blockSize, place, space));
}

}  // namespace

TraceBlockReader streamBlockReader(std::FILE& in) {
  return [&in](char* into, std::size_t size) -> std::optional<std::size_t> {
    const bool failedBefore = std::ferror(&in) != 0;
    for (;;) {
      errno = 0;
      const std::size_t got = std::fread(into, 1, size, &in);
      // A read that a signal interrupted lost nothing: the stream's error
      // flag, which would end the trace as unreadable, is taken back.
      if (!failedBefore && std::ferror(&in) && errno == EINTR) {
        std::clearerr(&in);
        if (got == 0) continue;
      }
      if (got == 0 && std::ferror(&in)) return std::nullopt;
      return got;
    }
  };
}

BlockWindows::BlockWindows(TraceBlockReader read, std::size_t blockSize, std::function<PlainBytes()> skipPlain)
    : read_(std::move(read)), skipPlain_(std::move(skipPlain)),
      buffer_(std::make_unique_for_overwrite<char[]>(kMostKeptBytes + blockSize + kReadAlignment)),
      block_(alignedBlock(buffer_.get(), blockSize)), blockSize_(blockSize) {}

std::optional<std::string_view> BlockWindows::next(std::size_t keep) {
  // This must precede the read, which overwrites the block. The ranges can overlap: keeping 14
  // bytes of a 24-byte window whose block gave 10 moves them from block_ - 4 to block_ - 14.
  if (keep != 0) std::memmove(block_ - keep, last_.data() + last_.size() - keep, keep);
  const std::optional<std::size_t> got = read_(block_, blockSize_);
  if (!got) return std::nullopt;
  last_ = {block_ - keep, keep + *got};
  return last_;
}
