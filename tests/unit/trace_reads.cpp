// Traces read every way, for the reader's tests.
#include "trace_reads.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "test_files.h"

std::string cacheObjectLine(std::string_view connection, std::string_view dbtype, std::string_view type,
                            std::string_view qualifiedName) {
  return "<TraceEvent time=\"1\">-- CACHEOBJECT \"" + std::string(connection) + "\" " + std::string(dbtype) + " " +
         std::string(type) + " " + std::string(qualifiedName) + "</TraceEvent>\r\n";
}

std::string describe(const CacheObjectFields& fields) {
  return std::string(fields.connectionString) + "|" + std::string(fields.dbtype) + "|" +
         std::string(fields.objectType) + "|" + std::string(fields.objectName);
}

namespace {

// Ways of reading a trace of `size` bytes: one pass, and several threads
// on chunks so small that their edges fall everywhere in a short trace
// (but no more than a few thousand chunks, which take long to hand over).
std::vector<ReadSettings> readingWays(std::size_t size) {
  std::vector<ReadSettings> ways{ReadSettings{}};
  for (const unsigned threads : {2u, 3u, 8u}) {
    for (const std::size_t chunkSize : {1u, 7u, 64u, 1000u}) {
      if (size / chunkSize > 2000) continue;
      ways.push_back(ReadSettings{.threads = threads, .chunkSize = chunkSize, .blockSize = 16, .parallelFrom = 0});
    }
  }
  return ways;
}

}  // namespace

std::string describe(const ReadSettings& way) {
  return std::to_string(way.threads) + " threads, chunks of " + std::to_string(way.chunkSize);
}

std::vector<std::string> outcomeOf(const TraceReadResult& result) {
  std::vector<std::string> outcome;
  for (const CacheObject& object : result.objects) outcome.push_back(describe(object));
  if (result.malformedLine) outcome.push_back("check at line " + std::to_string(result.malformedLine->line));
  if (result.readFailed) outcome.emplace_back("read failed");
  return outcome;
}

std::vector<std::string> readEveryWay(std::string_view trace) {
  const TemporaryStream in(trace);
  std::vector<std::string> first;
  for (const ReadSettings& way : readingWays(trace.size())) {
    SCOPED_TRACE(describe(way));
    std::rewind(&*in);
    const std::vector<std::string> outcome = outcomeOf(readCacheObjects(*in, way));
    if (way.threads == 1) first = outcome;
    EXPECT_EQ(first, outcome);
  }
  return first;
}
