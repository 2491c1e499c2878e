// Reading a regular file through mappings of it in place of reads, where
// the platform does: the scanner searches the system's cached pages
// themselves, with no copy into a buffer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "trace_windows.h"

// Bytes of a trace mapped at a time: W3 on one thread took 1.02 times rg's
// time in windows of 16 MiB against 1.05 in windows of 4 and 8 MiB, and
// one thread's peak on W1 was 20 MiB against 9 (AMD EPYC VM, family 25,
// 15 cores; bench/NOTES.md has the other loads).
// tests/CMakeLists.txt reads it from here. `bench/run.sh --sweep` measures
// it again.
inline constexpr std::size_t kMappedWindowSize = std::size_t{16} << 20;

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
