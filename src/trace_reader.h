// Reading a trace into its list of distinct cache objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <variant>

#include "cache_objects.h"
#include "fatal.h"
#include "trace_scanner.h"

// Splits a cache-object text, shaped like
//   "DSN=Sales;UID=rep" QX TABLE SALES.DBO.ORDERS
// into its fields (views into `text`), or names the shape check that failed.
std::variant<CacheObjectFields, CheckFailure> parseCacheObjectText(std::string_view text);

struct TraceReadResult {
  CacheObjectList objects;
  // The check failed by the first malformed cache-object line; reading
  // stopped there.
  std::optional<CheckFailure> malformedLine;
  bool readFailed = false;  // the stream reported a read error
};

// Chunks of a trace read on several threads. A cached 1 GiB trace on 15
// threads (AMD EPYC VM, 15 cores) took 59 to 83 ms with chunks of 1 to
// 16 MiB, no size ahead of the run-to-run spread, and 256 KiB chunks three
// times as long; larger ones leave threads idle at the end.
// `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kTraceChunkSize = std::size_t{4} << 20;
// A smaller trace is read in one pass: starting threads would cost more
// than they save.
inline constexpr std::uint64_t kParallelReadMinimum = std::uint64_t{8} << 20;

struct ReadSettings {
  unsigned threads = 1;                           // 1: one pass over the stream
  std::size_t chunkSize = kTraceChunkSize;        // bytes of the trace a thread takes at a time
  std::size_t blockSize = kTraceBlockSize;        // bytes a read asks for
  std::uint64_t parallelFrom = kParallelReadMinimum;  // the least size read on several threads
};

// Reads `in` (opened in binary mode) to its end and lists each object once.
// A regular file of `parallelFrom` bytes or more is read on `threads`
// threads, in chunks; anything else (a pipe, a FIFO, a device, a small file)
// in one pass, as is any trace once an allocation of the run has failed.
// Both give the same result, byte for byte. A helper thread out of memory
// hands its chunk back; once none is left, the calling thread reads the
// rest as one pass does.
TraceReadResult readCacheObjects(std::FILE& in, const ReadSettings& settings = {});
