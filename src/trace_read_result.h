// What reading a trace gives: shared by the reader and its chunked way of
// reading.
#pragma once

#include <optional>

#include "cache_objects.h"
#include "check_failure.h"

struct TraceReadResult {
  CacheObjectList objects;
  // The check failed by the first malformed cache-object line; reading
  // stopped there.
  std::optional<CheckFailure> malformedLine;
  // The stream reported a read error, or the file was cut short or
  // rewritten while it was read.
  bool readFailed = false;
};
