// Finding the marker that begins a cache-object text in trace bytes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr std::string_view kCacheObjectMarker = "-- CACHEOBJECT ";

// The ways of searching text that holds the marker's rare byte often, for
// it and a second marker byte together.
enum class PairSearch { portable, sse2, avx2 };
// The way a run takes: the widest the build has that the processor runs.
PairSearch chosenPairSearch();

// Bytes ahead of the AVX2 search that it asks the processor to fetch, or
// 0 for none: W1 on one thread took 11 % longer fetching 8 KiB ahead than
// fetching nothing (AMD EPYC VM, family 25, 15 cores, medians of 21 in
// turn; bench/NOTES.md has the other distances and loads).
// `bench/run.sh --sweep` measures it again.
inline constexpr std::size_t kPrefetchDistance = 0;
// Sets the distance for the rest of the process, before any search starts:
// for the benchmark that measures it again.
void setPrefetchDistance(std::size_t bytes);

// The first whole marker that starts at `from` or later and ends by `end`,
// or null, searched the way chosenPairSearch gives.
const char* findMarker(const char* from, const char* end);
// The same searched the `way` given, one the build has and the processor runs.
const char* findMarker(const char* from, const char* end, PairSearch way);
// The same as findMarker(from, end) or with the `way` given; where no marker
// is found, no line feed or zero byte lies in [lineEndsBy, end) either, so
// that a search back for the last of them may start there: the AVX2 search
// looks for them as it goes, at some cost, so that a long line's bytes need
// not be read again; the others give `end`.
const char* findMarker(const char* from, const char* end, const char*& lineEndsBy);
const char* findMarker(const char* from, const char* end, PairSearch way, const char*& lineEndsBy);

// Tells whether a whole marker lies within bytes given a piece at a time,
// one across the edge of two pieces too.
class MarkerWatch {
 public:
  // `piece` follows the bytes given before.
  void add(std::string_view piece);
  bool seen() const { return seen_; }

 private:
  std::array<char, kCacheObjectMarker.size() - 1> tail_{};  // the last bytes given, which may begin a marker
  std::size_t tailSize_ = 0;
  bool seen_ = false;
};
