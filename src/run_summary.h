// The line a finished run ends with on a terminal: the objects it listed,
// their data sources, the bytes read and the time; when it found nothing
// in a trace that looks compressed or UTF-16, what to do about that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cache_objects.h"

// What a trace's first bytes look like: a plain trace, or one that must be
// decompressed or converted before a cache-object line can be found in it.
enum class TraceLook { plain, gzip, bzip2, xz, zstd, utf16le, utf16be };

// The bytes of a trace's start that its look is told from.
inline constexpr std::size_t kTraceLookBytes = 4096;

// The look of a trace that begins with `start`: a compressor's magic, a
// UTF-16 byte-order mark, or a zero byte in every other place of most of
// its byte pairs.
TraceLook traceLook(std::string_view start);

// The first kTraceLookBytes of `trace`, a regular file, read at their
// offsets (the stream's position is not used); empty when they cannot be
// read.
std::string traceStart(std::FILE& trace);

// The distinct connection strings of `objects`.
std::size_t dataSourceCount(const CacheObjectList& objects);

// Whose commands a hint names.
enum class HintTerms { posix, windows };
#ifdef _WIN32
inline constexpr HintTerms kOwnTerms = HintTerms::windows;
#else
inline constexpr HintTerms kOwnTerms = HintTerms::posix;
#endif

// What a finished run found, and what it took.
struct RunSummary {
  std::size_t objects = 0;            // the objects listed
  std::size_t dataSources = 0;        // the distinct connection strings among them
  std::uint64_t bytesRead = 0;        // of the trace
  double seconds = 0;                 // from the run's start to its end
  TraceLook look = TraceLook::plain;  // of the trace's start; hinted at only when no object was found
};

// The summary's line, without its line feed:
//   7 objects of 3 data sources in 3.2 KiB, 0.01 s
// and for a trace that looks like something else, in which nothing was
// found, the hint in `terms` after a semicolon.
std::string summaryText(const RunSummary& summary, HintTerms terms = kOwnTerms);
