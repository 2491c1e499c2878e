// Block scanner of the trace. Most lines never hold the marker, so the
// marker search (marker_search.h) runs across the whole block and the
// scanner finds the bounds of a line only around a marker.
#include "trace_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "simd.h"

namespace {

constexpr std::string_view kEventEnd = "</TraceEvent>";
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
// line feed is searched whole, so it goes faster than a byte at a time:
// with glibc's memrchr W3 on one thread took 332 ms, against 423 ms in
// SSE2 steps of 16 bytes (AMD EPYC VM, 15 cores, means of 10; the byte
// loop is in bench/NOTES.md). Windows has the SSE2 steps, the portable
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

// Start of the line that holds `at`, given that the line starts no earlier
// than `lineStart`.
const char* lineStartBefore(const char* lineStart, const char* at) {
  const char* const lf = findLastByte(lineStart, at, '\n');
  return lf != nullptr ? lf + 1 : lineStart;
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
  std::size_t carried_ = 0;  // the last window's bytes that the next begins with
  State state_ = State::seeking;
  std::string text_;       // the cache-object text being collected
  bool textCut_ = false;   // "</TraceEvent>" ended text_ already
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
