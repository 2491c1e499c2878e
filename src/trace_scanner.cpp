// Block scanner of the trace. Most lines never hold the marker, so the
// scanner looks for the marker's rarest byte with memchr across the whole
// block and finds the bounds of a line only around a hit.
#include "trace_scanner.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "simd.h"

namespace {

constexpr std::string_view kEventEnd = "</TraceEvent>";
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
// Bytes searched for both at once after two false hits of the rare byte
// alone at most kCloseFalseHits apart. On a 512 MiB trace of SQL text with
// 1 % cache-object lines (bench/run.sh's SQL load), one thread took 120 ms
// against 213 ms with memchr alone, and on 256 MiB of lines of 1,000 'J's
// 59 ms against 1.63 s; W1, whose lines hold a 'J' now and then, 173
// against 179 ms, and W2 124 against 124 (AMD EPYC VM, 15 cores, means of
// 30). Searching every stretch for both took W1 to 189 ms. Stretches of
// 16 KiB rather than 1 KiB took the SQL load from 82 to 68 ms with SSE2,
// and with AVX2 from 68 to 48 ms (rg: 49 ms), W1 and W2 unchanged (medians
// of 15, in turn, same machine).
constexpr std::ptrdiff_t kPairStretch = 16384;
constexpr std::ptrdiff_t kCloseFalseHits = 256;
#endif
// Holding on to the largest text of a trace between lines would keep its
// memory for the rest of the run.
constexpr std::size_t kKeptTextCapacity = std::size_t{1} << 20;
// The bytes at a window's end that may begin a marker are kept for the next.
static_assert(kCacheObjectMarker.size() - 1 <= kMostKeptBytes);

// Returns `text` up to the first "</TraceEvent>" in it, or whole.
std::string_view stripTraceEventEnd(std::string_view text) {
  return text.substr(0, text.find(kEventEnd));
}

const char* findByte(const char* from, const char* to, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(to - from)));
}

// The last `byte` in [from, to), or null. A block inside a line without a
// line feed is searched whole: a byte at a time, a 2 GiB line took 1.1 s
// to read, against 0.35 s for a bare loop of reads and memchr (AMD EPYC
// VM). glibc's memrchr is faster still than 16 bytes a step: W3 on one
// thread took 332 ms against 423, and on all cores 332 against 417 (AMD
// EPYC VM, 15 cores, means of 10); Windows has the SSE2 steps, the portable
// build the byte loop.
const char* findLastByte(const char* from, const char* to, char byte) {
#if defined(__GLIBC__) && !defined(COBJSCAN_PORTABLE)
  return static_cast<const char*>(::memrchr(from, byte, static_cast<std::size_t>(to - from)));
#else
#if defined(COBJSCAN_SSE2)
  const __m128i pattern = _mm_set1_epi8(byte);
  while (to - from >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to - 16));
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
    if (found != 0) return to - 16 + (std::bit_width(found) - 1);
    to -= 16;
  }
#endif
  while (to != from) {
    if (*--to == byte) return to;
  }
  return nullptr;
#endif
}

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
// findPairInStretch, or its AVX2 form where the processor has it.
const char* findPairInStretchFastest(const char*& from, const char* end) {
#if defined(COBJSCAN_AVX2)
  if (chosenPairSearch() == PairSearch::avx2) return findPairInStretchAvx2(from, end);
#endif
  return findPairInStretch(from, end);
}
#endif

// The first place in [from, end) that holds the marker's rare byte with its
// pair byte kPairOffset before it, or null; from + kPairOffset must be
// readable. memchr finds the rare byte fastest where it is rare; once two
// false hits come close together, the stretch that follows is searched for
// both bytes at once, as such text tends to have many more.
const char* findCandidate(const char* from, const char* end) {
  [[maybe_unused]] const char* lastFalseHit = nullptr;
  for (;;) {
    const char* const at = findByte(from, end, kCacheObjectMarker[kRareIndex]);
    if (at == nullptr || at[kPairOffset] == kCacheObjectMarker[kPairIndex]) return at;
    from = at + 1;
#if defined(COBJSCAN_SSE2)
    if (lastFalseHit != nullptr && at - lastFalseHit <= kCloseFalseHits) {
      const char* const found = findPairInStretchFastest(from, from + std::min(kPairStretch, end - from));
      if (found != nullptr) return found;
    }
    lastFalseHit = at;
#endif
  }
}

// Start of the line that holds `at`, given that the line starts no earlier
// than `lineStart`.
const char* lineStartBefore(const char* lineStart, const char* at) {
  const char* const lf = findLastByte(lineStart, at, '\n');
  return lf != nullptr ? lf + 1 : lineStart;
}

// Where the rare byte of a marker that starts at `start` would stand, or
// `end` when no marker fits.
const char* rareByteFrom(const char* start, const char* end) {
  return start + std::min(kRareIndex, static_cast<std::size_t>(end - start));
}

// The first whole marker that starts at `from` or later and ends by `end`,
// or null.
const char* findMarker(const char* from, const char* end) {
  for (const char* probe = rareByteFrom(from, end); probe < end;) {
    const char* const rare = findCandidate(probe, end);
    if (rare == nullptr) return nullptr;
    const char* const marker = rare - kRareIndex;
    if (static_cast<std::size_t>(end - marker) < kCacheObjectMarker.size()) return nullptr;
    if (std::memcmp(marker, kCacheObjectMarker.data(), kCacheObjectMarker.size()) == 0) return marker;
    probe = rare + 1;
  }
  return nullptr;
}

