// Reads a trace into its list of distinct cache objects: in one pass here,
// or in chunks on several threads.
#include "trace_read.h"

#include <algorithm>
#include <memory>

#include "allocation_failure.h"
#include "chunked_reader.h"
#include "file_samples.h"
#include "object_batch.h"
#include "platform_file.h"
#include "platform_mapping.h"

namespace {

// Windows that count the bytes they hand out, and the objects listed from
// them, for the progress line, and show the first one, for the summary;
// either callback may be empty.
class CountedWindows final : public TraceWindows {
 public:
  CountedWindows(TraceWindows& windows, const ReadSettings& settings, const CacheObjectList& objects)
      : windows_(windows), onProgress_(settings.onProgress), onFirstBytes_(settings.onFirstBytes), objects_(objects) {}
  std::optional<std::string_view> next(std::size_t keep) override {
    const std::optional<std::string_view> window = windows_.next(keep);
    if (window) {
      if (first_ && onFirstBytes_) onFirstBytes_(*window);
      first_ = false;
      done_ += window->size() - keep;
      if (onProgress_) onProgress_(done_, objects_.size());
    }
    return window;
  }
  PlainBytes skipPlainBytes() override { return windows_.skipPlainBytes(); }

 private:
  TraceWindows& windows_;
  const std::function<void(std::uint64_t, std::size_t)>& onProgress_;
  const std::function<void(std::string_view)>& onFirstBytes_;
  const CacheObjectList& objects_;
  std::uint64_t done_ = 0;
  bool first_ = true;  // no window handed out yet
};

// Windows whose bytes end with the line that runs through offset `end` - 1
// of the file, the first window's first byte being at offset `from`: a
// trace appended to while it is read is read to the end of the line being
// written as it was opened, and no further.
class LinesBefore final : public TraceWindows {
 public:
  LinesBefore(TraceWindows& windows, std::uint64_t from, std::uint64_t end)
      : windows_(windows), at_(from), end_(end), ended_(from >= end) {}
  std::optional<std::string_view> next(std::size_t keep) override {
    if (ended_) return last_.substr(last_.size() - keep);
    const std::optional<std::string_view> window = windows_.next(keep);
    if (!window) return window;
    last_ = *window;
    const std::uint64_t windowStart = at_ - keep;
    at_ += window->size() - keep;
    if (at_ >= end_) {
      // The bytes kept were searched with the window before, if it reached end - 1.
      const std::uint64_t lastByte = end_ - 1;
      const std::size_t searchFrom =
          std::max<std::size_t>(keep, lastByte > windowStart ? static_cast<std::size_t>(lastByte - windowStart) : 0);
      const std::size_t lineFeed = window->find('\n', searchFrom);
      if (lineFeed != std::string_view::npos) {
        last_ = window->substr(0, lineFeed + 1);
        ended_ = true;
      }
    }
    return last_;
  }
  PlainBytes skipPlainBytes() override { return windows_.skipPlainBytes(); }

 private:
  TraceWindows& windows_;
  std::uint64_t at_;  // the offset just past the last window's bytes
  const std::uint64_t end_;
  bool ended_;             // the last window handed out ended the line through end - 1
  std::string_view last_;  // the window handed out last
};

// A trace is rewritten under the run when it is found shorter than it was
// opened, as long with another modification time, or with other bytes
// where it was sampled as opened (or none to be read there); one that grew
// and kept those was appended to, as an append changes no byte it had.
bool rewrittenSince(const FileStamp& opened, std::FILE& in) {
  const std::optional<FileStamp> now = regularFileStamp(in);
  if (!now || now->size < opened.size || (now->size == opened.size && now->modified != opened.modified)) return true;
  return sampleBytes(in, opened.size) != opened.samples;
}

// One thread reads a regular file through mappings, where the platform
// does, and anything else in blocks; a regular file opened as `opened` up
// to the end of the line that runs through that size (one opened empty, as
// the system's own files in /proc are, to its end).
TraceReadResult readInOnePass(std::FILE& in, const std::optional<FileStamp>& opened, const ReadSettings& settings) {
  const std::optional<std::uint64_t> from = opened && opened->size != 0 ? streamOffset(in) : std::nullopt;
  const std::unique_ptr<MappedWindows> mapped = mapFileWindows(in, settings.mappedWindowSize);
  std::optional<BlockWindows> blocks;
  if (!mapped) blocks.emplace(streamBlockReader(in), settings.blockSize);
  TraceWindows* windows = mapped ? static_cast<TraceWindows*>(mapped.get()) : &*blocks;
  std::optional<LinesBefore> limited;
  if (from) windows = &limited.emplace(*windows, *from, opened->size);
  TraceReadResult result;
  std::optional<CountedWindows> counted;
  if (settings.onProgress || settings.onFirstBytes) windows = &counted.emplace(*windows, settings, result.objects);
  const BatchedScan scanned = addTextsInBatches(*windows, result.objects);
  result.objects.memory().trim();
  // Past the place where a mapped file was cut short its bytes read as zero
  // bytes: what the last lines made of them does not count.
  const bool cutShort = mapped && mapped->cutShort();
  result.malformedLine = cutShort ? std::nullopt : scanned.failure;
  result.readFailed = cutShort || scanned.scan == ScanResult::readFailed;
  return result;
}

}  // namespace

TraceReadResult readCacheObjects(std::FILE& in, const ReadSettings& settings, const ChunkReadSeam& seam) {
  const std::optional<FileStamp> opened = settings.openedAs ? settings.openedAs : sampledFileStamp(in);
  TraceReadResult result =
      opened && settings.threads > 1 && !allocationHasFailed() && opened->size >= settings.parallelFrom
          ? readCacheObjectsInChunks(in, opened->size, settings, seam)
          : readInOnePass(in, opened, settings);
  // A list of two versions of the file is neither's: nothing read counts.
  if (opened && rewrittenSince(*opened, in)) {
    result.malformedLine.reset();
    result.readFailed = true;
  }
  return result;
}
