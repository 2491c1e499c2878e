// Reading a trace into its list of distinct cache objects.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>
#include <variant>

#include "cache_objects.h"
#include "fatal.h"
#include "trace_scanner.h"

// Splits a cache-object text, shaped like
//   "DSN=Sales;UID=rep" QX TABLE SALES.DBO.ORDERS
// into its fields (views into `text`), or names the shape check that failed.
std::variant<CacheObjectFields, CheckFailure> parseCacheObjectText(std::string_view text);

struct TraceReadResult {
  CacheObjectList objects;
  // The check failed by the first malformed cache-object line; reading
  // stopped there.
  std::optional<CheckFailure> malformedLine;
  bool readFailed = false;  // the stream reported a read error
};

// Reads `in` (opened in binary mode) to its end, in blocks of `blockSize`
// bytes, and lists each object once.
TraceReadResult readCacheObjects(std::FILE& in, std::size_t blockSize = kTraceBlockSize);