class Scanner {
 public:
  explicit Scanner(const std::function<bool(std::string_view)>& onText) : onText_(onText) {}

  ScanResult run(TraceWindows& windows) {
    std::size_t carried = 0;
    for (;;) {
      // Plain bytes hold no part of a marker, so the bytes carried begin none.
      if (state_ != State::collecting && windows.skipPlainBytes()) carried = 0;
      const std::optional<std::string_view> window = windows.next(carried);
      if (!window) return ScanResult::readFailed;
      if (window->size() == carried) break;
      const char* begin = window->data();
      const char* const end = begin + window->size();
      carried = 0;
      while (begin < end && !stopped_) {
        switch (state_) {
          case State::seeking: begin = seek(begin, end, carried); break;
          case State::collecting: begin = collect(begin, end); break;
          case State::skipping: begin = skip(begin, end); break;
        }
      }
      if (stopped_) return ScanResult::stopped;
    }
    // The last line needs no line feed.
    if (state_ == State::collecting && !emitCollected()) return ScanResult::stopped;
    return ScanResult::complete;
  }

 private:
  enum class State {
    seeking,     // in a line that has shown neither the marker nor a zero byte
    collecting,  // after the marker: gathering the cache-object text
    skipping,    // the rest of the line does not matter
  };

  // From `from`, the start of a line or of a block in mid-line, through the
  // lines that lie whole in the block; at a marker whose line goes on in
  // the next block, starts collecting. At the block's end, keeps the bytes
  // that may begin a marker in `carried`.
  const char* seek(const char* from, const char* end, std::size_t& carried) {
    const char* lineStart = from;
    while (const char* const marker = findMarker(lineStart, end)) {
      lineStart = lineStartBefore(lineStart, marker);
      const char* const textStart = marker + kCacheObjectMarker.size();
      const char* const lf = findByte(textStart, end, '\n');
      if (lf == nullptr) return startCollecting(lineStart, marker, end);
      // The whole line is in the block: its text is passed on from there,
      // not copied (a run over 32 MiB took 5 % fewer instructions).
      const char* const zero = findByte(lineStart, lf, '\0');
      if (zero == nullptr || zero > marker) {
        const bool crBeforeLf = zero == nullptr && lf != textStart && lf[-1] == '\r';
        const char* const textEnd = zero != nullptr ? zero : crBeforeLf ? lf - 1 : lf;
        if (!emit(stripTraceEventEnd({textStart, static_cast<std::size_t>(textEnd - textStart)}))) return end;
      }
      lineStart = lf + 1;
    }
    const char* tail = lineStartBefore(lineStart, end);
    if (findByte(tail, end, '\0') != nullptr) {
      state_ = State::skipping;
      return end;
    }
    carried = std::min(static_cast<std::size_t>(end - tail), kCacheObjectMarker.size() - 1);
    return end;
  }

  // At a marker whose line the block does not end: collects its text from
  // the next block on, unless a zero byte ended the line before the marker.
  const char* startCollecting(const char* lineStart, const char* marker, const char* end) {
    if (findByte(lineStart, marker, '\0') != nullptr) {
      state_ = State::skipping;
      return end;
    }
    state_ = State::collecting;
    text_.clear();
    textCut_ = false;
    return marker + kCacheObjectMarker.size();
  }

  // Gathers text up to the line's end, a zero byte or "</TraceEvent>".
  const char* collect(const char* from, const char* end) {
    const char* lf = findByte(from, end, '\n');
    const char* lineEnd = lf != nullptr ? lf : end;
    const char* zero = findByte(from, lineEnd, '\0');
    const char* stop = zero != nullptr ? zero : lineEnd;
    if (!textCut_) {
      // An end tag may straddle two blocks: search from just before the new bytes.
      const std::size_t searchFrom = text_.size() - std::min(text_.size(), kEventEnd.size() - 1);
      text_.append(from, static_cast<std::size_t>(stop - from));
      const std::string_view fresh = std::string_view(text_).substr(searchFrom);
      const std::size_t keep = stripTraceEventEnd(fresh).size();
      if (keep != fresh.size()) {
        text_.resize(searchFrom + keep);
        textCut_ = true;
      }
    }
    if (stop == end) return end;
    if (stop == lf && !textCut_ && !text_.empty() && text_.back() == '\r') text_.pop_back();
    if (!emitCollected()) return end;
    state_ = stop == lf ? State::seeking : State::skipping;
    return stop + 1;
  }

  const char* skip(const char* from, const char* end) {
    const char* lf = findByte(from, end, '\n');
    if (lf == nullptr) return end;
    state_ = State::seeking;
    return lf + 1;
  }

  bool emit(std::string_view text) {
    stopped_ = !onText_(text);
    return !stopped_;
  }

  bool emitCollected() {
    const bool more = emit(text_);
    if (text_.capacity() > kKeptTextCapacity) std::string().swap(text_);
    state_ = State::skipping;
    return more;
  }

  const std::function<bool(std::string_view)>& onText_;
  State state_ = State::seeking;
  std::string text_;       // the cache-object text being collected
  bool textCut_ = false;   // "</TraceEvent>" ended text_ already
  bool stopped_ = false;
};

}  // namespace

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

ScanResult scanCacheObjectTexts(TraceWindows& windows, const std::function<bool(std::string_view)>& onText) {
  return Scanner(onText).run(windows);
}

ScanResult scanCacheObjectTexts(const TraceBlockReader& read, const std::function<bool(std::string_view)>& onText,
                                std::size_t blockSize) {
  BlockWindows windows(read, blockSize);
  return scanCacheObjectTexts(windows, onText);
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
