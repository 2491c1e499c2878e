// Reading a regular file through mappings of it in place of reads, where
// the platform does: the scanner searches the system's cached pages
// themselves, with no copy into a buffer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "trace_windows.h"

// Bytes of a trace mapped at a time: W1 on one thread took 151 ms in
// windows of 4 MiB, 175 ms of 1 MiB and 146 ms of 16 MiB, whose peak
// memory was 19 MB against 7 MB (AMD EPYC VM, 15 cores).
// `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kMappedWindowSize = std::size_t{4} << 20;

// Windows of a file mapped in turn from the stream's position to the file's
// end, each unmapped when the next is taken, so that no more than about one
// window's pages are held at once; a file that grows is followed to its new
// end. Where a window cannot be mapped (a limit on address space), the
// bytes are read into a block instead.
class MappedWindows : public TraceWindows {
 public:
  // The file became shorter than its mapping while it was read: the
  // window's bytes from there on read as zero bytes, and the next window
  // is a read error.
  virtual bool cutShort() const = 0;
};

// Mapped windows of `windowSize` bytes (two pages or more) over the regular
// file `file`; none where the platform reads instead (Windows), when the
// file cannot be mapped, or while other mapped windows live.
std::unique_ptr<MappedWindows> mapFileWindows(std::FILE& file, std::size_t windowSize = kMappedWindowSize);
