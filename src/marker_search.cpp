// The marker search. Most trace bytes hold no marker, so the search looks
// for the marker's rarest byte and a second marker byte together, and
// compares the whole marker only around a hit: with AVX2 from the first
// byte; otherwise with memchr for the rare byte, and for both at once with
// SSE2 where the rare byte is common.
#include "marker_search.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "simd.h"

namespace {

// 'J' of "CACHEOBJECT": the marker byte least common in trace text.
constexpr std::size_t kRareIndex = kCacheObjectMarker.find('J');
// A second byte of the marker, looked for with the rare one at its place:
// a place is a candidate only with both, so that no letter common in the
// text stops the search (SQL text has the 'J' of a JOIN every 40 bytes or
// so; a '-' nine bytes before it is in no SQL keyword).
constexpr std::size_t kPairIndex = 1;
constexpr std::ptrdiff_t kPairOffset =
    static_cast<std::ptrdiff_t>(kPairIndex) - static_cast<std::ptrdiff_t>(kRareIndex);
static_assert(kCacheObjectMarker[kPairIndex] == '-' && kPairOffset < 0);
#if defined(COBJSCAN_SSE2)
// Two false hits of the rare byte alone at most this far apart start a
// search for both bytes at once: bench/run.sh's SQL load on one thread
// took 120 ms against 213 ms with memchr alone (AMD EPYC VM, 15 cores;
// bench/NOTES.md has the other loads).
constexpr std::ptrdiff_t kCloseFalseHits = 256;
// Bytes searched for both at once after such hits: the SQL load took 68 ms
// with SSE2 in stretches of 16 KiB against 82 ms in stretches of 1 KiB
// (AMD EPYC VM, 15 cores).
constexpr std::ptrdiff_t kPairStretch = 16384;
#endif

#if defined(COBJSCAN_SSE2)
// The first place from `from` on that holds the marker's rare byte with
// its pair byte kPairOffset before it, 64 places a step while they lie
// before `end`; null when none is, `from` left where the steps stopped;
// from + kPairOffset must be readable. Most steps hold no rare byte at all:
// the pair byte is looked at only in those that do.
const char* findPairInStretch(const char*& from, const char* end) {
  const __m128i rare = _mm_set1_epi8(kCacheObjectMarker[kRareIndex]);
  const __m128i pair = _mm_set1_epi8(kCacheObjectMarker[kPairIndex]);
  const auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const auto both = [&](__m128i rareAt, const char* at) {
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(rareAt, _mm_cmpeq_epi8(load(at + kPairOffset), pair)))));
  };
  for (; end - from >= 64; from += 64) {
    const __m128i r0 = _mm_cmpeq_epi8(load(from), rare);
    const __m128i r1 = _mm_cmpeq_epi8(load(from + 16), rare);
    const __m128i r2 = _mm_cmpeq_epi8(load(from + 32), rare);
    const __m128i r3 = _mm_cmpeq_epi8(load(from + 48), rare);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(r0, r1), _mm_or_si128(r2, r3))) == 0) continue;
    const std::uint64_t found =
        both(r0, from) | both(r1, from + 16) << 16 | both(r2, from + 32) << 32 | both(r3, from + 48) << 48;
    if (found != 0) return from + std::countr_zero(found);
  }
  return nullptr;
}
#endif

