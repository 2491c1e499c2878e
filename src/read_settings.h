// How a trace is read: shared by the reader and its chunked way of reading.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform_file.h"
#include "platform_mapping.h"
#include "trace_scanner.h"

// Chunks of a trace read on several threads: a cached 1 GiB trace on 15
// threads took 59 to 83 ms with chunks of 1 to 16 MiB, no size ahead of
// the run-to-run spread, and 256 KiB chunks three times as long (AMD EPYC
// VM, 15 cores). `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kTraceChunkSize = std::size_t{4} << 20;
// Chunks held in slots ahead of the one being added, per thread: two, as
// each slot holds a chunk's batch and memory stays bounded by them, though
// W1 on 15 threads took 23.7 to 25.8 ms with three to eight against
// 26.0 ms with two (AMD EPYC VM, 15 cores); bench/NOTES.md has the rest.
// `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kSlotsPerThread = 2;
// At most this many chunks are held at once, and as many threads read them,
// whatever the thread count, so that memory stays bounded: W2 on 32
// threads peaked at 71 MiB with 32 chunks held and 92 MiB with 64, in
// 60.8 against 63.6 ms (AMD EPYC VM, 15 cores, medians of 15, in turn).
// `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kMostChunksHeld = 32;
// A smaller trace is read in one pass: starting threads would cost more
// than they save.
inline constexpr std::uint64_t kParallelReadMinimum = std::uint64_t{8} << 20;

struct ReadSettings {
  unsigned threads = 1;                               // 1: one pass over the stream
  std::size_t chunkSize = kTraceChunkSize;            // bytes of the trace a thread takes at a time
  std::size_t blockSize = kTraceBlockSize;            // bytes a read asks for
  std::size_t mappedWindowSize = kMappedWindowSize;   // bytes one thread maps at a time
  std::uint64_t parallelFrom = kParallelReadMinimum;  // the least size read on several threads
  std::size_t slotsPerThread = kSlotsPerThread;       // chunks held per thread, at most
  std::size_t mostChunksHeld = kMostChunksHeld;       // chunks held in all, at most
  // Called as the trace is read with the bytes of it read so far in file
  // order and the objects listed from them, from one thread at a time,
  // never with a lock of the reading held; none when empty. On a thread
  // that reads chunks, a std::bad_alloc from it is that thread's failed
  // allocation, as anywhere in its work.
  std::function<void(std::uint64_t done, std::size_t objects)> onProgress = nullptr;
  // Called once with the bytes of the first window a read in one pass
  // hands out (a block of the trace's start, or all of a shorter trace),
  // before they are scanned, so that the start of a pipe, gone once read,
  // can be looked at without another read; none when empty.
  std::function<void(std::string_view first)> onFirstBytes = nullptr;
  // Read in chunks, the bytes read are added here as each block is read,
  // on whichever thread reads it, before its chunk is added in file order;
  // a byte two chunks read counts twice. None when null.
  std::atomic<std::uint64_t>* blocksRead = nullptr;
  // A regular file's stamp as the trace was opened; none: as the read
  // begins. The read goes to the end of the line that runs through the
  // size it had then, and fails when the file is found rewritten since.
  std::optional<FileStamp> openedAs = std::nullopt;
};
