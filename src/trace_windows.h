// The bytes of a trace as the scanner takes them: windows handed out in
// turn, each beginning with the last few bytes of the one before, either
// copied from reads into a buffer or lying in place in a mapped file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

// Blocks that stay in the cache between the copy from the system and the
// search: a cached 1 GiB trace on all cores took 66 ms in blocks of 64 KiB
// against 105 ms of 1 MiB (AMD EPYC VM, 15 cores). Not 16 KiB, though it
// took 57 ms there: on another machine one thread's reads of 16 KiB were
// the slower (bench/NOTES.md).
// `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kTraceBlockSize = std::size_t{64} << 10;
// Reads land at this alignment in memory and start at a multiple of it in
// the file: the system copies faster between aligned places. cobjscan on
// one thread read a cached 1 GiB trace in 284 ms aligned against 292 ms
// with its buffer off by 14 bytes (AMD EPYC VM, 15 cores, medians of 15).
inline constexpr std::size_t kReadAlignment = 64;
// The most bytes a window may be asked to keep from the one before.
inline constexpr std::size_t kMostKeptBytes = kReadAlignment;

// Fills `into` with the next bytes of a trace, at most `size`: returns how
// many, 0 at the end, none after a read error.
using TraceBlockReader = std::function<std::optional<std::size_t>(char* into, std::size_t size)>;

// Reads the stream `in` (opened in binary mode) from its position; a read
// that a signal interrupted (EINTR) is tried again, never a read error.
TraceBlockReader streamBlockReader(std::FILE& in);

// What windows say of the bytes ahead when asked between lines' texts.
enum class PlainBytes {
  unknown,               // nothing is known of them: the scan reads them
  passedOver,            // they were plain and are passed over: the next window begins after them and keeps nothing
  notYet,                // whether they are plain is being learnt: the scan pauses, to go on later (PausableScan)
  passedOverThenNotYet,  // plain bytes passed over, and what follows them is being learnt
};

// A base class rather than a template: the windows (blocks read, or a
// mapping, maybe counted for the progress) are chosen at run time, and one
// virtual call a window costs nothing beside its 64 KiB or more of bytes.
class TraceWindows {
 public:
  virtual ~TraceWindows() = default;
  // The next window of the trace: it begins with the last `keep` bytes
  // (at most kMostKeptBytes, 0 the first time) of the window before, and
  // one that holds only those ends the trace; none after a read error. It
  // lasts until the next call.
  virtual std::optional<std::string_view> next(std::size_t keep) = 0;
  // Passes over the bytes ahead that are known to be plain, if any (see
  // PlainBytes). Asked only between lines' texts.
  virtual PlainBytes skipPlainBytes() { return PlainBytes::unknown; }
};

// The blocks that `read` gives, each copied in after the bytes kept;
// `skipPlain`, if given, passes over plain bytes for skipPlainBytes.
class BlockWindows final : public TraceWindows {
 public:
  explicit BlockWindows(TraceBlockReader read, std::size_t blockSize = kTraceBlockSize,
                        std::function<PlainBytes()> skipPlain = {});
  std::optional<std::string_view> next(std::size_t keep) override;
  PlainBytes skipPlainBytes() override { return skipPlain_ ? skipPlain_() : PlainBytes::unknown; }

 private:
  TraceBlockReader read_;
  std::function<PlainBytes()> skipPlain_;
  std::unique_ptr<char[]> buffer_;  // room for the bytes kept, a block, and slack to align it
  char* const block_;               // where each block is read, aligned for reads
  const std::size_t blockSize_;
  std::string_view last_;  // the window handed out last
};