#if defined(COBJSCAN_AVX2)
__attribute__((target("avx2"))) __m256i load(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The bytes ahead of the AVX2 search that it asks the processor to fetch:
// kPrefetchDistance unless a benchmark set another (none when 0).
std::size_t prefetchDistance = kPrefetchDistance;

// The first place in [from, end) that holds the marker's rare byte with its
// pair byte kPairOffset before it, or null, on processors with AVX2: from
// the first byte on, 128 places a step, as a search that stopped at every
// lone rare byte would pay for each restart; from + kPairOffset must be
// readable. Most steps hold no rare byte: the pair byte is looked at only
// in those that do. Bytes ahead are fetched while they lie within those
// searched. With `lineEnds`, the same steps look for line feeds and zero
// bytes, and on null none lies in [lineEndsBy, end), so that the scanner
// need not read a long line's bytes again for its start; that would cost
// W1 about 10 % of its time on every line, so it is asked for only in long
// lines. They are looked for as bytes with no bit outside those of a line
// feed, four of them (0x02 and 0x08 too, which only put lineEndsBy later),
// the least of a step's bytes so masked zero where one is: W3 on one
// thread took 0.970x the time of rg against 1.015x with two compares a
// load (AMD EPYC VM, family 25, 15 cores, medians of 21 in turn).
template <bool lineEnds, bool fetchAhead>
__attribute__((target("avx2"))) const char* findPairAvx2(const char* from, const char* end, const char*& lineEndsBy) {
  const __m256i rare = _mm256_set1_epi8(kCacheObjectMarker[kRareIndex]);
  const __m256i pair = _mm256_set1_epi8(kCacheObjectMarker[kPairIndex]);
  const __m256i notLineFeedBits = _mm256_set1_epi8(static_cast<char>(~'\n'));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i all = _mm256_set1_epi8(-1);
  const auto ahead = static_cast<std::ptrdiff_t>(prefetchDistance);
  const char* endsBy = from;  // lineEndsBy as the steps go, in a register rather than through the reference
  // After the first step, steps start at multiples of 64, so that no load
  // crosses a cache line; the first step's last bytes are looked at twice.
  const auto nextStep = [](const char* at) { return at + 128 - reinterpret_cast<std::uintptr_t>(at + 128) % 64; };
  for (; end - from >= 128; from = nextStep(from)) {
    if constexpr (fetchAhead) {
      if (end - from > ahead) _mm_prefetch(from + ahead, _MM_HINT_T0);
    }
    const __m256i b0 = load(from);
    const __m256i b1 = load(from + 32);
    const __m256i b2 = load(from + 64);
    const __m256i b3 = load(from + 96);
    if constexpr (lineEnds) {
      const auto masked = [&](__m256i bytes) __attribute__((target("avx2"))) {
        return _mm256_and_si256(bytes, notLineFeedBits);
      };
      const __m256i least =
          _mm256_min_epu8(_mm256_min_epu8(masked(b0), masked(b1)), _mm256_min_epu8(masked(b2), masked(b3)));
      endsBy = _mm256_testz_si256(_mm256_cmpeq_epi8(least, zero), all) ? endsBy : from + 128;
    }
    const __m256i r0 = _mm256_cmpeq_epi8(b0, rare);
    const __m256i r1 = _mm256_cmpeq_epi8(b1, rare);
    const __m256i r2 = _mm256_cmpeq_epi8(b2, rare);
    const __m256i r3 = _mm256_cmpeq_epi8(b3, rare);
    if (_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(r0, r1), _mm256_or_si256(r2, r3)), all)) continue;
    const auto both = [&](__m256i r, const char* at) __attribute__((target("avx2"))) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_and_si256(r, _mm256_cmpeq_epi8(load(at + kPairOffset), pair)))));
    };
    const std::uint64_t lowFound = both(r0, from) | both(r1, from + 32) << 32;
    if (lowFound != 0) return from + std::countr_zero(lowFound);
    const std::uint64_t highFound = both(r2, from + 64) | both(r3, from + 96) << 32;
    if (highFound != 0) return from + 64 + std::countr_zero(highFound);
  }
  for (; from != end; ++from) {
    if (*from == '\n' || *from == '\0') endsBy = end;
    if (*from == kCacheObjectMarker[kRareIndex] && from[kPairOffset] == kCacheObjectMarker[kPairIndex]) return from;
  }
  lineEndsBy = endsBy;
  return nullptr;
}
#endif

// The first place in [from, end) that holds the marker's rare byte with its
// pair byte kPairOffset before it, or null; from + kPairOffset must be
// readable. With AVX2 both are searched for at once from the first byte.
// Otherwise memchr finds the rare byte fastest where it is rare; once two
// false hits come close together, the stretch that follows is searched for
// both bytes at once with SSE2 (not when portable), as such text tends to
// have many more. On null, no line feed or zero byte lies in
// [*lineEndsBy, end), where that is asked for: with AVX2 the search tells
// where the last one was, otherwise it is `end`.
const char* findCandidate([[maybe_unused]] PairSearch way, const char* from, const char* end, const char** lineEndsBy) {
#if defined(COBJSCAN_AVX2)
  if (way == PairSearch::avx2) {
    // The choices are made once a search rather than at every step: with a
    // test of the distance in the loop, 64 KiB in the cache without a 'J'
    // were searched at 74 GB/s rather than 95 (AMD EPYC VM, family 25, the
    // best of five).
    const char* unused = nullptr;
    if (prefetchDistance != 0) {
      return lineEndsBy != nullptr ? findPairAvx2<true, true>(from, end, *lineEndsBy)
                                   : findPairAvx2<false, true>(from, end, unused);
    }
    return lineEndsBy != nullptr ? findPairAvx2<true, false>(from, end, *lineEndsBy)
                                 : findPairAvx2<false, false>(from, end, unused);
  }
#endif
  if (lineEndsBy != nullptr) *lineEndsBy = end;
  [[maybe_unused]] const char* lastFalseHit = nullptr;
  for (;;) {
    const char* const at = static_cast<const char*>(
        std::memchr(from, kCacheObjectMarker[kRareIndex], static_cast<std::size_t>(end - from)));
    if (at == nullptr || at[kPairOffset] == kCacheObjectMarker[kPairIndex]) return at;
    from = at + 1;
#if defined(COBJSCAN_SSE2)
    if (way != PairSearch::portable && lastFalseHit != nullptr && at - lastFalseHit <= kCloseFalseHits) {
      const char* const found = findPairInStretch(from, from + std::min(kPairStretch, end - from));
      if (found != nullptr) return found;
    }
    lastFalseHit = at;
#endif
  }
}

