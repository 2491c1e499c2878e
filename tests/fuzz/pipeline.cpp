// The pipeline under the fuzzer, and the invariants it must keep.
#include "pipeline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "extract_script.h"
#include "files.h"
#include "object_log.h"
#include "trace_read.h"
#include "trace_reader.h"
#include "trace_scanner.h"

namespace {

// In-memory streams (POSIX): a thousand times faster to make than files.
FileHandle streamOf(std::string_view bytes) {
  return FileHandle(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
}

class MemoryOutput {
 public:
  MemoryOutput() : stream_(open_memstream(&data_, &size_)) {}
  ~MemoryOutput() {
    stream_.reset();
    std::free(data_);
  }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;
  std::FILE& stream() { return *stream_; }
  // What was written; valid after the stream was flushed.
  std::string_view text() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  FileHandle stream_;
};

std::vector<std::string> textsAt(std::string_view trace, std::size_t blockSize) {
  std::vector<std::string> texts;
  const FileHandle in = streamOf(trace);
  scanCacheObjectTexts(
      streamBlockReader(*in),
      [&texts](std::string_view text) {
        texts.emplace_back(text);
        return true;
      },
      blockSize);
  return texts;
}

// A regular file in memory (Linux), which chunked reading needs.
FileHandle fileOf(std::string_view bytes) {
  const int fd = memfd_create("trace", MFD_CLOEXEC);
  if (fd < 0) return {};
  FileHandle file(fdopen(fd, "w+b"));
  if (!file) {
    close(fd);
    return {};
  }
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::fflush(file.get());
  std::rewind(file.get());
  return file;
}

bool sameRecords(const CacheObjectList& a, const CacheObjectList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CacheObject& x, const CacheObject& y) {
    return x.text == y.text && x.dbtype == y.dbtype && x.objectType == y.objectType;
  });
}

bool within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Filters the rules choose from: some match typical connection strings.
constexpr std::string_view kFilters[] = {"", "DSN", "A", "Sales", "=", "\"", "&", "UID=rep"};

}  // namespace

std::string runPipeline(std::span<const std::uint8_t> input) {
  // fmemopen wants at least one byte.
  if (input.size() < 4) return {};
  // Byte 0: randomize and how many rules; byte 1: row count; byte 2: a small block size.
  const bool randomize = (input[0] & 1) != 0;
  std::vector<PasswordRule> rules;
  for (unsigned rule = 0; rule < ((input[0] >> 1) & 7u); ++rule) {
    const std::string_view filter = kFilters[(input[0] + rule * 3) % std::size(kFilters)];
    if (rule % 2 == 0) {
      rules.push_back(parsePasswordRule(std::string(filter) + ":p&\"" + std::to_string(rule)));
    } else {
      rules.push_back(parsePasswordRule("all<" + std::to_string(rule)));
    }
  }
  const std::int32_t rowCount = input[1];
  const std::size_t smallBlock = 1 + input[2] % 64;
  const std::size_t smallChunk = 1 + (input[2] * 7u + input[1]) % 97;
  const unsigned threads = 2 + (input[1] >> 5);
  const std::string_view trace(reinterpret_cast<const char*>(input.data()) + 3, input.size() - 3);

  // Inputs are at most a few KiB: one block holds them whole.
  constexpr std::size_t kWholeBlock = 1 << 16;
  const std::vector<std::string> texts = textsAt(trace, kWholeBlock);
  if (texts != textsAt(trace, smallBlock)) {
    return "the texts found depend on the block size " + std::to_string(smallBlock);
  }

  const FileHandle in = streamOf(trace);
  const TraceReadResult result = readCacheObjects(*in, ReadSettings{.blockSize = kWholeBlock});
  if (result.readFailed) return "a read failed";

  // Many threads on small chunks must read what one pass does.
  const FileHandle file = fileOf(trace);
  if (!file) return "no file in memory";
  const TraceReadResult chunked = readCacheObjects(
      *file, ReadSettings{.threads = threads, .chunkSize = smallChunk, .blockSize = smallBlock, .parallelFrom = 0});
  const auto lineOf = [](const TraceReadResult& read) { return read.malformedLine ? read.malformedLine->line : 0u; };
  if (chunked.readFailed || lineOf(chunked) != lineOf(result) || !sameRecords(chunked.objects, result.objects)) {
    return "reading on " + std::to_string(threads) + " threads in chunks of " + std::to_string(smallChunk) +
           " gives another result than one pass";
  }
  if (result.malformedLine) return {};
  std::size_t records = 0;
  for (const CacheObject& object : result.objects) {
    ++records;
    for (const std::string_view field :
         {object.connectionString, object.dbtype, object.objectType, object.objectName}) {
      if (!within(field, object.text)) return "a field lies outside its record's text";
    }
    if (!result.objects.isListed(object)) return "a record is not found in its own list";
  }
  if (records != result.objects.size()) return "the list miscounts its records";
  // Reading adds records a batch at a time; one at a time must give the same.
  CacheObjectList oneByOne;
  for (const std::string& text : texts) oneByOne.add(text, std::get<CacheObjectFields>(parseCacheObjectText(text)));
  if (!sameRecords(oneByOne, result.objects)) {
    return "reading in batches lists other records than adding one by one";
  }

  MemoryOutput log;
  if (!writeObjectLog(log.stream(), result.objects)) return "the object log failed";
  const std::string_view logText = log.text();
  if (static_cast<std::size_t>(std::count(logText.begin(), logText.end(), '\n')) < records)
    return "log lines are missing";

  MemoryOutput script;
  if (!writeExtractScript(script.stream(), result.objects, ScriptSettings{rules, rowCount, randomize, "base"})) {
    return "the script failed";
  }
  const std::string_view scriptText = script.text();
  if (!scriptText.ends_with("</ExtractDatabase>\n")) return "the script is cut short";

  // Formatted on threads in pieces of a few records, so that piece edges
  // fall at every change of connection string, both outputs must be those
  // of one pass.
  const OutputSettings pieces{.threads = 3, .pieceRecords = 1 + input[2] % 3u};
  MemoryOutput logInPieces;
  MemoryOutput scriptInPieces;
  if (!writeObjectLog(logInPieces.stream(), result.objects, pieces) ||
      !writeExtractScript(scriptInPieces.stream(), result.objects, ScriptSettings{rules, rowCount, randomize, "base"},
                          pieces)) {
    return "an output in pieces failed";
  }
  if (logInPieces.text() != logText) return "the log in pieces differs from one pass";
  if (scriptInPieces.text() != scriptText) return "the script in pieces differs from one pass";
  return {};
}
