// Turns the cache-object lines of a trace into distinct records.
#include "trace_reader.h"

#include "chunked_reader.h"
#include "object_batch.h"
#include "platform_file.h"
#include "platform_mapping.h"

namespace {

// Windows that count the bytes they hand out, for the progress line.
class CountedWindows final : public TraceWindows {
 public:
  CountedWindows(TraceWindows& windows, const std::function<void(std::uint64_t)>& onProgress)
      : windows_(windows), onProgress_(onProgress) {}
  std::optional<std::string_view> next(std::size_t keep) override {
    const std::optional<std::string_view> window = windows_.next(keep);
    if (window) {
      done_ += window->size() - keep;
      onProgress_(done_);
    }
    return window;
  }
  PlainBytes skipPlainBytes() override { return windows_.skipPlainBytes(); }

 private:
  TraceWindows& windows_;
  const std::function<void(std::uint64_t)>& onProgress_;
  std::uint64_t done_ = 0;
};

// Position of the first byte at or after `from` that is not a space.
std::size_t skipSpaces(std::string_view text, std::size_t from) {
  const std::size_t found = text.find_first_not_of(' ', from);
  return found == std::string_view::npos ? text.size() : found;
}

}  // namespace

std::variant<CacheObjectFields, CheckFailure> parseCacheObjectText(std::string_view text) {
  CacheObjectFields fields;
  const std::size_t openQuote = text.find('"');
  if (openQuote == std::string_view::npos) return CHECK_FAILURE_HERE();
  const std::size_t closeQuote = text.find('"', openQuote + 1);
  if (closeQuote == std::string_view::npos) return CHECK_FAILURE_HERE();
  fields.connectionString = text.substr(openQuote + 1, closeQuote - openQuote - 1);

  const std::size_t dbtypeStart = skipSpaces(text, closeQuote + 1);
  const std::size_t dbtypeEnd = text.find(' ', dbtypeStart);
  if (dbtypeEnd == std::string_view::npos) return CHECK_FAILURE_HERE();
  fields.dbtype = text.substr(dbtypeStart, dbtypeEnd - dbtypeStart);

  const std::size_t typeStart = skipSpaces(text, dbtypeEnd + 1);
  const std::size_t typeEnd = text.find(' ', typeStart);
  if (typeEnd == std::string_view::npos) return CHECK_FAILURE_HERE();
  fields.objectType = text.substr(typeStart, typeEnd - typeStart);

  // Only the last period of the qualified name counts; spaces after the
  // name stay part of it.
  const std::string_view qualifiedName = text.substr(typeEnd + 1);
  const std::size_t lastPeriod = qualifiedName.rfind('.');
  if (lastPeriod == std::string_view::npos) return CHECK_FAILURE_HERE();
  fields.objectName = qualifiedName.substr(lastPeriod + 1);
  return fields;
}

TraceReadResult readCacheObjects(std::FILE& in, const ReadSettings& settings) {
  if (settings.threads > 1 && !allocationHasFailed()) {
    const std::optional<std::uint64_t> size = regularFileSize(in);
    if (size && *size >= settings.parallelFrom) {
      return readCacheObjectsInChunks(in, *size, settings, parseCacheObjectText);
    }
  }
  // One thread reads a regular file through mappings, where the platform
  // does, and anything else in blocks.
  const std::unique_ptr<MappedWindows> mapped = mapFileWindows(in, settings.mappedWindowSize);
  std::optional<BlockWindows> blocks;
  if (!mapped) blocks.emplace(streamBlockReader(in), settings.blockSize);
  TraceReadResult result;
  TraceWindows& windows = mapped ? static_cast<TraceWindows&>(*mapped) : *blocks;
  std::optional<CountedWindows> counted;
  if (settings.onProgress) counted.emplace(windows, settings.onProgress);
  const BatchedScan scanned =
      addTextsInBatches(counted ? static_cast<TraceWindows&>(*counted) : windows, result.objects, parseCacheObjectText);
  // Past the place where a mapped file was cut short its bytes read as zero
  // bytes: what the last lines made of them does not count.
  const bool cutShort = mapped && mapped->cutShort();
  result.malformedLine = cutShort ? std::nullopt : scanned.failure;
  result.readFailed = cutShort || scanned.scan == ScanResult::readFailed;
  return result;
}