// Where the rare byte of a marker that starts at `start` would stand, or
// `end` when no marker fits.
const char* rareByteFrom(const char* start, const char* end) {
  return start + std::min(kRareIndex, static_cast<std::size_t>(end - start));
}

// findMarker, and with `lineEndsBy` what findCandidate tells of line ends.
const char* findMarkerAndLineEnds(const char* from, const char* end, PairSearch way, const char** lineEndsBy) {
  for (const char* probe = rareByteFrom(from, end); probe < end;) {
    const char* const rare = findCandidate(way, probe, end, lineEndsBy);
    if (rare == nullptr) return nullptr;
    const char* const marker = rare - kRareIndex;
    if (static_cast<std::size_t>(end - marker) < kCacheObjectMarker.size()) break;
    if (std::memcmp(marker, kCacheObjectMarker.data(), kCacheObjectMarker.size()) == 0) return marker;
    probe = rare + 1;
  }
  if (lineEndsBy != nullptr) *lineEndsBy = end;
  return nullptr;
}

}  // namespace

const char* findMarker(const char* from, const char* end, PairSearch way) {
  return findMarkerAndLineEnds(from, end, way, nullptr);
}

const char* findMarker(const char* from, const char* end, PairSearch way, const char*& lineEndsBy) {
  return findMarkerAndLineEnds(from, end, way, &lineEndsBy);
}

const char* findMarker(const char* from, const char* end, const char*& lineEndsBy) {
  return findMarker(from, end, chosenPairSearch(), lineEndsBy);
}

const char* findMarker(const char* from, const char* end) { return findMarker(from, end, chosenPairSearch()); }

void setPrefetchDistance([[maybe_unused]] std::size_t bytes) {
#if defined(COBJSCAN_AVX2)
  prefetchDistance = bytes;
#endif
}

void MarkerWatch::add(std::string_view piece) {
  if (seen_) return;
  // A marker across the edge begins in the tail and ends in the piece's first bytes.
  std::array<char, 2 * (kCacheObjectMarker.size() - 1)> edge{};
  const std::size_t head = std::min(piece.size(), kCacheObjectMarker.size() - 1);
  std::copy_n(tail_.begin(), tailSize_, edge.begin());
  std::copy_n(piece.begin(), head, edge.begin() + tailSize_);
  if (std::string_view(edge.data(), tailSize_ + head).find(kCacheObjectMarker) != std::string_view::npos) {
    seen_ = true;
    return;
  }
  const char* const end = piece.data() + piece.size();
  if (findMarker(piece.data(), end) != nullptr) {
    seen_ = true;
    return;
  }
  // The new tail: the last bytes of the old one and of the piece together.
  const std::size_t fromPiece = std::min(piece.size(), tail_.size());
  const std::size_t fromTail = std::min(tailSize_, tail_.size() - fromPiece);
  std::copy_n(tail_.begin() + (tailSize_ - fromTail), fromTail, edge.begin());
  std::copy_n(end - fromPiece, fromPiece, edge.begin() + fromTail);
  tailSize_ = fromTail + fromPiece;
  std::copy_n(edge.begin(), tailSize_, tail_.begin());
}

PairSearch chosenPairSearch() {
#if defined(COBJSCAN_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return PairSearch::avx2;
#endif
#if defined(COBJSCAN_SSE2)
  return PairSearch::sse2;
#else
  return PairSearch::portable;
#endif
}
