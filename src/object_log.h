// The object log: one plain-text line per distinct cache object.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cache_objects.h"
#include "record_output.h"

// The most bytes a record's line takes beyond its text's: its four fields
// are parts of its text, and "TABLE" is shorter than "INVALID".
inline constexpr std::size_t kLogLineMarkupBytes = 10;

// Writes "CONNECTION ( DBTYPE ) TYPE - NAME" for every record in list order,
// TYPE "INVALID" written as "TABLE", then flushes `out`. Returns false when
// a write or the flush failed. Formatted on `settings.threads` threads when
// the list is long (see writeRecords), with the same bytes.
bool writeObjectLog(std::FILE& out, const CacheObjectList& objects, const OutputSettings& settings = {});
