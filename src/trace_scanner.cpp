// Block scanner of the trace. Most lines never hold the marker, so the
// marker search (marker_search.h) runs across the whole block and the
// scanner finds the bounds of a line only around a marker.
#include "trace_scanner.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "simd.h"

namespace {

constexpr std::string_view kEventEnd = "</TraceEvent>";
// Holding on to the largest text of a trace between lines would keep its
// memory for the rest of the run.
constexpr std::size_t kKeptTextCapacity = std::size_t{1} << 20;
// A window whose last line holds this many bytes of it or more likely ends
// in a long line: the next window's marker search looks for line ends as it
// goes, rather than the scanner reading the line's bytes again from the end
// for its start. W3 on one thread took 222 ms so, against 285 ms (AMD EPYC
// VM, family 25, 15 cores, medians of 21 in turn); trace lines are seldom
// more than a few hundred bytes.
constexpr std::size_t kLongLineTail = std::size_t{16} << 10;
// The bytes at a window's end that may begin a marker are kept for the next.
static_assert(kCacheObjectMarker.size() - 1 <= kMostKeptBytes);

// Returns `text` up to the first "</TraceEvent>" in it, or whole.
std::string_view stripTraceEventEnd(std::string_view text) { return text.substr(0, text.find(kEventEnd)); }

const char* findByte(const char* from, const char* to, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(to - from)));
}

#if defined(COBJSCAN_AVX2)
// findLastLineEnd's steps on processors with AVX2, 64 bytes a step back
// from `to` while they lie after `from`: the last line feed or zero byte in
// them, or null, `to` left where the steps stopped.
__attribute__((target("avx2"))) const char* findLastLineEndAvx2(const char* from, const char*& to) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  const auto ends = [&](const char* at) __attribute__((target("avx2"))) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, lf), _mm256_cmpeq_epi8(bytes, zero))));
  };
  for (; to - from >= 64; to -= 64) {
    const std::uint64_t found = ends(to - 64) | std::uint64_t{ends(to - 32)} << 32;
    if (found != 0) return to - 64 + (std::bit_width(found) - 1);
  }
  return nullptr;
}
#endif

// The last line feed or zero byte in [from, to), or null: where the line
// that holds `to` begins, and whether a zero byte ended it before `to`, in
// one pass back. A block inside a line without a line feed is searched
// whole, once: W3 on one thread took 285 ms so, against 288 ms with
// glibc's memrchr for the line feed and then memchr for a zero byte (AMD
// EPYC VM, family 25, 15 cores, medians of 21 in turn). The portable build
// goes a byte at a time.
const char* findLastLineEnd(const char* from, const char* to) {
#if defined(COBJSCAN_AVX2)
  if (chosenPairSearch() == PairSearch::avx2) {
    if (const char* const found = findLastLineEndAvx2(from, to)) return found;
  }
#endif
#if defined(COBJSCAN_SSE2)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  const auto ends = [&](const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, zero)))));
  };
  for (; to - from >= 64; to -= 64) {
    const std::uint64_t found = ends(to - 64) | ends(to - 48) << 16 | ends(to - 32) << 32 | ends(to - 16) << 48;
    if (found != 0) return to - 64 + (std::bit_width(found) - 1);
  }
#endif
  while (to != from) {
    --to;
    if (*to == '\n' || *to == '\0') return to;
  }
  return nullptr;
}

}  // namespace

class TraceScanner {
 public:
  explicit TraceScanner(const std::function<bool(std::string_view)>& onText) : onText_(onText) {}

  // Scans on from where the last call paused, or from the start.
  ScanResult run(TraceWindows& windows) {
    for (;;) {
      if (state_ != State::collecting) {
        const PlainBytes plain = windows.skipPlainBytes();
        // Plain bytes hold no part of a marker, so the bytes carried begin none.
        if (plain == PlainBytes::passedOver || plain == PlainBytes::passedOverThenNotYet) carried_ = 0;
        if (plain == PlainBytes::notYet || plain == PlainBytes::passedOverThenNotYet) return ScanResult::paused;
      }
      const std::optional<std::string_view> window = windows.next(carried_);
      if (!window) return ScanResult::readFailed;
      if (window->size() == carried_) break;
      const char* begin = window->data();
      const char* const end = begin + window->size();
      carried_ = 0;
      while (begin < end && !stopped_) {
        switch (state_) {
          case State::seeking: begin = seek(begin, end, carried_); break;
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
    // Where no marker follows, the last line feed or zero byte lies before this.
    const char* lineEndsBy = end;
    const auto nextMarker = [&] {
      return inLongLine_ ? findMarker(lineStart, end, lineEndsBy) : findMarker(lineStart, end);
    };
    while (const char* const marker = nextMarker()) {
      const char* const before = findLastLineEnd(lineStart, marker);
      const char* const textStart = marker + kCacheObjectMarker.size();
      const char* const lf = findByte(textStart, end, '\n');
      // A zero byte before the marker ended its line: the marker is in none.
      if (before != nullptr && *before == '\0') {
        if (lf == nullptr) {
          state_ = State::skipping;
          return end;
        }
        lineStart = lf + 1;
        continue;
      }
      if (lf == nullptr) return startCollecting(marker);
      // The whole line is in the block: its text is passed on from there,
      // not copied (a run over 32 MiB took 5 % fewer instructions).
      const char* const zero = findByte(textStart, lf, '\0');
      const bool crBeforeLf = zero == nullptr && lf != textStart && lf[-1] == '\r';
      const char* const textEnd = zero != nullptr ? zero : crBeforeLf ? lf - 1 : lf;
      if (!emit(stripTraceEventEnd({textStart, static_cast<std::size_t>(textEnd - textStart)}))) return end;
      lineStart = lf + 1;
    }
    const char* const last = findLastLineEnd(lineStart, lineEndsBy);
    if (last != nullptr && *last == '\0') {
      state_ = State::skipping;
      return end;
    }
    const char* const tail = last != nullptr ? last + 1 : lineStart;
    inLongLine_ = static_cast<std::size_t>(end - tail) >= kLongLineTail;
    carried = std::min(static_cast<std::size_t>(end - tail), kCacheObjectMarker.size() - 1);
    return end;
  }

  // At a marker whose line the block does not end, and that no zero byte
  // before it in the line put out of it: collects its text from the next
  // block on.
  const char* startCollecting(const char* marker) {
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
  std::size_t carried_ = 0;  // the last window's bytes that the next begins with
  State state_ = State::seeking;
  // The last window ended in a long line, which the next window's marker
  // search tells the line ends of as it goes.
  bool inLongLine_ = false;
  std::string text_;      // the cache-object text being collected
  bool textCut_ = false;  // "</TraceEvent>" ended text_ already
  bool stopped_ = false;
};

ScanResult scanCacheObjectTexts(TraceWindows& windows, const std::function<bool(std::string_view)>& onText) {
  return TraceScanner(onText).run(windows);
}

PausableScan::PausableScan(const std::function<bool(std::string_view)>& onText)
    : scanner_(std::make_unique<TraceScanner>(onText)) {}
PausableScan::~PausableScan() = default;

ScanResult PausableScan::run(TraceWindows& windows) { return scanner_->run(windows); }

ScanResult scanCacheObjectTexts(const TraceBlockReader& read, const std::function<bool(std::string_view)>& onText,
                                std::size_t blockSize) {
  BlockWindows windows(read, blockSize);
  return scanCacheObjectTexts(windows, onText);
}
