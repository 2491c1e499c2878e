// The marker search. Most trace bytes hold no marker, so the search looks
// for the marker's rarest byte with memchr and compares the whole marker
// only around a hit; where that byte is common, it looks for it and a
// second marker byte together, with the widest vector steps the processor
// runs.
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
constexpr std::ptrdiff_t kPairOffset = static_cast<std::ptrdiff_t>(kPairIndex) - static_cast<std::ptrdiff_t>(kRareIndex);
static_assert(kCacheObjectMarker[kPairIndex] == '-' && kPairOffset < 0);
#if defined(COBJSCAN_SSE2)
// Two false hits of the rare byte alone at most this far apart start a
// search for both bytes at once: bench/run.sh's SQL load on one thread
// took 120 ms against 213 ms with memchr alone (AMD EPYC VM, 15 cores;
// bench/NOTES.md has the other loads).
constexpr std::ptrdiff_t kCloseFalseHits = 256;
// Bytes searched for both at once after such hits: the SQL load took 48 ms
// with AVX2 in stretches of 16 KiB against 68 ms in stretches of 1 KiB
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
    return static_cast<std::uint64_t>(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(rareAt, _mm_cmpeq_epi8(load(at + kPairOffset), pair)))));
  };
  for (; end - from >= 64; from += 64) {
    const __m128i r0 = _mm_cmpeq_epi8(load(from), rare);
    const __m128i r1 = _mm_cmpeq_epi8(load(from + 16), rare);
    const __m128i r2 = _mm_cmpeq_epi8(load(from + 32), rare);
    const __m128i r3 = _mm_cmpeq_epi8(load(from + 48), rare);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(r0, r1), _mm_or_si128(r2, r3))) == 0) continue;
    const std::uint64_t found = both(r0, from) | both(r1, from + 16) << 16 | both(r2, from + 32) << 32 |
                                both(r3, from + 48) << 48;
    if (found != 0) return from + std::countr_zero(found);
  }
  return nullptr;
}
#endif

#if defined(COBJSCAN_AVX2)
// findPairInStretch on processors with AVX2, 32 places a comparison: both
// bytes are compared at every step, as the text that comes here has a rare
// byte in most steps.
__attribute__((target("avx2"))) const char* findPairInStretchAvx2(const char*& from, const char* end) {
  const __m256i rare = _mm256_set1_epi8(kCacheObjectMarker[kRareIndex]);
  const __m256i pair = _mm256_set1_epi8(kCacheObjectMarker[kPairIndex]);
  const __m256i all = _mm256_set1_epi8(-1);
  for (; end - from >= 64; from += 64) {
    const auto both = [&](const char* at) __attribute__((target("avx2"))) {
      return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), rare),
                              _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kPairOffset)),
                                                pair));
    };
    const __m256i low = both(from);
    const __m256i high = both(from + 32);
    if (_mm256_testz_si256(_mm256_or_si256(low, high), all)) continue;
    const std::uint64_t found = static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
                                std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
    return from + std::countr_zero(found);
  }
  return nullptr;
}
#endif

#if defined(COBJSCAN_SSE2)
// findPairInStretch, or its AVX2 form when that is the `way`.
const char* findPairInStretchTheWay(PairSearch way, const char*& from, const char* end) {
#if defined(COBJSCAN_AVX2)
  if (way == PairSearch::avx2) return findPairInStretchAvx2(from, end);
#else
  static_cast<void>(way);
#endif
  return findPairInStretch(from, end);
}
#endif

// The first place in [from, end) that holds the marker's rare byte with its
// pair byte kPairOffset before it, or null; from + kPairOffset must be
// readable. memchr finds the rare byte fastest where it is rare; once two
// false hits come close together, the stretch that follows is searched for
// both bytes at once the `way` given (none when portable), as such text
// tends to have many more.
const char* findCandidate([[maybe_unused]] PairSearch way, const char* from, const char* end) {
  [[maybe_unused]] const char* lastFalseHit = nullptr;
  for (;;) {
    const char* const at = static_cast<const char*>(
        std::memchr(from, kCacheObjectMarker[kRareIndex], static_cast<std::size_t>(end - from)));
    if (at == nullptr || at[kPairOffset] == kCacheObjectMarker[kPairIndex]) return at;
    from = at + 1;
#if defined(COBJSCAN_SSE2)
    if (way != PairSearch::portable && lastFalseHit != nullptr && at - lastFalseHit <= kCloseFalseHits) {
      const char* const found = findPairInStretchTheWay(way, from, from + std::min(kPairStretch, end - from));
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

}  // namespace

const char* findMarker(const char* from, const char* end, PairSearch way) {
  for (const char* probe = rareByteFrom(from, end); probe < end;) {
    const char* const rare = findCandidate(way, probe, end);
    if (rare == nullptr) return nullptr;
    const char* const marker = rare - kRareIndex;
    if (static_cast<std::size_t>(end - marker) < kCacheObjectMarker.size()) return nullptr;
    if (std::memcmp(marker, kCacheObjectMarker.data(), kCacheObjectMarker.size()) == 0) return marker;
    probe = rare + 1;
  }
  return nullptr;
}

const char* findMarker(const char* from, const char* end) { return findMarker(from, end, chosenPairSearch()); }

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
